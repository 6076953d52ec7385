/*
 * Both DeleteCNIDaemonSet and RunDestroy discard every argument and return the same error, saying
 * the destroy workflow is not available in this build, so each call reports failure without
 * touching the cluster.
 */
#include "internal/app/destroy/destroy.h"

#include "pkg/base/fmt.h"

namespace app::destroy {

base::Error DeleteCNIDaemonSet(const base::Context& ctx, const base::Logger& logger, const base::Logger& fileLogger) {
  (void)ctx;
  (void)logger;
  (void)fileLogger;
  return base::Errorf("the %s workflow is not available in this build yet", "destroy");
}

base::Error RunDestroy(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs) {
  (void)ctx;
  (void)fileLogger;
  (void)isStandaloneFlow;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "destroy");
}

}  // namespace app::destroy

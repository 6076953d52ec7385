/*
 * RunPrecheck discards every argument, console logger included, and returns an error saying the
 * precheck workflow is not available in this build.
 */
#include "internal/app/precheck/precheck.h"

#include "pkg/base/fmt.h"

namespace app::precheck {

base::Error RunPrecheck(const base::Context& ctx, const base::Logger& logger, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs) {
  (void)ctx;
  (void)logger;
  (void)fileLogger;
  (void)isStandaloneFlow;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "precheck");
}

}  // namespace app::precheck

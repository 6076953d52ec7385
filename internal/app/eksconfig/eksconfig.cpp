/*
 * RunEKSConfig discards every argument and returns an error saying the eksconfig workflow is not
 * available in this build.
 */
#include "internal/app/eksconfig/eksconfig.h"

#include "pkg/base/fmt.h"

namespace app::eksconfig {

base::Error RunEKSConfig(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs) {
  (void)ctx;
  (void)fileLogger;
  (void)isStandaloneFlow;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "eksconfig");
}

}  // namespace app::eksconfig

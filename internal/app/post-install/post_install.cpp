/*
 * RunPostInstall discards every argument and returns an error saying the post-install workflow is
 * not available in this build.
 */
#include "internal/app/post-install/post_install.h"

#include "pkg/base/fmt.h"

namespace app::postinstall {

base::Error RunPostInstall(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs) {
  (void)ctx;
  (void)fileLogger;
  (void)isStandaloneFlow;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "post-install");
}

}  // namespace app::postinstall

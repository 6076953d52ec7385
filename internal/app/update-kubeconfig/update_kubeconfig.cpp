/*
 * RunUpdateKubeConfig discards its arguments and returns an error saying the update-kubeconfig
 * workflow is not available in this build.
 */
#include "internal/app/update-kubeconfig/update_kubeconfig.h"

#include "pkg/base/fmt.h"

namespace app::updatekubeconfig {

base::Error RunUpdateKubeConfig(const base::Context& ctx, const base::Logger& fileLogger, const Inputs& inputs) {
  (void)ctx;
  (void)fileLogger;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "update-kubeconfig");
}

}  // namespace app::updatekubeconfig

// The update-kubeconfig workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::updatekubeconfig {

struct Inputs {
  std::string KubeConfigPath{};
  std::string InfraModuleConfigDir{};
};

base::Error RunUpdateKubeConfig(const base::Context& ctx, const base::Logger& fileLogger, const Inputs& inputs);

}  // namespace app::updatekubeconfig

// The post-install workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::postinstall {

// Paths start empty and the duration zero; WithParsedPersistentFlags fills KubeConfigPath and
// HTTPTimeoutDuration, and the three module config directories stay as the caller sets them.
struct Inputs {
  std::string KubeConfigPath{};
  std::string InfraModuleConfigDir{};
  std::string ZemraModuleConfigDir{};
  std::string NuvoKarpenterModuleConfigDir{};
  base::Duration HTTPTimeoutDuration{};
};

base::Error RunPostInstall(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs);

}  // namespace app::postinstall

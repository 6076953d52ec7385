// The destroy workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::destroy {

// Paths start empty and the duration zero; WithParsedPersistentFlags fills KubeConfigPath and
// HTTPTimeoutDuration, while ConfigDir and the four module config directories stay as the caller
// sets them.
struct Inputs {
  std::string KubeConfigPath{};
  std::string ConfigDir{};
  std::string IAMModuleConfigDir{};
  std::string ZemraModuleConfigDir{};
  std::string NuvoKarpenterModuleConfigDir{};
  std::string InfraModuleConfigDir{};
  base::Duration HTTPTimeoutDuration{};
};

// Takes a console logger besides the file logger, which RunDestroy does not.
base::Error DeleteCNIDaemonSet(const base::Context& ctx, const base::Logger& logger, const base::Logger& fileLogger);
base::Error RunDestroy(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs);

}  // namespace app::destroy

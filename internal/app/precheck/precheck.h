// The precheck workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::precheck {

// WithParsedPersistentFlags fills KubeConfigPath and HTTPTimeoutDuration; the version, both module
// config directories and ZemraModuleDownloadURL stay as the caller sets them, empty by default.
struct Inputs {
  std::string QuintorVersion{};
  std::string KubeConfigPath{};
  std::string ZemraModuleConfigDir{};
  std::string InfraModuleConfigDir{};
  std::string ZemraModuleDownloadURL{};
  base::Duration HTTPTimeoutDuration{};
};

// The only entry point in this header that takes a console logger as well as the file logger.
base::Error RunPrecheck(const base::Context& ctx, const base::Logger& logger, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs);

}  // namespace app::precheck

// The eksconfig workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::eksconfig {

// WithParsedPersistentFlags fills KubeConfigPath, ApplyTimeoutDuration and HTTPTimeoutDuration,
// all three of which this record has; the version, the three module directories and the download
// URL stay as the caller sets them.
struct Inputs {
  std::string QuintorVersion{};
  std::string KubeConfigPath{};
  std::string ZemraModuleConfigDir{};
  std::string NuvoKarpenterModuleConfigDir{};
  std::string InfraModuleConfigDir{};
  std::string NuvoKarpenterModuleDownloadURL{};
  base::Duration ApplyTimeoutDuration{};
  base::Duration HTTPTimeoutDuration{};
};

base::Error RunEKSConfig(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs);

}  // namespace app::eksconfig

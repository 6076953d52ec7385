// The apply workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::apply {

// Paths start empty and the duration zero; WithParsedPersistentFlags fills KubeConfigPath and
// HTTPTimeoutDuration, leaving both module config directories as the caller set them.
struct Inputs {
  std::string KubeConfigPath{};
  std::string ZemraModuleConfigDir{};
  std::string InfraModuleConfigDir{};
  base::Duration HTTPTimeoutDuration{};
};

base::Error RunApply(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs);

}  // namespace app::apply

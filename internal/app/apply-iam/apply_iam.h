// The apply-iam workflow's inputs and entry points.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace app::applyiam {

// Every field is value-initialized, so paths start empty and durations zero;
// WithParsedPersistentFlags later fills KubeConfigPath and both timeout durations from the
// persistent flags.
struct Inputs {
  std::string QuintorVersion{};
  std::string KubeConfigPath{};
  std::string IAMModuleConfigDir{};
  std::string IAMModuleDownloadURL{};
  std::string InfraModuleConfigDir{};
  base::Duration ApplyTimeoutDuration{};
  base::Duration HTTPTimeoutDuration{};
};


}  // namespace app::applyiam

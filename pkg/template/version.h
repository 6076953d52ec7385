// The version command's report: its parameter record and template.
#pragma once

#include <string>

#include "pkg/base/log.h"
#include "pkg/template/engine.h"

namespace templates {

// Report icons.
inline constexpr const char* kGoodIcon = "🗸 ";
inline constexpr const char* kWarningIcon = "⚠️";
inline constexpr const char* kSkipIcon = "⏩";

struct VersionParams {
  std::string QuintorVersion;
  std::string ToolchainVersion;
  std::string OS;
  std::string Arch;
  std::string Icon;
  std::string DownloadURLZemraModule;
  std::string DownloadURLIAMModule;
  std::string DownloadURLNuvoKarpenter;
  std::string DownloadURLInfraEKSModule;
};

base::Json ToJson(const VersionParams& p);

// The template text of "version".
const std::string& Version();

}  // namespace templates

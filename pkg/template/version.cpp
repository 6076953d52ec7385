/*
 * Builds the version report. ToJson turns a VersionParams into a JSON object whose keys match the
 * {{.Field}} placeholders in the text that Version returns, so filling that text with the object
 * replaces every placeholder. Version builds its text once, splicing in the toolchain name, and
 * returns a reference to that single copy.
 */
#include "pkg/template/version.h"

#include "pkg/base/toolchain.h"

namespace templates {

base::Json ToJson(const VersionParams& p) {
  base::Json j = base::Json::object();
  j["QuintorVersion"] = p.QuintorVersion;
  j["ToolchainVersion"] = p.ToolchainVersion;
  j["OS"] = p.OS;
  j["Arch"] = p.Arch;
  j["Icon"] = p.Icon;
  j["DownloadURLZemraModule"] = p.DownloadURLZemraModule;
  j["DownloadURLIAMModule"] = p.DownloadURLIAMModule;
  j["DownloadURLNuvoKarpenter"] = p.DownloadURLNuvoKarpenter;
  j["DownloadURLInfraEKSModule"] = p.DownloadURLInfraEKSModule;
  return j;
}

const std::string& Version() {
  // The function-local static is built on the first call and reused after that, and the one Icon
  // value is placed before each of the four module URL lines.
  static const std::string text = "Version: {{.QuintorVersion}}\n" + base::ToolchainName() +
                                  " version: {{.ToolchainVersion}}\n" + base::ToolchainName() +
                                  " OS/Arch: {{.OS}}/{{.Arch}}\n"
                                  "Zemra Terraform modules:\n"
                                  " {{.Icon}} {{.DownloadURLZemraModule}}\n"
                                  " {{.Icon}} {{.DownloadURLIAMModule}}\n"
                                  " {{.Icon}} {{.DownloadURLNuvoKarpenter}}\n"
                                  " {{.Icon}} {{.DownloadURLInfraEKSModule}}\n";
  return text;
}

}  // namespace templates

// Per-cluster working directories and Terraform module sources.
#pragma once

#include <string>

#include "pkg/base/log.h"

namespace configs {

struct Configs {
  std::string ConfigDir;
  std::string ZemraModuleConfigDir;
  std::string IAMModuleConfigDir;
  std::string NuvoKarpenterModuleConfigDir;
  std::string InfraModuleConfigDir;
  std::string ZemraModuleDownloadURL;
  std::string IAMModuleDownloadURL;
  std::string NuvoKarpenterModuleDownloadURL;
  std::string InfraEKSModuleDownloadURL;
};

Configs NewConfigs(const base::Logger& fileLogger, const std::string& configRoot,
                   const std::string& clusterName, const std::string& quintorVersion,
                   const std::string& environment);

// The archive file names of the four modules for a version.
std::string ZemraModuleArchive(const std::string& version);
std::string IAMModuleArchive(const std::string& version);
std::string NuvoKarpenterModuleArchive(const std::string& version);
std::string InfraEKSModuleArchive(const std::string& version);

// The source a module's main.tf names: the download source when no local
// module directory is given, else that directory joined with the archive name.
std::string ModuleSource(const std::string& moduleSrcDir, const std::string& downloadURL,
                         const std::string& archiveName);

}  // namespace configs

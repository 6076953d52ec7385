#include "pkg/configs/configs.h"

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/configs/build_settings.h"

namespace configs {

namespace {

// An S3 module source: Terraform fetches and unpacks the archive itself.
std::string bucketSource(const std::string& archive) {
  return "s3::https://" + std::string(kModuleBucketHost) + "/" + archive;
}

}  // namespace

std::string ZemraModuleArchive(const std::string& version) { return base::Sprintf("zemra-%s.tar.gz", version); }
std::string IAMModuleArchive(const std::string& version) { return base::Sprintf("zemra-iam-%s.tar.gz", version); }
std::string NuvoKarpenterModuleArchive(const std::string& version) {
  return base::Sprintf("nuvokarpenter-%s.tar.gz", version);
}
std::string InfraEKSModuleArchive(const std::string& version) { return base::Sprintf("infra-eks-%s.tar.gz", version); }

Configs NewConfigs(const base::Logger& fileLogger, const std::string& configRoot, const std::string& clusterName,
                   const std::string& quintorVersion, const std::string& environment) {
  Configs c;
  c.ConfigDir = base::JoinPath({configRoot, clusterName});
  c.ZemraModuleConfigDir = base::JoinPath({c.ConfigDir, "zemra.state"});
  c.IAMModuleConfigDir = base::JoinPath({c.ConfigDir, "zemra-iam.state"});
  c.NuvoKarpenterModuleConfigDir = base::JoinPath({c.ConfigDir, "nuvokarpenter.state"});
  c.InfraModuleConfigDir = base::JoinPath({c.ConfigDir, base::Sprintf("infra-%s.state", environment)});
  c.ZemraModuleDownloadURL = bucketSource(ZemraModuleArchive(quintorVersion));
  c.IAMModuleDownloadURL = bucketSource(IAMModuleArchive(quintorVersion));
  c.NuvoKarpenterModuleDownloadURL = bucketSource(NuvoKarpenterModuleArchive(quintorVersion));
  c.InfraEKSModuleDownloadURL = bucketSource(InfraEKSModuleArchive(quintorVersion));

  fileLogger.Info("Formed config paths and Terraform module download URLs",
                  {{"config-dir", c.ConfigDir},
                   {"zemra-module-config-dir", c.ZemraModuleConfigDir},
                   {"iam-module-config-dir", c.IAMModuleConfigDir},
                   {"nuvokarpenter-module-config-dir", c.NuvoKarpenterModuleConfigDir},
                   {"infra-module-config-dir", c.InfraModuleConfigDir},
                   {"zemra-module-download-url", c.ZemraModuleDownloadURL},
                   {"iam-module-download-url", c.IAMModuleDownloadURL},
                   {"nuvokarpenter-module-download-url", c.NuvoKarpenterModuleDownloadURL},
                   {"infra-eks-module-download-url", c.InfraEKSModuleDownloadURL}});
  return c;
}

std::string ModuleSource(const std::string& moduleSrcDir, const std::string& downloadURL,
                         const std::string& archiveName) {
  if (moduleSrcDir.empty()) return downloadURL;
  return base::JoinPath({moduleSrcDir, archiveName});
}

}  // namespace configs

#include "pkg/configs/configs.h"

#include <gtest/gtest.h>

#include "pkg/configs/build_settings.h"

namespace {

TEST(NewConfigs, PathsAndSources) {
  configs::Configs c = configs::NewConfigs(base::Logger(), "/home/u/.zemra", "c1", "0.0.22", "k8s");
  const std::string bucket = std::string("s3::https://") + configs::kModuleBucketHost + "/";
  EXPECT_EQ(c.ConfigDir, "/home/u/.zemra/c1");
  EXPECT_EQ(c.ZemraModuleConfigDir, "/home/u/.zemra/c1/zemra.state");
  EXPECT_EQ(c.IAMModuleConfigDir, "/home/u/.zemra/c1/zemra-iam.state");
  EXPECT_EQ(c.NuvoKarpenterModuleConfigDir, "/home/u/.zemra/c1/nuvokarpenter.state");
  EXPECT_EQ(c.InfraModuleConfigDir, "/home/u/.zemra/c1/infra-k8s.state");
  EXPECT_EQ(c.ZemraModuleDownloadURL, bucket + "zemra-0.0.22.tar.gz");
  EXPECT_EQ(c.IAMModuleDownloadURL, bucket + "zemra-iam-0.0.22.tar.gz");
  EXPECT_EQ(c.NuvoKarpenterModuleDownloadURL, bucket + "nuvokarpenter-0.0.22.tar.gz");
  EXPECT_EQ(c.InfraEKSModuleDownloadURL, bucket + "infra-eks-0.0.22.tar.gz");
}

TEST(NewConfigs, EmptyClusterNameLeavesConfigRoot) {
  configs::Configs c = configs::NewConfigs(base::Logger(), "/home/u/.zemra/", "", "dev", "k8s");
  EXPECT_EQ(c.ConfigDir, "/home/u/.zemra");
  EXPECT_EQ(c.IAMModuleDownloadURL.substr(c.IAMModuleDownloadURL.rfind('/')), "/zemra-iam-dev.tar.gz");
}

TEST(ModuleSource, LocalDirectoryOrDownloadSource) {
  EXPECT_EQ(configs::ModuleSource("", "s3::https://b/zemra-iam-0.0.22.tar.gz", "zemra-iam-0.0.22.tar.gz"),
            "s3::https://b/zemra-iam-0.0.22.tar.gz");
  EXPECT_EQ(configs::ModuleSource("/opt/mods", "s3::x", configs::IAMModuleArchive("0.0.22")),
            "/opt/mods/zemra-iam-0.0.22.tar.gz");
  EXPECT_EQ(configs::ModuleSource("/opt/mods/", "s3::x", configs::IAMModuleArchive("0.0.22")),
            "/opt/mods/zemra-iam-0.0.22.tar.gz");
}

}  // namespace

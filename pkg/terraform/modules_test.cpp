/*
 * Tests InitTerraformModules against real directories under a fresh temporary root. MemorySink
 * collects the log output so tests can search its text. The fixture creates the root in SetUp and
 * removes it in TearDown, and configsUnder builds Configs whose module directories all sit under
 * one cluster directory.
 */
#include "pkg/terraform/modules.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class MemorySink : public base::LogSink {
 public:
  // The mutex keeps appends and reads of text_ apart, and Text returns a copy taken under the
  // lock.
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class InitTerraformModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so tmpl must be a writable array.
    char tmpl[] = "/tmp/tf-modules-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  configs::Configs configsUnder(const std::string& clusterDir) {
    configs::Configs c;
    c.ConfigDir = clusterDir;
    c.ZemraModuleConfigDir = clusterDir + "/zemra.state";
    c.IAMModuleConfigDir = clusterDir + "/zemra-iam.state";
    c.NuvoKarpenterModuleConfigDir = clusterDir + "/nuvokarpenter.state";
    c.InfraModuleConfigDir = clusterDir + "/infra-dev.state";
    return c;
  }
  static bool isDir(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::string root_;
};

TEST_F(InitTerraformModulesTest, CreatesTheModuleDirectories) {
  // The checks run once without the infra directory and once with it, each under its own cluster
  // directory so the two runs cannot see each other's directories.
  for (bool infra : {false, true}) {
    std::string cluster = root_ + (infra ? "/with-infra" : "/without-infra");
    configs::Configs c = configsUnder(cluster);
    auto sink = std::make_shared<MemorySink>();
    ASSERT_FALSE(terraform::InitTerraformModules(base::Logger(sink, base::Level::Debug), infra, c));
    for (const std::string& d : {c.ZemraModuleConfigDir, c.IAMModuleConfigDir, c.NuvoKarpenterModuleConfigDir}) {
      EXPECT_TRUE(isDir(d)) << d;
    }
    EXPECT_EQ(isDir(c.InfraModuleConfigDir), infra);
    struct stat st{};
    ASSERT_EQ(stat(c.ZemraModuleConfigDir.c_str(), &st), 0);
    // The mask 0027 covers group write and every bit for other users, so the check holds under any
    // umask.
    EXPECT_EQ(st.st_mode & 0027, 0u);  // never wider than 0750
    EXPECT_NE(sink->Text().find("Created module directories successfully"), std::string::npos);
    // Existing directories are fine.
    EXPECT_FALSE(terraform::InitTerraformModules(base::Logger(), infra, c));
  }
}

TEST_F(InitTerraformModulesTest, StopsAtTheFirstDirectoryThatCannotBeMade) {
  configs::Configs c = configsUnder(root_ + "/cluster");
  ASSERT_TRUE(isDir(root_) && mkdir((root_ + "/cluster").c_str(), 0750) == 0);
  // A plain file at the IAM path makes its creation fail with "not a directory", after Zemra has
  // been made and before NuvoKarpenter is tried.
  std::ofstream(c.IAMModuleConfigDir) << "a file in the way";
  auto sink = std::make_shared<MemorySink>();
  base::Error err = terraform::InitTerraformModules(base::Logger(sink, base::Level::Debug), true, c);
  ASSERT_TRUE(err);
  // The outer message quotes the path and then appends the inner error's text.
  EXPECT_EQ(err.Message(), "failed to create directory \"" + c.IAMModuleConfigDir + "\": mkdir " +
                               c.IAMModuleConfigDir + ": not a directory");
  EXPECT_TRUE(isDir(c.ZemraModuleConfigDir));
  EXPECT_FALSE(isDir(c.NuvoKarpenterModuleConfigDir));
  std::string log = sink->Text();
  // The directory list is logged as a JSON array whose first entry is the Zemra path.
  EXPECT_NE(log.find("\"module-dir-list\":[\"" + c.ZemraModuleConfigDir), std::string::npos);
  EXPECT_NE(log.find("\"current-directory\":\"" + c.IAMModuleConfigDir + "\""), std::string::npos);
  EXPECT_NE(log.find("Failed to created module directory"), std::string::npos);
}

}  // namespace

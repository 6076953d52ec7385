/*
 * Checks InitClient's failures, its build-once behaviour and the package's fixed error texts.
 * SetUp points the config and credentials files at paths in the temp directory, turns off the
 * metadata service and clears the profile and region variables, so only the test's own arguments
 * reach the loader. All tests share the process-wide client. The failing calls return before the
 * one-time build, so the client is first built by BuildsTheClientOnceWithTheRegionsSnapshots
 * whatever the order.
 */
#include "pkg/aws/client.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

zemra::Manifest manifest() {
  zemra::Manifest m;
  // eu-west-1 has both snapshots, us-east-2 only an Ubuntu one, and any other region neither.
  m.Snapshots.Ubuntu = {{"eu-west-1", "snap-u1"}, {"us-east-2", "snap-u2"}};
  m.Snapshots.K8s = {{"eu-west-1", "snap-k1"}};
  return m;
}

class InitClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // Keep the process's own ~/.aws and any metadata service out of it.
    std::string dir = testing::TempDir();
    setenv("AWS_CONFIG_FILE", (dir + "/no-config").c_str(), 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", (dir + "/no-credentials").c_str(), 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    unsetenv("AWS_PROFILE");
    unsetenv("AWS_REGION");
    unsetenv("AWS_DEFAULT_REGION");
  }
};

TEST_F(InitClientTest, RegionOutsideTheManifestFailsTheSnapshotCheck) {
  // ap-east-1 is in neither map and fails on the Ubuntu look-up, which comes first; us-east-2
  // fails on K8s.
  struct Case {
    std::string region, want;
  } cases[] = {
      {"ap-east-1", "failed to look up snapshot IDs: failed to find Ubuntu snapshots in region \"ap-east-1\""},
      {"us-east-2", "failed to look up snapshot IDs: failed to find K8s snapshots in region \"us-east-2\""},
  };
  for (const auto& c : cases) {
    // Default loggers, no profile, no shared files and the snapshot check on.
    base::Error err = aws::InitClient({}, {}, c.region, "", manifest(), {}, {}, true);
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST_F(InitClientTest, UnknownProfileFailsTheLoad) {
  // The check is off, so the profile named nope, which the config file path set in SetUp does not
  // define, is the only failure.
  base::Error err = aws::InitClient({}, {}, "eu-west-1", "nope", manifest(), {}, {}, false);
  EXPECT_EQ(err.Message(),
            "failed to load AWS configs: failed to load default AWS config: failed to get shared config profile, nope");
}

TEST_F(InitClientTest, BuildsTheClientOnceWithTheRegionsSnapshots) {
  // eu-west-1 has both snapshots, so this call builds the process-wide client.
  ASSERT_FALSE(aws::InitClient({}, {}, "eu-west-1", "", manifest(), {}, {}, true));
  EXPECT_EQ(aws::Region(), "eu-west-1");
  EXPECT_EQ(aws::CurrentClient().UbuntuSnapshotID, "snap-u1");
  EXPECT_EQ(aws::CurrentClient().K8sSnapshotID, "snap-k1");
  // A second call checks again but keeps the first client.
  ASSERT_FALSE(aws::InitClient({}, {}, "us-west-2", "", manifest(), {}, {}, false));
  EXPECT_EQ(aws::Region(), "eu-west-1");
  // No region anywhere only warns, and the check passes.
  EXPECT_FALSE(aws::InitClient({}, {}, "", "", manifest(), {}, {}, true));
}

TEST(Sentinels, Texts) {
  EXPECT_EQ(aws::ErrAMINotFound.Message(), "error AMI not found");
  EXPECT_EQ(aws::ErrOIDCProviderNotFound.Message(), "error OIDC provider not found");
  EXPECT_EQ(aws::RequiredNodegroupPolicyARNs,
            std::vector<std::string>{"arn:aws:iam::aws:policy/service-role/AmazonEBSCSIDriverPolicy"});
}

}  // namespace

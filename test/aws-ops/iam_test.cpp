// Tarvo IAM look-up and the OIDC provider against the AWS test peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/errors.h"
#include "pkg/aws/oidc.h"
#include "pkg/aws/tarvo_iam.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class TarvoIAM : public PeerTest {
 protected:
  // Installs a 403 AccessDenied fault on one IAM operation, matched by one request member; the
  // "denied <name>" message lets joined errors be told apart.
  void deny(const std::string& operation, const std::string& member, const std::string& name) {
    ASSERT_FALSE(Front().Fault({{"service", "iam"},
                                {"operation", operation},
                                {"match", {{member, name}}},
                                {"status", 403},
                                {"code", "AccessDenied"},
                                {"message", "denied " + name}}));
  }
};

// Collects map keys in iteration order, which ElementsAre then checks, e.g. "controller" before
// "worker".
std::vector<std::string> keys(const auto& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST_F(TarvoIAM, NothingExists) {
  // For cluster "none" nothing exists; absent roles and profiles leave the maps empty instead of
  // failing.
  auto r = aws::GetTarvoIAM(ctx_, "none");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Roles.empty());
  EXPECT_TRUE(r->InstanceProfiles.empty());
}

TEST_F(TarvoIAM, OnlyTheWorkerRole) {
  // Only "wk-zemra-worker" is seeded for "wk"; names follow "<cluster>-zemra-<kind>" and are keyed
  // by kind.
  auto r = aws::GetTarvoIAM(ctx_, "wk");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(keys(r->Roles), ElementsAre("worker"));
  EXPECT_EQ(r->Roles["worker"].Role.RoleName, "wk-zemra-worker");
  EXPECT_EQ(r->Roles["worker"].Role.Arn, "arn:aws:iam::123456789012:role/wk-zemra-worker");
  EXPECT_TRUE(r->InstanceProfiles.empty());
}

TEST_F(TarvoIAM, AllFour) {
  auto r = aws::GetTarvoIAM(ctx_, "tv");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(keys(r->Roles), ElementsAre("controller", "worker"));
  EXPECT_THAT(keys(r->InstanceProfiles), ElementsAre("controller", "worker"));
  EXPECT_EQ(r->InstanceProfiles["controller"].InstanceProfile.Arn,
            "arn:aws:iam::123456789012:instance-profile/tv-zemra-controller");
}

TEST_F(TarvoIAM, DeniedControllerRoleStillMakesAllFourCalls) {
  // With the controller role denied, both GetRole and both GetInstanceProfile calls are still
  // made; the look-up does not stop early.
  deny("GetRole", "RoleName", "tv-zemra-controller");
  auto r = aws::GetTarvoIAM(ctx_, "tv");
  ASSERT_FALSE(r);
  EXPECT_EQ(aws::ErrorCode(r.error()), "AccessDenied");
  // The bare service error, not wrapped in words of ours.
  EXPECT_THAT(r.error().Message(), StartsWith("operation error IAM: GetRole, "));
  EXPECT_EQ(RequestsFor("GetRole").size(), 2u);
  EXPECT_EQ(RequestsFor("GetInstanceProfile").size(), 2u);
}

TEST_F(TarvoIAM, ThreeFailuresJoinedInCallOrder) {
  // Three denials in call order: controller role, worker role, worker profile.
  deny("GetRole", "RoleName", "tv-zemra-controller");
  deny("GetRole", "RoleName", "tv-zemra-worker");
  deny("GetInstanceProfile", "InstanceProfileName", "tv-zemra-worker");
  auto r = aws::GetTarvoIAM(ctx_, "tv");
  ASSERT_FALSE(r);
  std::vector<std::string> lines;
  std::stringstream ss(r.error().Message());
  // The joined message holds one failure per line, in the order the calls were made.
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], testing::HasSubstr("denied tv-zemra-controller"));
  EXPECT_THAT(lines[0], StartsWith("operation error IAM: GetRole"));
  EXPECT_THAT(lines[1], testing::HasSubstr("denied tv-zemra-worker"));
  EXPECT_THAT(lines[1], StartsWith("operation error IAM: GetRole"));
  EXPECT_THAT(lines[2], StartsWith("operation error IAM: GetInstanceProfile"));
  // Each failure is also kept as a separate cause.
  EXPECT_EQ(r.error().Causes().size(), 3u);
}

class OIDC : public PeerTest {};

TEST(OIDCProviderARN, SchemePrefixRemovedOnlyWhenExact) {
  EXPECT_EQ(aws::OIDCProviderARN("111", "https://oidc.eks.us-east-1.amazonaws.com/id/ABC"),
            "arn:aws:iam::111:oidc-provider/oidc.eks.us-east-1.amazonaws.com/id/ABC");
  EXPECT_EQ(aws::OIDCProviderARN("111", "HTTPS://oidc.example/id/A"), "arn:aws:iam::111:oidc-provider/HTTPS://oidc.example/id/A");
  EXPECT_EQ(aws::OIDCProviderARN("111", "http://oidc.example"), "arn:aws:iam::111:oidc-provider/http://oidc.example");
  EXPECT_EQ(aws::OIDCProviderARN("", "https://x"), "arn:aws:iam:::oidc-provider/x");
}

TEST_F(OIDC, CreateLookUpDelete) {
  const std::string url = "https://oidc.eks.us-east-1.amazonaws.com/id/OPS1";
  // Before creation, the lookup gives the bare ErrOIDCProviderNotFound sentinel with no causes.
  auto missing = aws::GetOpenIDConnectProviderByURL(ctx_, url);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameAs(aws::ErrOIDCProviderNotFound));
  EXPECT_EQ(missing.error().Message(), "error OIDC provider not found");
  EXPECT_TRUE(missing.error().Causes().empty());

  auto arn = aws::CreateOpenIDConnectProvider(ctx_, url);
  ASSERT_TRUE(arn) << arn.error().Message();
  EXPECT_EQ(*arn, "arn:aws:iam::123456789012:oidc-provider/oidc.eks.us-east-1.amazonaws.com/id/OPS1");
  auto created = RequestsFor("CreateOpenIDConnectProvider");
  ASSERT_EQ(created.size(), 1u);
  const auto& params = created[0]["params"];
  EXPECT_EQ(params["Url"], url);
  // Exactly one client ID is sent and no ThumbprintList parameter at all.
  EXPECT_EQ(params["ClientIDList.member.1"], "sts.amazonaws.com");
  EXPECT_FALSE(params.contains("ClientIDList.member.2"));
  for (const auto& [k, v] : params.items()) EXPECT_EQ(k.rfind("ThumbprintList", 0), std::string::npos) << k;

  auto found = aws::GetOpenIDConnectProviderByURL(ctx_, url);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_THAT(found->ClientIDList, ElementsAre("sts.amazonaws.com"));
  auto gets = RequestsFor("GetOpenIDConnectProvider");
  ASSERT_FALSE(gets.empty());
  // The lookup asks for the ARN built from the caller's account and the URL, the same ARN that
  // creation returned.
  EXPECT_EQ(gets.back()["params"]["OpenIDConnectProviderArn"], *arn);

  EXPECT_FALSE(aws::DeleteOpenIDConnectProvider(ctx_, url));
  auto gone = aws::GetOpenIDConnectProviderByURL(ctx_, url);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), aws::ErrOIDCProviderNotFound));
}

TEST_F(OIDC, FailingIdentityStopsBeforeIAM) {
  // Two failures cover the Get and the Delete, which each fetch the account identity first and
  // send no IAM request after it fails.
  ASSERT_FALSE(Front().Fault({{"service", "sts"},
                              {"operation", "GetCallerIdentity"},
                              {"status", 403},
                              {"code", "AccessDenied"},
                              {"message", "no identity"},
                              {"times", 2}}));
  auto r = aws::GetOpenIDConnectProviderByURL(ctx_, "https://x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("failed to fetch account identity: failed to get caller identity: "));
  auto d = aws::DeleteOpenIDConnectProvider(ctx_, "https://x");
  EXPECT_THAT(d.Message(), StartsWith("failed to fetch account identity: failed to get caller identity: "));
  EXPECT_TRUE(RequestsFor("GetOpenIDConnectProvider").empty());
  EXPECT_TRUE(RequestsFor("DeleteOpenIDConnectProvider").empty());
}

TEST_F(OIDC, OtherLookupFailureKeepsTheCause) {
  // Any lookup failure other than not-found is wrapped with its cause kept, not mapped to the
  // sentinel.
  ASSERT_FALSE(Front().Fault({{"service", "iam"},
                              {"operation", "GetOpenIDConnectProvider"},
                              {"status", 403},
                              {"code", "AccessDenied"},
                              {"message", "no"}}));
  auto r = aws::GetOpenIDConnectProviderByURL(ctx_, "https://x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(base::Is(r.error(), aws::ErrOIDCProviderNotFound));
  EXPECT_THAT(r.error().Message(), StartsWith("failed to fetch OIDC provider: "));
  EXPECT_EQ(aws::ErrorCode(r.error()), "AccessDenied");
}

}  // namespace
}  // namespace awsops

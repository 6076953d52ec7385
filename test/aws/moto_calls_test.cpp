// The layer's calls against moto: each protocol, typed errors through the
// chain, and signatures that moto itself verifies.
#include <gtest/gtest.h>

#include "pkg/aws/ec2.h"
#include "pkg/aws/eks.h"
#include "pkg/aws/errors.h"
#include "pkg/aws/sts.h"
#include "pkg/base/fmt.h"
#include "test/aws/harness.h"
#include "test/peers/moto/moto_peer.h"

namespace {

using namespace awstest;

// One moto server and one seeding serve every test of the suite; seed_ holds the JSON the seed
// script returns, from which the tests read the VPC, subnet and security-group IDs and the IAM
// user's keys.
class MotoCalls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto m = peers::MotoServer::Start();
    ASSERT_TRUE(m) << m.error().Message();
    // The server and seed live in static pointers because SetUpTestSuite is static;
    // TearDownTestSuite deletes both.
    moto_ = new peers::MotoServer(std::move(*m));
    seed_ = new nlohmann::json(Seed(moto_->Endpoint()));
  }
  static void TearDownTestSuite() {
    delete moto_;
    delete seed_;
  }
  // Each call loads from a fresh temporary home, so no config or credentials file from another
  // test or the user can change the result.
  std::shared_ptr<const aws::Config> cfg() {
    EnvMap env = BaseEnv(moto_->Endpoint());
    env["AWS_ACCESS_KEY_ID"] = "testing";
    env["AWS_SECRET_ACCESS_KEY"] = "testing";
    return Load(env, TempHome());
  }
  static peers::MotoServer* moto_;
  static nlohmann::json* seed_;
};
peers::MotoServer* MotoCalls::moto_ = nullptr;
nlohmann::json* MotoCalls::seed_ = nullptr;

TEST_F(MotoCalls, QueryProtocolMemberShapes) {
  aws::STSClient sts(cfg());
  auto id = sts.GetCallerIdentity(base::Context::Background());
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Account, "123456789012");
  EXPECT_FALSE(id->Arn.empty());
}

// Walks every page filtered by the seeded VPC; both ID lists are sorted before comparing because
// the test does not depend on page order.
TEST_F(MotoCalls, EC2ItemListsAndFilters) {
  aws::EC2Client ec2(cfg());
  aws::DescribeSubnetsInput in;
  in.Filters = {{"vpc-id", {(*seed_)["vpc"].get<std::string>()}}};
  auto p = aws::NewDescribeSubnetsPaginator(ec2, in);
  std::vector<std::string> ids;
  while (p.HasMorePages()) {
    auto page = p.NextPage(base::Context::Background());
    ASSERT_TRUE(page) << page.error().Message();
    for (const auto& s : page->Subnets) {
      ids.push_back(s.SubnetId);
      EXPECT_EQ(s.VpcId, (*seed_)["vpc"].get<std::string>());
      if (s.SubnetId == (*seed_)["subnets"][0]) {
        ASSERT_EQ(s.Tags.size(), 1u);
        EXPECT_EQ(s.Tags[0].Key, "Name");
        EXPECT_EQ(s.Tags[0].Value, "first");
      }
    }
  }
  auto want = (*seed_)["subnets"].get<std::vector<std::string>>();
  std::sort(ids.begin(), ids.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  // Asks directly for the first two seeded IDs, with the other input fields left empty, and
  // expects exactly those two back.
  auto two = ec2.DescribeSubnets(base::Context::Background(), {{want[0], want[1]}, {}, 0, ""});
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->Subnets.size(), 2u);
}

TEST_F(MotoCalls, ServiceErrorsAreTypedThroughTheChain) {
  aws::EC2Client ec2(cfg());
  // An ID that was never created yields a service error; wrapping it with %w as a caller would
  // checks that As still finds the ServiceError beneath the added message.
  auto r = ec2.DescribeSubnets(base::Context::Background(), {{"subnet-0000000000"}, {}, 0, ""});
  ASSERT_FALSE(r);
  base::Error wrapped = base::Errorf("failed to describe subnets with IDs %v: %w", std::vector<std::string>{"x"}, r.error());
  const auto* se = base::As<aws::ServiceError>(wrapped);
  ASSERT_NE(se, nullptr) << wrapped.Message();
  EXPECT_EQ(se->Code, "InvalidSubnetID.NotFound");
  EXPECT_EQ(se->StatusCode, 400);
  EXPECT_EQ(se->Service, "EC2");
  EXPECT_EQ(se->Operation, "DescribeSubnets");
  EXPECT_FALSE(se->RequestID.empty());
  EXPECT_NE(se->Message.find("subnet-0000000000"), std::string::npos);

  // The REST-JSON path must produce the same typed error, here with the 404 moto returns for an
  // unknown cluster.
  aws::EKSClient eks(cfg());
  auto c = eks.DescribeCluster(base::Context::Background(), "no-such-cluster");
  ASSERT_FALSE(c);
  se = base::As<aws::ServiceError>(c.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "ResourceNotFoundException");
  EXPECT_EQ(se->StatusCode, 404);
  EXPECT_FALSE(se->RequestID.empty());
}

// The cluster and its security group come from the seed; the ARN is only checked to end its
// resource part with the cluster name.
TEST_F(MotoCalls, RestJSONDescribeCluster) {
  aws::EKSClient eks(cfg());
  auto c = eks.DescribeCluster(base::Context::Background(), "test-cluster");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Cluster.Name, "test-cluster");
  EXPECT_EQ(c->Cluster.Status, "ACTIVE");
  EXPECT_EQ(c->Cluster.ResourcesVpcConfig.SubnetIds.size(), 2u);
  EXPECT_EQ(c->Cluster.ResourcesVpcConfig.SecurityGroupIds,
            std::vector<std::string>{(*seed_)["security_group"].get<std::string>()});
  EXPECT_NE(c->Cluster.Arn.find(":cluster/test-cluster"), std::string::npos);
  // The log form keeps the record's member names.
  auto j = aws::ToJson(*c);
  EXPECT_EQ(j["Cluster"]["Name"], "test-cluster");
}

// Signature and policy checks on: only a right signature with the IAM
// user's keys gets through.
class MotoVerifiedSignatures : public MotoCalls {};

// This suite inherits SetUpTestSuite, so it gets its own freshly started and seeded server;
// Control returns an error, hence ASSERT_FALSE on success. Only the seeded user's real keys should
// pass, and appending one character to the secret must give SignatureDoesNotMatch.
TEST_F(MotoVerifiedSignatures, MotoAcceptsOurSignaturesAndRejectsWrongOnes) {
  ASSERT_FALSE(moto_->Control("/moto-api/reset-auth", "0"));
  auto withKeys = [&](const std::string& id, const std::string& secret) {
    EnvMap env = BaseEnv(moto_->Endpoint());
    env["AWS_ACCESS_KEY_ID"] = id;
    env["AWS_SECRET_ACCESS_KEY"] = secret;
    return Load(env, TempHome());
  };
  std::string id = (*seed_)["access_key_id"], secret = (*seed_)["secret_access_key"];
  auto good = withKeys(id, secret);
  auto ident = aws::STSClient(good).GetCallerIdentity(base::Context::Background());
  ASSERT_TRUE(ident) << ident.error().Message();
  EXPECT_NE(ident->Arn.find("user/tester"), std::string::npos);
  aws::DescribeSubnetsInput in;
  in.Filters = {{"vpc-id", {(*seed_)["vpc"].get<std::string>()}}};
  auto subnets = aws::EC2Client(good).DescribeSubnets(base::Context::Background(), in);
  ASSERT_TRUE(subnets) << subnets.error().Message();
  // Seven is the number of subnets the seed creates in that VPC.
  EXPECT_EQ(subnets->Subnets.size(), 7u);

  auto bad = withKeys(id, secret + "x");
  auto r = aws::STSClient(bad).GetCallerIdentity(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(aws::ErrorCode(r.error()), "SignatureDoesNotMatch") << r.error().Message();
}

}  // namespace

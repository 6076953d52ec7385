// Cluster and network discovery against the AWS test peer.
#include "pkg/aws/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/errors.h"
#include "pkg/base/fmt.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class Discovery : public PeerTest {};

// Fetches a cluster through the process-wide client's EKS DescribeCluster so that network tests
// get the seeded VPC configuration; on failure it records a failed expectation and returns an
// empty Cluster.
aws::Cluster clusterNamed(const std::string& name) {
  auto c = aws::CurrentClient().EKS->DescribeCluster(base::Context::Background(), name);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? c->Cluster : aws::Cluster{};
}

TEST_F(Discovery, ClusterWithNodegroupsAndTheirRolePolicies) {
  auto d = aws::DescribeEKSClusterWithTimeout(ctx_, P().fileLogger, "ng", std::chrono::seconds(30));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Cluster.Cluster.Name, "ng");
  // Node groups come back in the order ng-a, ng-b, each with the policies attached to its node
  // role.
  ASSERT_EQ(d->Nodegroups.size(), 2u);
  EXPECT_EQ(d->Nodegroups[0].Nodegroup.Nodegroup.NodegroupName, "ng-a");
  EXPECT_EQ(d->Nodegroups[1].Nodegroup.Nodegroup.NodegroupName, "ng-b");
  std::vector<std::string> arns;
  for (const auto& p : d->Nodegroups[0].AttachedRolePolicies) arns.push_back(p.PolicyArn);
  EXPECT_THAT(arns, testing::Contains("arn:aws:iam::aws:policy/service-role/AmazonEBSCSIDriverPolicy"));
  // One role listing per node group, with the name taken from the node role ARN.
  auto listings = RequestsFor("ListAttachedRolePolicies");
  ASSERT_EQ(listings.size(), 2u);
  // The role name is the last segment of the node role ARN, and each of the two node groups gets
  // its own listing.
  EXPECT_EQ(listings[0]["params"]["RoleName"], "node-role");
}

TEST_F(Discovery, ClusterWithoutNodegroups) {
  auto d = aws::DescribeEKSClusterWithTimeout(ctx_, P().fileLogger, "empty", std::chrono::seconds(30));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE(d->Nodegroups.empty());
}

TEST_F(Discovery, OneFailingNodegroupFailsTheWholeDescription) {
  // Only the DescribeNodegroup request for ng-b is denied, so ng-a still succeeds.
  ASSERT_FALSE(Front().Fault({{"service", "eks"},
                              {"operation", "DescribeNodegroup"},
                              {"match", {{"nodegroupName", "ng-b"}}},
                              {"status", 403},
                              {"code", "AccessDeniedException"},
                              {"message", "denied ng-b"}}));
  // The inner operation keeps the cluster and the node group that succeeded.
  auto partial = aws::DescribeEKSCluster(ctx_, "ng");
  ASSERT_TRUE(partial.Err);
  // DescribeEKSCluster returns what it got together with Err; here that is the cluster and ng-a's
  // entry.
  ASSERT_TRUE(partial.Cluster);
  ASSERT_EQ(partial.Nodegroups.size(), 1u);
  EXPECT_EQ(partial.Nodegroups[0].Nodegroup.Nodegroup.NodegroupName, "ng-a");
  EXPECT_THAT(partial.Err.Message(), StartsWith("failed to describe EKS cluster's node group \"ng-b\": "));
  EXPECT_EQ(aws::ErrorCode(partial.Err), "AccessDeniedException");

  // The timed wrapper turns any Err into a failure, adds "failed to describe EKS cluster: " and
  // keeps the service code reachable.
  auto d = aws::DescribeEKSClusterWithTimeout(ctx_, P().fileLogger, "ng", std::chrono::seconds(30));
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(),
              StartsWith("failed to describe EKS cluster: failed to describe EKS cluster's node group \"ng-b\": "));
  EXPECT_EQ(aws::ErrorCode(d.error()), "AccessDeniedException");
}

TEST_F(Discovery, RoleARNWithAPathFailsItsNodegroup) {
  // The seeded "ngpath" node role has a path, so the role ARN's resource has three slash parts and
  // the node group is dropped with that error.
  auto d = aws::DescribeEKSCluster(ctx_, "ngpath");
  ASSERT_TRUE(d.Err);
  EXPECT_EQ(d.Err.Message(),
            "failed to extract the role name from ARN \"arn:aws:iam::123456789012:role/team/node-role\": "
            "invalid resource \"role/team/node-role\", expected 2 parts, got 3");
  EXPECT_TRUE(d.Nodegroups.empty());
}

TEST_F(Discovery, MissingClusterFailsWithTheServiceError) {
  auto d = aws::DescribeEKSClusterWithTimeout(ctx_, P().fileLogger, "no-such", std::chrono::seconds(30));
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), StartsWith("failed to describe EKS cluster: failed to describe EKS cluster \"no-such\": "));
  EXPECT_EQ(aws::ErrorCode(d.error()), "ResourceNotFoundException");
}

// resourceNameFromARN splits on ':' and needs exactly 6 parts, then splits the resource on '/' and
// needs exactly 2 parts; e.g. "role/x:y" makes 7 colon parts, and "" still counts as 1 part.
TEST(ResourceNameFromARN, Cases) {
  struct Case {
    std::string arn, name, err;
  } cases[] = {
      {"arn:aws:iam::123456789012:role/node", "node", ""},
      {"arn:aws:iam::123456789012:role/a/b", "", "invalid resource \"role/a/b\", expected 2 parts, got 3"},
      {"arn:aws:iam::123456789012:role", "", "invalid resource \"role\", expected 2 parts, got 1"},
      {"not-an-arn", "", "invalid ARN \"not-an-arn\", expected 6 parts, got 1"},
      {"", "", "invalid ARN \"\", expected 6 parts, got 1"},
      {"arn:aws:iam::1:role/x:y", "", "invalid ARN \"arn:aws:iam::1:role/x:y\", expected 6 parts, got 7"},
  };
  for (const auto& c : cases) {
    auto r = aws::resourceNameFromARN(c.arn);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.arn;
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r) << c.arn;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

TEST_F(Discovery, NetworkOfTheCluster) {
  // The seeded subnets are pubOK, pubWarn, both, nat and main, five in all.
  const auto& s = Seed()["subnets"];
  auto net = aws::DescribeEKSNetworkWithTimeout(ctx_, P().fileLogger, clusterNamed("net"), std::chrono::seconds(30));
  ASSERT_TRUE(net) << net.error().Message();
  ASSERT_EQ(net->Vpcs.Vpcs.size(), 1u);
  EXPECT_EQ(net->Vpcs.Vpcs[0].VpcId, Seed()["vpc"]);
  ASSERT_EQ(net->Dhcps.DhcpOptions.size(), 1u);
  EXPECT_EQ(net->Dhcps.DhcpOptions[0].DhcpOptionsId, net->Vpcs.Vpcs[0].DhcpOptionsId);
  EXPECT_EQ(net->Subnets.Subnets.size(), 5u);

  // Internet gateways: one answer per route, only for subnets that route to one.
  std::vector<std::string> igwKeys, natKeys;
  // Both maps are keyed by subnet ID, so their keys show which subnets route to a gateway.
  for (const auto& [k, v] : net->SubnetIDToIGWs) igwKeys.push_back(k);
  for (const auto& [k, v] : net->SubnetIDToNATs) natKeys.push_back(k);
  EXPECT_THAT(igwKeys, testing::UnorderedElementsAre(s["pubOK"], s["pubWarn"], s["both"]));
  EXPECT_THAT(natKeys, testing::UnorderedElementsAre(s["nat"], s["both"]));
  ASSERT_EQ(net->SubnetIDToIGWs.at(s["pubOK"]).size(), 1u);
  EXPECT_EQ(net->SubnetIDToIGWs.at(s["pubOK"])[0].InternetGateways.at(0).InternetGatewayId, Seed()["igw"]);
  // Two routes to the same NAT gateway give two answers.
  EXPECT_EQ(net->SubnetIDToNATs.at(s["nat"]).size(), 2u);
  // The main-route-table subnet is in neither map, though the main table routes to the NAT.
  EXPECT_EQ(net->SubnetIDToIGWs.count(s["main"]), 0u);
  EXPECT_EQ(net->SubnetIDToNATs.count(s["main"]), 0u);

  // One route-table call per subnet, filtered by explicit association; no gateway call for "local".
  auto rts = RequestsFor("DescribeRouteTables");
  // Five subnets give five route-table calls, filtered by explicit association, so main finds no
  // table of its own and lands in neither map.
  ASSERT_EQ(rts.size(), 5u);
  EXPECT_EQ(rts[0]["params"]["Filter.1.Name"], "association.subnet-id");
  // Three IGW lookups, one each for pubOK, pubWarn and both; three NAT lookups, two for nat's two
  // routes and one for both.
  EXPECT_EQ(RequestsFor("DescribeInternetGateways").size(), 3u);
  EXPECT_EQ(RequestsFor("DescribeNatGateways").size(), 3u);

  // Additional groups first, the cluster security group last.
  auto sgs = RequestsFor("DescribeSecurityGroups");
  ASSERT_EQ(sgs.size(), 1u);
  // One call covers all groups: the additional group as GroupId.1 and the cluster security group
  // as GroupId.2.
  EXPECT_EQ(sgs[0]["params"]["GroupId.1"], Seed()["sg_a"]);
  EXPECT_EQ(sgs[0]["params"]["GroupId.2"], Seed()["csg"]);
  EXPECT_EQ(net->SecurityGroups.SecurityGroups.size(), 2u);
}

TEST_F(Discovery, ClusterWithoutClusterSecurityGroupAsksForAnEmptyLastID) {
  // Seeded "nocsg" has no cluster security group, yet its empty ID is still sent in last place.
  auto net = aws::DescribeEKSNetwork(ctx_, clusterNamed("nocsg"));
  auto sgs = RequestsFor("DescribeSecurityGroups");
  ASSERT_EQ(sgs.size(), 1u);
  EXPECT_EQ(sgs[0]["params"]["GroupId.1"], Seed()["sg_a"]);
  EXPECT_EQ(sgs[0]["params"]["GroupId.2"], "");
  // The peer, as EC2, rejects the empty ID.
  ASSERT_FALSE(net);
  EXPECT_THAT(net.error().Message(),
              StartsWith(base::Sprintf("failed to describe security groups with IDs [%s ]: ", Seed()["sg_a"].get<std::string>())));
}

TEST_F(Discovery, FailingNATLookupIsCollectedAndTheRestGoesOn) {
  // Only NAT lookups for the seeded NAT ID fail; the three NAT routes all hit that gateway, giving
  // three failures.
  ASSERT_FALSE(Front().Fault({{"service", "ec2"},
                              {"operation", "DescribeNatGateways"},
                              {"match", {{"NatGatewayId.1", Seed()["nat"]}}},
                              {"status", 400},
                              {"code", "InvalidNatGatewayID.NotFound"},
                              {"message", "nat gone"}}));
  auto net = aws::DescribeEKSNetworkWithTimeout(ctx_, P().fileLogger, clusterNamed("net"), std::chrono::seconds(30));
  ASSERT_FALSE(net);
  const std::string& msg = net.error().Message();
  EXPECT_THAT(msg, StartsWith("failed to describe EKS network resources: "
                              "failed to describe subnets' NAT and Internet gateways: operation error EC2: "));
  // Three NAT routes, three collected errors, one per line.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 2);
  EXPECT_EQ(aws::ErrorCode(net.error()), "InvalidNatGatewayID.NotFound");
  // The other subnets' internet gateways were still looked at; nothing after the loop ran.
  EXPECT_EQ(RequestsFor("DescribeInternetGateways").size(), 3u);
  EXPECT_TRUE(RequestsFor("DescribeSecurityGroups").empty());
}

TEST_F(Discovery, ClusterWithoutVPCConfigurationFailsBeforeAnyCall) {
  // A cluster with a name but no VPC configuration must fail before the peer sees any request.
  aws::Cluster bare;
  bare.Name = "bare";
  auto net = aws::DescribeEKSNetwork(ctx_, bare);
  ASSERT_FALSE(net);
  auto all = Front().Requests();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(Discovery, NetworkTimeLimitCoversEveryCall) {
  // A 2-second delay on DescribeVpcs against a 300 ms limit shows that the limit covers the calls
  // made inside, surfacing as a deadline error.
  ASSERT_FALSE(Front().Fault({{"service", "ec2"}, {"operation", "DescribeVpcs"}, {"delay", 2}}));
  auto net = aws::DescribeEKSNetworkWithTimeout(ctx_, P().fileLogger, clusterNamed("net"), std::chrono::milliseconds(300));
  ASSERT_FALSE(net);
  EXPECT_TRUE(base::Is(net.error(), base::ErrDeadlineExceeded)) << net.error().Message();
}

TEST_F(Discovery, RouteTablesOverThreePages) {
  std::vector<std::string> vpcs = {Seed()["vpc"]};
  auto unpaged = aws::DescribeRouteTablesBasedOnVPCAssociationsAllPages(ctx_, P().fileLogger, vpcs);
  ASSERT_TRUE(unpaged) << unpaged.error().Message();
  // Unpaged results set the expected order, which the paged run must match exactly.
  ASSERT_EQ(unpaged->size(), 5u);  // the main table and four of the subnets'

  // With a page size of 2, five tables need three calls (2, 2, then 1), each later call carrying
  // the token returned by the one before.
  ASSERT_FALSE(Front().PageSizes({{"DescribeRouteTables", 2}}));
  ASSERT_FALSE(Front().ClearRequests());
  auto paged = aws::DescribeRouteTablesBasedOnVPCAssociationsAllPages(ctx_, P().fileLogger, vpcs);
  ASSERT_TRUE(paged) << paged.error().Message();
  std::vector<std::string> a, b;
  for (const auto& t : *unpaged) a.push_back(t.RouteTableId);
  for (const auto& t : *paged) b.push_back(t.RouteTableId);
  EXPECT_EQ(a, b);

  auto calls = RequestsFor("DescribeRouteTables");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0]["params"].contains("NextToken"));
  EXPECT_EQ(calls[1]["params"]["NextToken"], "front-page-2");
  EXPECT_EQ(calls[2]["params"]["NextToken"], "front-page-4");
  // The listing filters on vpc-id, not on subnet association as the per-subnet lookups do.
  EXPECT_EQ(calls[0]["params"]["Filter.1.Name"], "vpc-id");
  EXPECT_EQ(calls[0]["params"]["Filter.1.Value.1"], Seed()["vpc"]);
}

TEST_F(Discovery, RouteTablePageFailureDropsEverything) {
  ASSERT_FALSE(Front().PageSizes({{"DescribeRouteTables", 2}}));
  // A failure on the second page fails the whole listing, and the message quotes the VPC IDs and
  // that page's token.
  ASSERT_FALSE(Front().Fault({{"service", "ec2"},
                              {"operation", "DescribeRouteTables"},
                              {"match", {{"NextToken", "front-page-2"}}},
                              {"status", 403},
                              {"code", "UnauthorizedOperation"},
                              {"message", "no"}}));
  std::vector<std::string> vpcs = {Seed()["vpc"]};
  auto r = aws::DescribeRouteTablesBasedOnVPCAssociationsAllPages(ctx_, P().fileLogger, vpcs);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(),
              StartsWith(base::Sprintf("failed to describe route table resources: failed to describe route tables "
                                       "associated with VPC IDs [%s] based on page token \"front-page-2\": ",
                                       Seed()["vpc"].get<std::string>())));
}

TEST_F(Discovery, IsClusterExist) {
  auto yes = aws::IsClusterExist(ctx_, "net");
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  // A cluster the peer does not know gives false without an error.
  auto no = aws::IsClusterExist(ctx_, "deleted-cluster");
  ASSERT_TRUE(no) << no.error().Message();
  EXPECT_FALSE(*no);
  // Its lines are debug lines on the console logger, which shows info and up.
  EXPECT_TRUE(ConsoleLines().empty());

  // A denial is not read as "absent"; it comes back as an error.
  ASSERT_FALSE(Front().Fault({{"service", "eks"},
                              {"operation", "DescribeCluster"},
                              {"match", {{"name", "net"}}},
                              {"status", 403},
                              {"code", "AccessDeniedException"},
                              {"message", "no"}}));
  auto err = aws::IsClusterExist(ctx_, "net");
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().Message(), StartsWith("failed to describe cluster \"net\": "));
}

TEST_F(Discovery, GetSubnet) {
  const std::string id = Seed()["subnets"]["pubOK"];
  auto s = aws::GetSubnet(ctx_, id);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->SubnetId, id);
  // The seeded pubOK subnet maps public IPs on launch.
  EXPECT_TRUE(s->MapPublicIpOnLaunch);

  // An unknown subnet ID gives the service's InvalidSubnetID.NotFound code inside the wrapped
  // message.
  auto missing = aws::GetSubnet(ctx_, "subnet-00000000");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), StartsWith("failed to fetch subnet by ID \"subnet-00000000\": "));
  EXPECT_EQ(aws::ErrorCode(missing.error()), "InvalidSubnetID.NotFound");
}

}  // namespace
}  // namespace awsops

// Tags, node-group instances and network-interface security groups.
#include "pkg/aws/tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/errors.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class Tags : public PeerTest {};

// Adds one tag, checks lookups for several values, then removes the tag and checks again.
TEST_F(Tags, AddTestRemove) {
  const std::string sg = Seed()["csg"];
  const std::string key = "kubernetes.io/cluster/net/component";
  ASSERT_FALSE(aws::AddTagsToResource(ctx_, sg, {{key, "security-group"}}));
  struct Case {
    std::string value;
    bool want;
  } cases[] = {{"security-group", true}, {"Security-Group", false}, {"other", false}, {"", false}};
  for (const auto& c : cases) {
    auto found = aws::IsTagFoundInResource(ctx_, sg, key, c.value);
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(*found, c.want) << c.value;
  }
  // The lookup filters by resource ID first and by key second, and sends no page-size limit.
  auto calls = RequestsFor("DescribeTags");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["params"]["Filter.1.Name"], "resource-id");
  EXPECT_EQ(calls[0]["params"]["Filter.1.Value.1"], sg);
  EXPECT_EQ(calls[0]["params"]["Filter.2.Name"], "key");
  EXPECT_EQ(calls[0]["params"]["Filter.2.Value.1"], key);
  EXPECT_FALSE(calls[0]["params"].contains("MaxResults"));

  ASSERT_FALSE(aws::RemoveTagsFromResource(ctx_, sg, {{key, "security-group"}}));
  auto gone = aws::IsTagFoundInResource(ctx_, sg, key, "security-group");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// The peer gives one tag per page, with two padding pages before the match, so the lookup finds it
// only by following NextToken twice.
TEST_F(Tags, MatchOnTheThirdPageNeedsThreeRequests) {
  const std::string sg = Seed()["sg_a"];
  ASSERT_FALSE(Front().PageSizes({{"DescribeTags", {{"size", 1}, {"pad", 2}}}}));
  auto found = aws::IsTagFoundInResource(ctx_, sg, "kubernetes.io/cluster/net/component", "security-group");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(*found);
  auto calls = RequestsFor("DescribeTags");
  ASSERT_EQ(calls.size(), 3u);
  // Each follow-up request sends back the token the previous page gave it.
  EXPECT_EQ(calls[1]["params"]["NextToken"], "front-pad-1");
  EXPECT_EQ(calls[2]["params"]["NextToken"], "front-page-0");
}

TEST_F(Tags, Failures) {
  // All three tag operations answer 403, so each wrapper's own prefix can be checked.
  for (const char* op : {"CreateTags", "DeleteTags", "DescribeTags"}) {
    ASSERT_FALSE(Front().Fault(
        {{"service", "ec2"}, {"operation", op}, {"status", 403}, {"code", "UnauthorizedOperation"}, {"message", "no"}}));
  }
  EXPECT_THAT(aws::AddTagsToResource(ctx_, "sg-1", {{"k", "v"}}).Message(),
              StartsWith("failed to add tags to resource with ID \"sg-1\": "));
  EXPECT_THAT(aws::RemoveTagsFromResource(ctx_, "sg-1", {{"k", "v"}}).Message(),
              StartsWith("failed to delete tags from resource with ID \"sg-1\": "));
  auto found = aws::IsTagFoundInResource(ctx_, "sg-1", "k", "v");
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().Message(), StartsWith("failed to fetch tags: "));
  // The service code is still readable through the wrapping message.
  EXPECT_EQ(aws::ErrorCode(found.error()), "UnauthorizedOperation");
}

class Instances : public PeerTest {};

TEST_F(Instances, TwoGroupsOfTwoInGroupOrder) {
  // Node group "two" has two autoscaling groups of two instances each. The IDs come back group by
  // group, in the seeded order, from one describe per group.
  auto ids = aws::GetEC2InstanceIDsInNodeGroup(ctx_, "inst", "two");
  ASSERT_TRUE(ids) << ids.error().Message();
  std::vector<std::string> want = Seed()["instance_ids"];
  EXPECT_EQ(*ids, want);
  EXPECT_EQ(RequestsFor("DescribeAutoScalingGroups").size(), 2u);
}

TEST_F(Instances, NodegroupWithoutAutoScalingGroups) {
  auto ids = aws::GetEC2InstanceIDsInNodeGroup(ctx_, "inst", "none");
  ASSERT_FALSE(ids);
  // This error is created directly, not wrapped around another, so it has no causes.
  EXPECT_EQ(ids.error().Message(), "missing autoscaling groups with cluster \"inst\"'s node group \"none\"");
  EXPECT_TRUE(ids.error().Causes().empty());
}

TEST_F(Instances, FailingLookups) {
  // An unknown node group fails at the node-group step, before any autoscaling request.
  auto ng = aws::GetEC2InstanceIDsInNodeGroup(ctx_, "inst", "no-such");
  ASSERT_FALSE(ng);
  EXPECT_THAT(ng.error().Message(), StartsWith("failed to describe cluster \"inst\"'s node group \"no-such\": "));
  // Only the second group's describe fails. The first succeeds, yet the whole call fails and names
  // second-asg.
  ASSERT_FALSE(Front().Fault({{"service", "autoscaling"},
                              {"operation", "DescribeAutoScalingGroups"},
                              {"match", {{"AutoScalingGroupNames.member.1", "second-asg"}}},
                              {"status", 403},
                              {"code", "AccessDenied"},
                              {"message", "no"}}));
  auto asg = aws::GetEC2InstanceIDsInNodeGroup(ctx_, "inst", "two");
  ASSERT_FALSE(asg);
  EXPECT_THAT(asg.error().Message(), StartsWith("failed to describe autoscaling group \"second-asg\": "));
}

TEST_F(Instances, DescribeAndReplaceTheInterfaceGroups) {
  const std::string id = Seed()["instance_ids"][0];
  auto out = aws::DescribeEC2Instance(ctx_, P().fileLogger, id);
  ASSERT_TRUE(out) << out.error().Message();
  const auto& iface = out->Reservations.at(0).Instances.at(0).NetworkInterfaces.at(0);
  EXPECT_EQ(iface.NetworkInterfaceId, Seed()["eni"]);

  const std::string sgA = Seed()["sg_a"], csg = Seed()["csg"];
  // Replaces the interface's whole group list, keeping the given order.
  ASSERT_FALSE(aws::UpdateSecurityGroupsListInNetworkInterface(ctx_, iface.NetworkInterfaceId, {sgA, csg}));
  auto two = aws::DescribeEC2Instance(ctx_, P().fileLogger, id);
  ASSERT_TRUE(two);
  std::vector<std::string> groups;
  for (const auto& g : two->Reservations[0].Instances[0].NetworkInterfaces[0].Groups) groups.push_back(g.GroupId);
  EXPECT_THAT(groups, ElementsAre(sgA, csg));

  // A shorter list drops sgA, which shows the call replaces the list rather than adding to it.
  ASSERT_FALSE(aws::UpdateSecurityGroupsListInNetworkInterface(ctx_, iface.NetworkInterfaceId, {csg}));
  auto one = aws::DescribeEC2Instance(ctx_, P().fileLogger, id);
  ASSERT_TRUE(one);
  groups.clear();
  for (const auto& g : one->Reservations[0].Instances[0].NetworkInterfaces[0].Groups) groups.push_back(g.GroupId);
  EXPECT_THAT(groups, ElementsAre(csg));

  // An unknown interface or instance ID gives an error with the ID quoted in the prefix.
  auto bad = aws::UpdateSecurityGroupsListInNetworkInterface(ctx_, "eni-000000", {csg});
  EXPECT_THAT(bad.Message(), StartsWith("failed to modify security group(s) list in network interface \"eni-000000\": "));
  auto missing = aws::DescribeEC2Instance(ctx_, P().fileLogger, "i-00000000000000000");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), StartsWith("failed to describe EC2 instance with ID \"i-00000000000000000\": "));
}

}  // namespace
}  // namespace awsops

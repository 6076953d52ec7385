// Subnet classification: pure functions over the network description, and
// the same rules on the peer's real network.
#include "pkg/aws/subnets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using aws::model::RouteTable;

RouteTable table(const std::string& subnetID, std::vector<std::string> gateways, std::vector<std::string> nats = {}) {
  RouteTable t;
  t.RouteTableId = "rtb-" + subnetID;
  aws::model::RouteTableAssociation a;
  a.SubnetId = subnetID;
  t.Associations.push_back(a);
  for (auto& g : gateways) t.Routes.push_back(aws::model::Route{"0.0.0.0/0", g, "", "", "", "", "active", ""});
  for (auto& n : nats) t.Routes.push_back(aws::model::Route{"10.9.0.0/16", "", n, "", "", "", "active", ""});
  return t;
}

// The main table's association has an empty subnet ID and Main set, so it is tied to no subnet by
// ID.
RouteTable mainTable(std::vector<std::string> gateways) {
  RouteTable t = table("", std::move(gateways));
  t.Associations[0].Main = true;
  return t;
}

// Every test subnet is in the same zone, so a row's zone shows only whether the classifier copied
// it.
aws::Subnet subnet(const std::string& id, bool mapPublicIP) {
  aws::Subnet s;
  s.SubnetId = id;
  s.AvailabilityZone = "us-east-1a";
  s.MapPublicIpOnLaunch = mapPublicIP;
  return s;
}

aws::model::DescribeInternetGatewaysOutput igw(const std::string& id) {
  aws::model::DescribeInternetGatewaysOutput o;
  // One gateway whose only set field is the ID.
  o.InternetGateways.push_back({id, {}, "", {}});
  return o;
}

aws::model::DescribeNatGatewaysOutput nat(const std::string& id) {
  aws::model::DescribeNatGatewaysOutput o;
  aws::model::NatGateway g;
  g.NatGatewayId = id;
  o.NatGateways.push_back(g);
  return o;
}

// The rule these rows pin down: a route counts when its gateway ID begins with lowercase "igw"
// ("igwx" yes, "ig" and "IGW-1" no), in a table explicitly associated with the subnet. The main
// table and other subnets' tables do not count, and any matching table among several is enough.
TEST(RouteTest, Cases) {
  struct Case {
    const char* name;
    std::vector<RouteTable> tables;
    bool want;
  } cases[] = {
      {"igw route in the subnet's own table", {table("s1", {"local", "igw-1"})}, true},
      {"igw prefix without dash still counts", {table("s1", {"igwx"})}, true},
      {"two-character gateway", {table("s1", {"ig"})}, false},
      {"upper case does not count", {table("s1", {"IGW-1"})}, false},
      {"virtual private gateway", {table("s1", {"vgw-1"})}, false},
      {"main table only", {mainTable({"igw-1"})}, false},
      {"another subnet's table", {table("s2", {"igw-1"})}, false},
      {"later table matches", {table("s2", {"igw-1"}), table("s1", {"local"}), table("s1", {"igw-2"})}, true},
      {"no tables", {}, false},
  };
  for (const auto& c : cases) {
    // Prints the case name when a row fails.
    EXPECT_EQ(aws::isSubnetPublicBasedOnRouteTableAssociations("s1", c.tables), c.want) << c.name;
  }
}

// Expected split: pub, warn and both are public; nat, main and igwx are private. Within each list
// the rows keep the input order.
TEST(ClassifySubnets, RowsForEveryKindOfSubnet) {
  aws::DescribeSubnetsOutput subnets;
  subnets.Subnets = {subnet("pub", true), subnet("warn", false), subnet("nat", false), subnet("main", false),
                     subnet("both", true), subnet("igwx", true)};
  // The nat subnet routes through nat-1 twice, and both entries reach the row.
  std::vector<RouteTable> tables = {table("pub", {"igw-1"}), table("warn", {"igw-1"}),
                                    table("nat", {}, {"nat-1", "nat-1"}), mainTable({"igw-1"}),
                                    table("both", {"igw-1"}, {"nat-1"}), table("igwx", {"igwx"})};
  // igwx has an "igw" route but no described gateway, which keeps it out of the public list.
  aws::SubnetIDToIGWs igws = {{"pub", {igw("igw-1")}}, {"warn", {igw("igw-1")}}, {"both", {igw("igw-1")}}};
  aws::SubnetIDToNATs nats = {{"nat", {nat("nat-1"), nat("nat-1")}}, {"both", {nat("nat-1")}}};

  auto [pub, priv] = aws::ClassifySubnets(subnets, tables, igws, nats);
  ASSERT_EQ(pub.size(), 3u);
  EXPECT_EQ(pub[0].SubnetID, "pub");
  EXPECT_EQ(pub[0].Icon, templates::kGoodIcon);
  EXPECT_EQ(pub[0].AvailabilityZone, "us-east-1a");
  EXPECT_THAT(pub[0].InternetGateways, testing::ElementsAre("igw-1"));
  EXPECT_EQ(pub[0].Warning, "");

  EXPECT_EQ(pub[1].SubnetID, "warn");
  EXPECT_EQ(pub[1].Icon, templates::kWarningIcon);
  EXPECT_EQ(pub[1].Warning, aws::kAutoAssignPublicIPWarning);
  // The warning row has an empty zone and no gateways, as the classifier builds it.
  EXPECT_EQ(pub[1].AvailabilityZone, "");
  EXPECT_TRUE(pub[1].InternetGateways.empty());

  // Public wins over a NAT route, and its NAT gateways are not listed.
  EXPECT_EQ(pub[2].SubnetID, "both");
  EXPECT_TRUE(pub[2].NATGateways.empty());

  ASSERT_EQ(priv.size(), 3u);
  EXPECT_EQ(priv[0].SubnetID, "nat");
  EXPECT_EQ(priv[0].Icon, templates::kGoodIcon);
  EXPECT_THAT(priv[0].NATGateways, testing::ElementsAre("nat-1", "nat-1"));
  EXPECT_EQ(priv[1].SubnetID, "main");
  EXPECT_EQ(priv[1].Warning, aws::kNoNATGatewayWarning);
  EXPECT_EQ(priv[1].Icon, templates::kWarningIcon);
  // An "igw" route with no gateway described for it is not public.
  EXPECT_EQ(priv[2].SubnetID, "igwx");
  EXPECT_EQ(priv[2].Warning, aws::kNoNATGatewayWarning);
}

TEST(ClassifySubnets, NoSubnets) {
  // Empty inputs give two empty lists, with no error.
  auto [pub, priv] = aws::ClassifySubnets({}, {}, {}, {});
  EXPECT_TRUE(pub.empty());
  EXPECT_TRUE(priv.empty());
}

TEST(IsSubnetPublic, Cases) {
  std::vector<RouteTable> tables = {table("pub", {"igw-1"}), table("warn", {"igw-1"}), table("nomap", {"local"})};
  aws::SubnetIDToIGWs igws = {{"pub", {igw("igw-1")}}, {"warn", {igw("igw-1")}}, {"nomap", {igw("igw-1")}}};
  auto pub = subnet("pub", true), warn = subnet("warn", false), other = subnet("other", true),
       nomap = subnet("nomap", true);
  // A subnet is public only with auto-assign on, an entry in the gateway map, and an "igw" route
  // in its own table. Each false case below lacks one of these.
  EXPECT_TRUE(*aws::IsSubnetPublic(&pub, tables, &igws));
  EXPECT_FALSE(*aws::IsSubnetPublic(&warn, tables, &igws));   // auto-assign off
  EXPECT_FALSE(*aws::IsSubnetPublic(&other, tables, &igws));  // no gateway entry
  EXPECT_FALSE(*aws::IsSubnetPublic(&nomap, tables, &igws));  // entry but no igw route
  aws::SubnetIDToIGWs none;
  EXPECT_FALSE(*aws::IsSubnetPublic(&pub, tables, &none));

  // A null subnet, an empty table list and a null gateway map all give the same error instead of a
  // value.
  for (auto r : {aws::IsSubnetPublic(nullptr, tables, &igws), aws::IsSubnetPublic(&pub, {}, &igws),
                 aws::IsSubnetPublic(&pub, tables, nullptr)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "one or more inputs to isSubnetPublic is nil");
  }
}

class ClassifyOnPeer : public PeerTest {};

TEST_F(ClassifyOnPeer, PeerNetworkRows) {
  // Classifies the seeded network the peer describes for cluster "net", using its real route
  // tables.
  auto c = aws::CurrentClient().EKS->DescribeCluster(ctx_, "net");
  ASSERT_TRUE(c);
  auto net = aws::DescribeEKSNetwork(ctx_, c->Cluster);
  ASSERT_TRUE(net) << net.error().Message();
  auto tables = aws::DescribeRouteTablesBasedOnVPCAssociationsAllPages(ctx_, P().fileLogger, {Seed()["vpc"]});
  ASSERT_TRUE(tables);
  auto [pub, priv] = aws::ClassifySubnets(net->Subnets, *tables, net->SubnetIDToIGWs, net->SubnetIDToNATs);
  // Rows from both lists are merged by subnet ID. operator[] gives a default row for an ID that is
  // absent, so a missing subnet fails the field checks rather than throwing.
  std::map<std::string, templates::SubnetParams> rows;
  for (const auto& r : pub) rows[r.SubnetID] = r;
  for (const auto& r : priv) rows[r.SubnetID] = r;
  const auto& s = Seed()["subnets"];
  // The seeded network has three public subnets.
  EXPECT_EQ(pub.size(), 3u);
  EXPECT_THAT(rows[s["pubOK"]].InternetGateways, testing::ElementsAre(Seed()["igw"]));
  EXPECT_EQ(rows[s["pubWarn"]].Warning, aws::kAutoAssignPublicIPWarning);
  // The seeded NAT gateway appears twice for the nat subnet.
  EXPECT_THAT(rows[s["nat"]].NATGateways, testing::ElementsAre(Seed()["nat"], Seed()["nat"]));
  EXPECT_EQ(rows[s["main"]].Warning, aws::kNoNATGatewayWarning);
}

}  // namespace
}  // namespace awsops

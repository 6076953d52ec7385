/*
 * Sends EC2 Query API actions, turns each XML response into model structs, and renders those
 * structs as JSON with the service's capitalized field names. Each request function fills a
 * QueryInput with numbered ID lists, filters, tags or a NextToken, then hands it to call. call
 * returns the "<Action>Response" element while its document is held in a caller-local keep. The
 * function then walks the item sets with XItems, XText and XBool. Paged actions return the
 * response's nextToken and leave further pages to the caller; the actions that change things
 * return only an error or success.
 */
#include "pkg/aws/model_ec2.h"

#include "pkg/aws/record_json.h"

namespace aws::model {

namespace {

// QueryCall performs the request, and its parsed document is stored in the caller's keep. The
// returned node points into that document, so it stays valid only while keep lives. The node is
// the child named after the action plus "Response", e.g. "DescribeVpcsResponse"; if that element
// is missing, pugixml returns an empty node rather than failing.
base::Result<pugi::xml_node> call(const base::Context& ctx, const EC2Client& c, const std::string& action,
                                  const QueryInput& q, XMLDoc& keep) {
  auto doc = QueryCall(ctx, c.Service(), action, q);
  if (!doc) return base::Fail(doc.error());
  keep = *doc;
  return keep->child((action + "Response").c_str());
}

// EC2 lists ask for "Key.1", "Key.2", ...
void ids(QueryInput& q, const char* key, const std::vector<std::string>& values) { q.List(key, values, true); }

// Tags are numbered from 1, with key and value sent side by side. For example, env=prod as the
// first tag gives Tag.1.Key=env and Tag.1.Value=prod. Both CreateTags and DeleteTags use this.
void tagParams(QueryInput& q, const std::vector<Tag>& tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    q.Set("Tag." + std::to_string(i + 1) + ".Key", tags[i].Key);
    q.Set("Tag." + std::to_string(i + 1) + ".Value", tags[i].Value);
  }
}

// Reads the groupSet under whichever node it is given, so the same helper serves an instance's own
// groups and each network interface's groups.
std::vector<GroupIdentifier> groupsFrom(const pugi::xml_node& n) {
  std::vector<GroupIdentifier> out;
  for (const auto& g : XItems(n, "groupSet")) out.push_back({XText(g, "groupId"), XText(g, "groupName")});
  return out;
}

// Renders groups as GroupId and GroupName objects; instance and interface output both use it.
base::Json groupsJson(const std::vector<GroupIdentifier>& g) {
  return ArrayJson(g, [](const GroupIdentifier& x) { return base::Json{{"GroupId", x.GroupId}, {"GroupName", x.GroupName}}; });
}

}  // namespace

// Field names follow the service's JSON output; Tags go through the tag-list overload in namespace
// aws.
base::Json ToJson(const Vpc& v) {
  return base::Json{{"VpcId", v.VpcId},     {"CidrBlock", v.CidrBlock}, {"DhcpOptionsId", v.DhcpOptionsId},
                    {"State", v.State},     {"OwnerId", v.OwnerId},     {"IsDefault", v.IsDefault},
                    {"Tags", aws::ToJson(v.Tags)}};
}
// NextToken is included whether or not it is empty.
base::Json ToJson(const DescribeVpcsOutput& o) { return base::Json{{"Vpcs", ArrayJson(o.Vpcs)}, {"NextToken", o.NextToken}}; }

// Each configuration renders as a Key with its list of Values, mirroring the nested sets that
// DescribeDhcpOptions reads.
base::Json ToJson(const DhcpOptions& d) {
  return base::Json{{"DhcpOptionsId", d.DhcpOptionsId},
                    {"DhcpConfigurations",
                     ArrayJson(d.DhcpConfigurations,
                             [](const DhcpConfiguration& c) { return base::Json{{"Key", c.Key}, {"Values", c.Values}}; })},
                    {"OwnerId", d.OwnerId},
                    {"Tags", aws::ToJson(d.Tags)}};
}
base::Json ToJson(const DescribeDhcpOptionsOutput& o) {
  return base::Json{{"DhcpOptions", ArrayJson(o.DhcpOptions)}, {"NextToken", o.NextToken}};
}

// The association state is stored flat as a string and nested back under AssociationState as
// {"State": ...}. This reverses how DescribeRouteTables reads it from associationState/state.
base::Json ToJson(const RouteTable& r) {
  return base::Json{
      {"RouteTableId", r.RouteTableId},
      {"VpcId", r.VpcId},
      {"OwnerId", r.OwnerId},
      {"Associations", ArrayJson(r.Associations,
                               [](const RouteTableAssociation& a) {
                                 return base::Json{{"Main", a.Main},
                                                   {"RouteTableAssociationId", a.RouteTableAssociationId},
                                                   {"RouteTableId", a.RouteTableId},
                                                   {"SubnetId", a.SubnetId},
                                                   {"GatewayId", a.GatewayId},
                                                   {"AssociationState", {{"State", a.AssociationState}}}};
                               })},
      {"Routes", ArrayJson(r.Routes,
                         [](const Route& x) {
                           return base::Json{{"DestinationCidrBlock", x.DestinationCidrBlock},
                                             {"GatewayId", x.GatewayId},
                                             {"NatGatewayId", x.NatGatewayId},
                                             {"InstanceId", x.InstanceId},
                                             {"TransitGatewayId", x.TransitGatewayId},
                                             {"VpcPeeringConnectionId", x.VpcPeeringConnectionId},
                                             {"State", x.State},
                                             {"Origin", x.Origin}};
                         })},
      {"Tags", aws::ToJson(r.Tags)}};
}
// Renders a bare list of route tables, without the output wrapper or NextToken.
base::Json ToJson(const std::vector<RouteTable>& r) { return ArrayJson(r); }
base::Json ToJson(const DescribeRouteTablesOutput& o) {
  return base::Json{{"RouteTables", ArrayJson(o.RouteTables)}, {"NextToken", o.NextToken}};
}

// Each gateway's attachments render as State and VpcId pairs.
base::Json ToJson(const DescribeInternetGatewaysOutput& o) {
  return base::Json{
      {"InternetGateways",
       ArrayJson(o.InternetGateways,
               [](const InternetGateway& g) {
                 return base::Json{{"InternetGatewayId", g.InternetGatewayId},
                                   {"Attachments", ArrayJson(g.Attachments,
                                                           [](const InternetGatewayAttachment& a) {
                                                             return base::Json{{"State", a.State}, {"VpcId", a.VpcId}};
                                                           })},
                                   {"OwnerId", g.OwnerId},
                                   {"Tags", aws::ToJson(g.Tags)}};
               })},
      {"NextToken", o.NextToken}};
}

// Each NAT gateway lists its addresses with allocation ID, interface ID and both IPs.
base::Json ToJson(const DescribeNatGatewaysOutput& o) {
  return base::Json{
      {"NatGateways",
       ArrayJson(o.NatGateways,
               [](const NatGateway& g) {
                 return base::Json{{"NatGatewayId", g.NatGatewayId},
                                   {"SubnetId", g.SubnetId},
                                   {"VpcId", g.VpcId},
                                   {"State", g.State},
                                   {"ConnectivityType", g.ConnectivityType},
                                   {"NatGatewayAddresses", ArrayJson(g.NatGatewayAddresses,
                                                                   [](const NatGatewayAddress& a) {
                                                                     return base::Json{
                                                                         {"AllocationId", a.AllocationId},
                                                                         {"NetworkInterfaceId", a.NetworkInterfaceId},
                                                                         {"PrivateIp", a.PrivateIp},
                                                                         {"PublicIp", a.PublicIp}};
                                                                   })},
                                   {"Tags", aws::ToJson(g.Tags)}};
               })},
      {"NextToken", o.NextToken}};
}

// Description holds what the response called groupDescription.
base::Json ToJson(const DescribeSecurityGroupsOutput& o) {
  return base::Json{{"SecurityGroups", ArrayJson(o.SecurityGroups,
                                               [](const SecurityGroup& g) {
                                                 return base::Json{{"GroupId", g.GroupId},
                                                                   {"GroupName", g.GroupName},
                                                                   {"Description", g.Description},
                                                                   {"VpcId", g.VpcId},
                                                                   {"OwnerId", g.OwnerId},
                                                                   {"Tags", aws::ToJson(g.Tags)}};
                                               })},
                    {"NextToken", o.NextToken}};
}

// State and OwnerId hold what the response called imageState and imageOwnerId; Public is a boolean
// read from isPublic.
base::Json ToJson(const Image& i) {
  return base::Json{{"ImageId", i.ImageId},
                    {"Name", i.Name},
                    {"CreationDate", i.CreationDate},
                    {"State", i.State},
                    {"OwnerId", i.OwnerId},
                    {"Architecture", i.Architecture},
                    {"Description", i.Description},
                    {"ImageLocation", i.ImageLocation},
                    {"ImageType", i.ImageType},
                    {"Public", i.Public},
                    {"RootDeviceName", i.RootDeviceName},
                    {"RootDeviceType", i.RootDeviceType},
                    {"VirtualizationType", i.VirtualizationType},
                    {"Tags", aws::ToJson(i.Tags)}};
}
// Bare list form, without NextToken.
base::Json ToJson(const std::vector<Image>& i) { return ArrayJson(i); }
base::Json ToJson(const DescribeImagesOutput& o) {
  return base::Json{{"Images", ArrayJson(o.Images)}, {"NextToken", o.NextToken}};
}

// VolumeSize is numeric and Encrypted is boolean; State holds the response's status field.
base::Json ToJson(const DescribeSnapshotsOutput& o) {
  return base::Json{{"Snapshots", ArrayJson(o.Snapshots,
                                          [](const Snapshot& s) {
                                            return base::Json{{"SnapshotId", s.SnapshotId},
                                                              {"VolumeId", s.VolumeId},
                                                              {"State", s.State},
                                                              {"StartTime", s.StartTime},
                                                              {"Progress", s.Progress},
                                                              {"OwnerId", s.OwnerId},
                                                              {"VolumeSize", s.VolumeSize},
                                                              {"Description", s.Description},
                                                              {"Encrypted", s.Encrypted},
                                                              {"Tags", aws::ToJson(s.Tags)}};
                                          })},
                    {"NextToken", o.NextToken}};
}

// There is no NextToken here, matching DescribeKeyPairs, which reads none.
base::Json ToJson(const DescribeKeyPairsOutput& o) {
  return base::Json{{"KeyPairs", ArrayJson(o.KeyPairs, [](const KeyPairInfo& k) {
                       return base::Json{{"KeyPairId", k.KeyPairId},
                                         {"KeyName", k.KeyName},
                                         {"KeyFingerprint", k.KeyFingerprint},
                                         {"KeyType", k.KeyType},
                                         {"Tags", aws::ToJson(k.Tags)}};
                     })}};
}

// Each tag entry also names the resource and resource type it belongs to.
base::Json ToJson(const DescribeTagsOutput& o) {
  return base::Json{{"Tags", ArrayJson(o.Tags,
                                     [](const TagDescription& t) {
                                       return base::Json{{"Key", t.Key},
                                                         {"ResourceId", t.ResourceId},
                                                         {"ResourceType", t.ResourceType},
                                                         {"Value", t.Value}};
                                     })},
                    {"NextToken", o.NextToken}};
}

// The per-interface and per-instance lambdas nest flattened fields back: DeviceIndex under
// Attachment, and the state name under State as {"Name": ...}. Each reservation then lists its
// instances using these renderings.
base::Json ToJson(const DescribeInstancesOutput& o) {
  auto iface = [](const InstanceNetworkInterface& n) {
    return base::Json{{"NetworkInterfaceId", n.NetworkInterfaceId},
                      {"SubnetId", n.SubnetId},
                      {"VpcId", n.VpcId},
                      {"PrivateIpAddress", n.PrivateIpAddress},
                      {"Status", n.Status},
                      {"Attachment", {{"DeviceIndex", n.DeviceIndex}}},
                      {"Groups", groupsJson(n.Groups)}};
  };
  auto inst = [&](const Instance& i) {
    return base::Json{{"InstanceId", i.InstanceId},
                      {"ImageId", i.ImageId},
                      {"InstanceType", i.InstanceType},
                      {"State", {{"Name", i.State}}},
                      {"SubnetId", i.SubnetId},
                      {"VpcId", i.VpcId},
                      {"PrivateIpAddress", i.PrivateIpAddress},
                      {"NetworkInterfaces", ArrayJson(i.NetworkInterfaces, iface)},
                      {"SecurityGroups", groupsJson(i.SecurityGroups)},
                      {"Tags", aws::ToJson(i.Tags)}};
  };
  return base::Json{{"Reservations", ArrayJson(o.Reservations,
                                             [&](const Reservation& r) {
                                               return base::Json{{"ReservationId", r.ReservationId},
                                                                 {"OwnerId", r.OwnerId},
                                                                 {"Instances", ArrayJson(r.Instances, inst)}};
                                             })},
                    {"NextToken", o.NextToken}};
}

// The action returns nothing the model keeps, so it renders as an empty object.
base::Json ToJson(const ModifyNetworkInterfaceAttributeOutput&) { return base::Json::object(); }

// Sends only the VPC IDs, as VpcId.1, VpcId.2 and so on. No filters or paging token go out, though
// the response's nextToken is still read.
base::Result<DescribeVpcsOutput> DescribeVpcs(const base::Context& ctx, const EC2Client& c,
                                              const std::vector<std::string>& vpcIds) {
  QueryInput q;
  ids(q, "VpcId", vpcIds);
  // keep must outlive every use of *r below, which is why each function declares it before the
  // call.
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeVpcs", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeVpcsOutput out;
  for (const auto& n : XItems(*r, "vpcSet")) {
    out.Vpcs.push_back(Vpc{XText(n, "vpcId"), XText(n, "cidrBlock"), XText(n, "dhcpOptionsId"), XText(n, "state"),
                           XText(n, "ownerId"), XBool(n, "isDefault"), TagsFromXML(n)});
  }
  // nextToken sits on the response element itself, not inside the item set.
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Sends only the DHCP options IDs, numbered like the other ID lists.
base::Result<DescribeDhcpOptionsOutput> DescribeDhcpOptions(const base::Context& ctx, const EC2Client& c,
                                                            const std::vector<std::string>& dhcpOptionsIds) {
  QueryInput q;
  ids(q, "DhcpOptionsId", dhcpOptionsIds);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeDhcpOptions", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeDhcpOptionsOutput out;
  for (const auto& n : XItems(*r, "dhcpOptionsSet")) {
    DhcpOptions d;
    d.DhcpOptionsId = XText(n, "dhcpOptionsId");
    // Each configuration has a key and a valueSet. Every item's "value" text is collected, so one
    // key can carry several values.
    for (const auto& cfg : XItems(n, "dhcpConfigurationSet")) {
      DhcpConfiguration dc;
      dc.Key = XText(cfg, "key");
      for (const auto& v : XItems(cfg, "valueSet")) dc.Values.push_back(XText(v, "value"));
      d.DhcpConfigurations.push_back(std::move(dc));
    }
    d.OwnerId = XText(n, "ownerId");
    d.Tags = TagsFromXML(n);
    out.DhcpOptions.push_back(std::move(d));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// This and DescribeTags are the only actions here that send filters together with a NextToken.
// Callers pass the returned NextToken back in to read the next page; an empty token sends none.
base::Result<DescribeRouteTablesOutput> DescribeRouteTables(const base::Context& ctx, const EC2Client& c,
                                                            const DescribeRouteTablesInput& in) {
  QueryInput q;
  AddFilters(q, in.Filters);
  if (!in.NextToken.empty()) q.Set("NextToken", in.NextToken);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeRouteTables", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeRouteTablesOutput out;
  for (const auto& n : XItems(*r, "routeTableSet")) {
    RouteTable t;
    t.RouteTableId = XText(n, "routeTableId");
    t.VpcId = XText(n, "vpcId");
    t.OwnerId = XText(n, "ownerId");
    for (const auto& a : XItems(n, "associationSet")) {
      // The association state arrives as a nested associationState element and is flattened to its
      // state text.
      t.Associations.push_back(RouteTableAssociation{XBool(a, "main"), XText(a, "routeTableAssociationId"),
                                                     XText(a, "routeTableId"), XText(a, "subnetId"),
                                                     XText(a, "gatewayId"),
                                                     XText(a.child("associationState"), "state")});
    }
    for (const auto& x : XItems(n, "routeSet")) {
      // Each route keeps every possible target field; only the one the route uses is expected to
      // be non-empty.
      t.Routes.push_back(Route{XText(x, "destinationCidrBlock"), XText(x, "gatewayId"), XText(x, "natGatewayId"),
                               XText(x, "instanceId"), XText(x, "transitGatewayId"),
                               XText(x, "vpcPeeringConnectionId"), XText(x, "state"), XText(x, "origin")});
    }
    t.Tags = TagsFromXML(n);
    out.RouteTables.push_back(std::move(t));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

base::Result<DescribeInternetGatewaysOutput> DescribeInternetGateways(const base::Context& ctx, const EC2Client& c,
                                                                      const std::vector<std::string>& gatewayIds) {
  QueryInput q;
  ids(q, "InternetGatewayId", gatewayIds);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeInternetGateways", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeInternetGatewaysOutput out;
  for (const auto& n : XItems(*r, "internetGatewaySet")) {
    InternetGateway g;
    g.InternetGatewayId = XText(n, "internetGatewayId");
    // Each attachment pairs a state with the VPC it attaches to.
    for (const auto& a : XItems(n, "attachmentSet")) g.Attachments.push_back({XText(a, "state"), XText(a, "vpcId")});
    g.OwnerId = XText(n, "ownerId");
    g.Tags = TagsFromXML(n);
    out.InternetGateways.push_back(std::move(g));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

base::Result<DescribeNatGatewaysOutput> DescribeNatGateways(const base::Context& ctx, const EC2Client& c,
                                                            const std::vector<std::string>& gatewayIds) {
  QueryInput q;
  ids(q, "NatGatewayId", gatewayIds);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeNatGateways", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeNatGatewaysOutput out;
  // Reads the gateway's ID, subnet, VPC, state and connectivity type, then its address set.
  for (const auto& n : XItems(*r, "natGatewaySet")) {
    NatGateway g;
    g.NatGatewayId = XText(n, "natGatewayId");
    g.SubnetId = XText(n, "subnetId");
    g.VpcId = XText(n, "vpcId");
    g.State = XText(n, "state");
    g.ConnectivityType = XText(n, "connectivityType");
    for (const auto& a : XItems(n, "natGatewayAddressSet")) {
      g.NatGatewayAddresses.push_back({XText(a, "allocationId"), XText(a, "networkInterfaceId"),
                                       XText(a, "privateIp"), XText(a, "publicIp")});
    }
    g.Tags = TagsFromXML(n);
    out.NatGateways.push_back(std::move(g));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

base::Result<DescribeSecurityGroupsOutput> DescribeSecurityGroups(const base::Context& ctx, const EC2Client& c,
                                                                  const std::vector<std::string>& groupIds) {
  QueryInput q;
  ids(q, "GroupId", groupIds);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeSecurityGroups", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeSecurityGroupsOutput out;
  // Groups arrive under securityGroupInfo rather than a "...Set" element, and their description
  // under groupDescription.
  for (const auto& n : XItems(*r, "securityGroupInfo")) {
    out.SecurityGroups.push_back(SecurityGroup{XText(n, "groupId"), XText(n, "groupName"),
                                               XText(n, "groupDescription"), XText(n, "vpcId"), XText(n, "ownerId"),
                                               TagsFromXML(n)});
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Sends image IDs and filters in one request. No NextToken is sent, so a single response is read;
// its nextToken is still returned.
base::Result<DescribeImagesOutput> DescribeImages(const base::Context& ctx, const EC2Client& c,
                                                  const DescribeImagesInput& in) {
  QueryInput q;
  ids(q, "ImageId", in.ImageIds);
  AddFilters(q, in.Filters);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeImages", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeImagesOutput out;
  for (const auto& n : XItems(*r, "imagesSet")) {
    Image i;
    i.ImageId = XText(n, "imageId");
    i.Name = XText(n, "name");
    i.CreationDate = XText(n, "creationDate");
    i.State = XText(n, "imageState");
    i.OwnerId = XText(n, "imageOwnerId");
    i.Architecture = XText(n, "architecture");
    i.Description = XText(n, "description");
    i.ImageLocation = XText(n, "imageLocation");
    i.ImageType = XText(n, "imageType");
    i.Public = XBool(n, "isPublic");
    i.RootDeviceName = XText(n, "rootDeviceName");
    i.RootDeviceType = XText(n, "rootDeviceType");
    i.VirtualizationType = XText(n, "virtualizationType");
    i.Tags = TagsFromXML(n);
    out.Images.push_back(std::move(i));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Sends snapshot IDs and filters; like DescribeImages, no paging token goes out.
base::Result<DescribeSnapshotsOutput> DescribeSnapshots(const base::Context& ctx, const EC2Client& c,
                                                        const DescribeSnapshotsInput& in) {
  QueryInput q;
  ids(q, "SnapshotId", in.SnapshotIds);
  AddFilters(q, in.Filters);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeSnapshots", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeSnapshotsOutput out;
  for (const auto& n : XItems(*r, "snapshotSet")) {
    Snapshot s;
    s.SnapshotId = XText(n, "snapshotId");
    s.VolumeId = XText(n, "volumeId");
    s.State = XText(n, "status");
    s.StartTime = XText(n, "startTime");
    s.Progress = XText(n, "progress");
    s.OwnerId = XText(n, "ownerId");
    // volumeSize is read as an integer; pugixml's as_int gives 0 when the element is absent or not
    // a number.
    s.VolumeSize = n.child("volumeSize").text().as_int();
    s.Description = XText(n, "description");
    s.Encrypted = XBool(n, "encrypted");
    s.Tags = TagsFromXML(n);
    out.Snapshots.push_back(std::move(s));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Looks key pairs up by name; the response's nextToken is not read.
base::Result<DescribeKeyPairsOutput> DescribeKeyPairs(const base::Context& ctx, const EC2Client& c,
                                                      const std::vector<std::string>& keyNames) {
  QueryInput q;
  ids(q, "KeyName", keyNames);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeKeyPairs", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeKeyPairsOutput out;
  for (const auto& n : XItems(*r, "keySet")) {
    out.KeyPairs.push_back(KeyPairInfo{XText(n, "keyPairId"), XText(n, "keyName"), XText(n, "keyFingerprint"),
                                       XText(n, "keyType"), TagsFromXML(n)});
  }
  return out;
}

// Sends filters and an optional NextToken, so callers can page through every tag that matches.
base::Result<DescribeTagsOutput> DescribeTags(const base::Context& ctx, const EC2Client& c,
                                              const DescribeTagsInput& in) {
  QueryInput q;
  AddFilters(q, in.Filters);
  if (!in.NextToken.empty()) q.Set("NextToken", in.NextToken);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeTags", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeTagsOutput out;
  for (const auto& n : XItems(*r, "tagSet")) {
    out.Tags.push_back(
        TagDescription{XText(n, "key"), XText(n, "resourceId"), XText(n, "resourceType"), XText(n, "value")});
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Instances come grouped by reservation: each reservationSet item holds its own instancesSet. The
// instance state is the name inside instanceState.
base::Result<DescribeInstancesOutput> DescribeInstances(const base::Context& ctx, const EC2Client& c,
                                                        const std::vector<std::string>& instanceIds) {
  QueryInput q;
  ids(q, "InstanceId", instanceIds);
  XMLDoc keep;
  auto r = call(ctx, c, "DescribeInstances", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeInstancesOutput out;
  for (const auto& rn : XItems(*r, "reservationSet")) {
    Reservation res;
    res.ReservationId = XText(rn, "reservationId");
    res.OwnerId = XText(rn, "ownerId");
    for (const auto& n : XItems(rn, "instancesSet")) {
      Instance i;
      i.InstanceId = XText(n, "instanceId");
      i.ImageId = XText(n, "imageId");
      i.InstanceType = XText(n, "instanceType");
      i.State = XText(n.child("instanceState"), "name");
      i.SubnetId = XText(n, "subnetId");
      i.VpcId = XText(n, "vpcId");
      i.PrivateIpAddress = XText(n, "privateIpAddress");
      for (const auto& e : XItems(n, "networkInterfaceSet")) {
        InstanceNetworkInterface ni;
        ni.NetworkInterfaceId = XText(e, "networkInterfaceId");
        ni.SubnetId = XText(e, "subnetId");
        ni.VpcId = XText(e, "vpcId");
        ni.PrivateIpAddress = XText(e, "privateIpAddress");
        ni.Status = XText(e, "status");
        // deviceIndex sits under attachment; as_int gives 0 when it is absent, the same as a real
        // index 0.
        ni.DeviceIndex = e.child("attachment").child("deviceIndex").text().as_int();
        ni.Groups = groupsFrom(e);
        i.NetworkInterfaces.push_back(std::move(ni));
      }
      // Instance-level groups come from the instance's own groupSet, separate from each
      // interface's groups read above.
      i.SecurityGroups = groupsFrom(n);
      i.Tags = TagsFromXML(n);
      res.Instances.push_back(std::move(i));
    }
    out.Reservations.push_back(std::move(res));
  }
  out.NextToken = XText(*r, "nextToken");
  return out;
}

// Sends ResourceId.N and the Tag.N pairs. On success it returns an empty base::Error, and the
// response body is not read.
base::Error CreateTags(const base::Context& ctx, const EC2Client& c, const std::vector<std::string>& resources,
                       const std::vector<Tag>& tags) {
  QueryInput q;
  ids(q, "ResourceId", resources);
  tagParams(q, tags);
  XMLDoc keep;
  auto r = call(ctx, c, "CreateTags", q, keep);
  return r ? base::Error() : r.error();
}

// Same request shape as CreateTags, sent as the DeleteTags action.
base::Error DeleteTags(const base::Context& ctx, const EC2Client& c, const std::vector<std::string>& resources,
                       const std::vector<Tag>& tags) {
  QueryInput q;
  ids(q, "ResourceId", resources);
  tagParams(q, tags);
  XMLDoc keep;
  auto r = call(ctx, c, "DeleteTags", q, keep);
  return r ? base::Error() : r.error();
}

// Sends the interface ID as a single value and the groups as SecurityGroupId.1 through N; the
// empty output only signals success.
base::Result<ModifyNetworkInterfaceAttributeOutput> ModifyNetworkInterfaceAttribute(
    const base::Context& ctx, const EC2Client& c, const std::string& networkInterfaceId,
    const std::vector<std::string>& groups) {
  QueryInput q;
  q.Set("NetworkInterfaceId", networkInterfaceId);
  ids(q, "SecurityGroupId", groups);
  XMLDoc keep;
  auto r = call(ctx, c, "ModifyNetworkInterfaceAttribute", q, keep);
  if (!r) return base::Fail(r.error());
  return ModifyNetworkInterfaceAttributeOutput{};
}

}  // namespace aws::model

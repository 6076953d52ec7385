/*
 * Calls EC2's DescribeSubnets over the query protocol and turns the XML answer into plain records
 * that can be written back out as JSON. DescribeSubnets builds the query from the input, sends it
 * through QueryCall on the client's ServiceClient, then reads each subnet item field by field,
 * tags included, through TagsFromXML. The paginator wraps that call and carries each page's
 * NextToken into the next request's input, so pages are fetched in order.
 */
#include "pkg/aws/ec2.h"

#include "pkg/aws/record_json.h"

namespace aws {

// Emits one Filter call per entry, in the vector's order, so each filter's position decides its N;
// an empty vector adds nothing.
void AddFilters(QueryInput& q, const std::vector<Filter>& filters) {
  for (const auto& f : filters) q.Filter(f.Name, f.Values);
}

// Returns one Tag per item of the node's tagSet, in document order; a node without tags gives an
// empty vector.
std::vector<Tag> TagsFromXML(const pugi::xml_node& parent) {
  std::vector<Tag> out;
  for (const auto& t : XItems(parent, "tagSet")) out.push_back(Tag{XText(t, "key"), XText(t, "value")});
  return out;
}

base::Json ToJson(const Tag& t) { return base::Json{{"Key", t.Key}, {"Value", t.Value}}; }

// An empty tag list becomes whatever ArrayJson gives for no items, so "Tags" is always present in
// a subnet's JSON.
base::Json ToJson(const std::vector<Tag>& tags) { return ArrayJson(tags); }

// Keys keep the record's member names, so the JSON mirrors the Subnet struct one to one.
base::Json ToJson(const Subnet& s) {
  return base::Json{{"AvailabilityZone", s.AvailabilityZone},
                    {"AvailabilityZoneId", s.AvailabilityZoneId},
                    {"AvailableIpAddressCount", s.AvailableIpAddressCount},
                    {"CidrBlock", s.CidrBlock},
                    {"DefaultForAz", s.DefaultForAz},
                    {"MapPublicIpOnLaunch", s.MapPublicIpOnLaunch},
                    {"State", s.State},
                    {"SubnetId", s.SubnetId},
                    {"VpcId", s.VpcId},
                    {"OwnerId", s.OwnerId},
                    {"SubnetArn", s.SubnetArn},
                    {"Tags", ToJson(s.Tags)}};
}

// NextToken is always written, even when empty on the last page.
base::Json ToJson(const DescribeSubnetsOutput& o) {
  return base::Json{{"Subnets", ArrayJson(o.Subnets)}, {"NextToken", o.NextToken}};
}

base::Result<DescribeSubnetsOutput> EC2Client::DescribeSubnets(const base::Context& ctx,
                                                              const DescribeSubnetsInput& in) const {
  QueryInput q;
  // Every requested subnet ID goes in as a numbered SubnetId member.
  q.List("SubnetId", in.SubnetIds, true);
  AddFilters(q, in.Filters);
  // Zero or negative MaxResults means the member is left out, leaving the page size to the
  // service.
  if (in.MaxResults > 0) q.Set("MaxResults", std::to_string(in.MaxResults));
  // Only a continuation request carries NextToken; the first page sends none.
  if (!in.NextToken.empty()) q.Set("NextToken", in.NextToken);
  auto doc = QueryCall(ctx, svc_, "DescribeSubnets", q);
  // A failed call returns its error unchanged, with no partial output.
  if (!doc) return base::Fail(doc.error());
  auto r = (*doc)->child("DescribeSubnetsResponse");
  DescribeSubnetsOutput out;
  // Each item under subnetSet becomes one Subnet, kept in response order.
  for (const auto& n : XItems(r, "subnetSet")) {
    Subnet s;
    s.AvailabilityZone = XText(n, "availabilityZone");
    s.AvailabilityZoneId = XText(n, "availabilityZoneId");
    // pugixml's as_int gives 0 when the element is missing or not a number, matching the field's
    // default.
    s.AvailableIpAddressCount = n.child("availableIpAddressCount").text().as_int();
    s.CidrBlock = XText(n, "cidrBlock");
    s.DefaultForAz = XBool(n, "defaultForAz");
    s.MapPublicIpOnLaunch = XBool(n, "mapPublicIpOnLaunch");
    s.State = XText(n, "state");
    s.SubnetId = XText(n, "subnetId");
    s.VpcId = XText(n, "vpcId");
    s.OwnerId = XText(n, "ownerId");
    s.SubnetArn = XText(n, "subnetArn");
    s.Tags = TagsFromXML(n);
    out.Subnets.push_back(std::move(s));
  }
  // Read from the response element rather than from an item, since the token belongs to the page;
  // the paginator uses it to decide whether another page follows.
  out.NextToken = XText(r, "nextToken");
  return out;
}

// The client is captured by reference, so it must outlive the paginator; the three lambdas fetch a
// page, read its token and write that token into the next input.
Paginator<DescribeSubnetsInput, DescribeSubnetsOutput> NewDescribeSubnetsPaginator(const EC2Client& c,
                                                                                   DescribeSubnetsInput in) {
  return Paginator<DescribeSubnetsInput, DescribeSubnetsOutput>(
      std::move(in), [&c](const base::Context& ctx, const DescribeSubnetsInput& i) { return c.DescribeSubnets(ctx, i); },
      [](const DescribeSubnetsOutput& o) { return o.NextToken; },
      [](DescribeSubnetsInput& i, const std::string& t) { i.NextToken = t; });
}

}  // namespace aws

// EC2 operations over the query protocol; records keep the service's member names.
#pragma once

#include <string>
#include <vector>

#include "pkg/aws/paginator.h"
#include "pkg/aws/query.h"

namespace aws {

// One key/value pair of an EC2 resource's tag set.
struct Tag {
  std::string Key;
  std::string Value;
};

// One query filter; its Values are the alternatives allowed for Name.
struct Filter {
  std::string Name;
  std::vector<std::string> Values;
};

struct Subnet {
  std::string AvailabilityZone;
  std::string AvailabilityZoneId;
  // A missing count in the response leaves 0 here.
  int AvailableIpAddressCount = 0;
  std::string CidrBlock;
  bool DefaultForAz = false;
  bool MapPublicIpOnLaunch = false;
  std::string State;
  std::string SubnetId;
  std::string VpcId;
  std::string OwnerId;
  std::string SubnetArn;
  std::vector<Tag> Tags;
};

struct DescribeSubnetsInput {
  std::vector<std::string> SubnetIds;
  std::vector<Filter> Filters;
  // Zero leaves the page size to the service; only positive values are sent.
  int MaxResults = 0;
  // Empty for the first page; set from the previous page's output when continuing.
  std::string NextToken;
};

struct DescribeSubnetsOutput {
  std::vector<Subnet> Subnets;
  // Empty when the service returned no further token.
  std::string NextToken;
};

base::Json ToJson(const Tag& t);
base::Json ToJson(const std::vector<Tag>& tags);
base::Json ToJson(const Subnet& s);
base::Json ToJson(const DescribeSubnetsOutput& o);

std::vector<Tag> TagsFromXML(const pugi::xml_node& parent);

// Holds one ServiceClient bound to EC2Service; every operation goes through it, and calls are
// const, so one client can serve many requests.
class EC2Client {
 public:
  explicit EC2Client(std::shared_ptr<const Config> cfg) : svc_(std::move(cfg), EC2Service) {}
  const ServiceClient& Service() const { return svc_; }

  base::Result<DescribeSubnetsOutput> DescribeSubnets(const base::Context& ctx, const DescribeSubnetsInput& in) const;

 private:
  ServiceClient svc_;
};

// Takes the input by value and stores it, so the caller's copy is not changed as pages advance.
Paginator<DescribeSubnetsInput, DescribeSubnetsOutput> NewDescribeSubnetsPaginator(const EC2Client& c,
                                                                                   DescribeSubnetsInput in);

// Adds EC2's Filter.N.Name / Filter.N.Value.M members.
void AddFilters(QueryInput& q, const std::vector<Filter>& filters);

}  // namespace aws

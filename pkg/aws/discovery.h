// What the workflows read about an existing EKS cluster: its description with
// the node groups and their role policies, its network, the route tables of
// its VPC, whether it exists, and one subnet. Nothing here changes anything.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/model_ec2.h"
#include "pkg/aws/model_eks.h"
#include "pkg/aws/model_iam.h"
#include "pkg/base/duration.h"

namespace aws {

// One node group of the cluster with the managed policies of its node role.
struct Nodegroup {
  model::DescribeNodegroupOutput Nodegroup;
  std::vector<model::AttachedPolicy> AttachedRolePolicies;
};
base::Json ToJson(const Nodegroup& n);
base::Json ToJson(const std::vector<Nodegroup>& n);

// Subnet ID -> one gateway answer per route that reaches such a gateway.
using SubnetIDToIGWs = std::map<std::string, std::vector<model::DescribeInternetGatewaysOutput>>;
using SubnetIDToNATs = std::map<std::string, std::vector<model::DescribeNatGatewaysOutput>>;
base::Json ToJson(const SubnetIDToIGWs& m);
base::Json ToJson(const SubnetIDToNATs& m);

// The cluster with the node groups that could be described.
struct EKSClusterDescription {
  DescribeClusterOutput Cluster;
  std::vector<aws::Nodegroup> Nodegroups;
};

// What DescribeEKSCluster hands back: after a node-group failure the cluster
// and the node groups that succeeded come with the joined errors.
struct PartialEKSClusterDescription {
  std::optional<DescribeClusterOutput> Cluster;
  std::vector<aws::Nodegroup> Nodegroups;
  base::Error Err;
};

// The network description's six results, in order.
struct EKSNetwork {
  model::DescribeVpcsOutput Vpcs;
  model::DescribeDhcpOptionsOutput Dhcps;
  DescribeSubnetsOutput Subnets;
  aws::SubnetIDToIGWs SubnetIDToIGWs;
  aws::SubnetIDToNATs SubnetIDToNATs;
  model::DescribeSecurityGroupsOutput SecurityGroups;
};

base::Result<EKSClusterDescription> DescribeEKSClusterWithTimeout(const base::Context& ctx,
                                                                  const base::Logger& fileLogger,
                                                                  const std::string& clusterName,
                                                                  base::Duration timeout);
base::Result<EKSNetwork> DescribeEKSNetworkWithTimeout(const base::Context& ctx, const base::Logger& fileLogger,
                                                       const Cluster& eks, base::Duration timeout);

PartialEKSClusterDescription DescribeEKSCluster(const base::Context& ctx, const std::string& clusterName);
base::Result<EKSNetwork> DescribeEKSNetwork(const base::Context& ctx, const Cluster& eks);

base::Result<std::vector<model::AttachedPolicy>> listAttachedRolePolicies(const base::Context& ctx,
                                                                          const std::string& roleName);
base::Result<std::string> resourceNameFromARN(const std::string& arn);

// One page; an empty token asks for the first.
base::Result<model::DescribeRouteTablesOutput> DescribeRouteTablesBasedOnVPCAssociations(
    const base::Context& ctx, const std::vector<std::string>& vpcIDs, const std::string& nextPageToken);
base::Result<std::vector<model::RouteTable>> DescribeRouteTablesBasedOnVPCAssociationsAllPages(
    const base::Context& ctx, const base::Logger& fileLogger, const std::vector<std::string>& vpcIDs);

base::Result<bool> IsClusterExist(const base::Context& ctx, const std::string& clusterName);
base::Result<Subnet> GetSubnet(const base::Context& ctx, const std::string& subnetID);

}  // namespace aws

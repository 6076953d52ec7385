// Which of the cluster's subnets are public: report rows for all of them, and
// a yes or no for one subnet chosen on the command line. Pure functions over
// what the network description and the route-table listing returned.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/aws/discovery.h"
#include "pkg/template/subnet_params.h"

namespace aws {

inline constexpr const char* kAutoAssignPublicIPWarning =
    "WARNING: Auto-assign public IP disabled. This may prevent nodes from communicating with the AWS API.";
inline constexpr const char* kNoNATGatewayWarning =
    "WARNING: No NAT gateway found. This may prevent nodes from communicating with the AWS API.";

// The public rows, then the private rows, each in the subnets' order.
std::pair<std::vector<templates::SubnetParams>, std::vector<templates::SubnetParams>> ClassifySubnets(
    const DescribeSubnetsOutput& subnets, const std::vector<model::RouteTable>& routeTables,
    const SubnetIDToIGWs& subnetIDToIGWs, const SubnetIDToNATs& subnetIDToNATs);

// Absent inputs are null pointers; an empty gateway map is accepted.
base::Result<bool> IsSubnetPublic(const Subnet* subnet, const std::vector<model::RouteTable>& routeTables,
                                  const SubnetIDToIGWs* subnetIDToIGWs);

bool isSubnetPublicBasedOnRouteTableAssociations(const std::string& subnetID,
                                                 const std::vector<model::RouteTable>& routeTables);

}  // namespace aws

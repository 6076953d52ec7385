/*
 * Classifies subnets as public or private from the route tables and gateway lookups.
 * ClassifySubnets and IsSubnetPublic both need a route table explicitly associated with the
 * subnet, with a route to a gateway whose ID starts with "igw", and an entry for the subnet in the
 * internet-gateway map. ClassifySubnets builds report rows for every subnet and adds warnings for
 * public subnets without auto-assigned IPs and private ones without a NAT gateway. IsSubnetPublic
 * answers for one subnet and also requires auto-assign.
 */
#include "pkg/aws/subnets.h"

namespace aws {

bool isSubnetPublicBasedOnRouteTableAssociations(const std::string& subnetID,
                                                 const std::vector<model::RouteTable>& routeTables) {
  for (const auto& table : routeTables) {
    bool associated = false;
    // The main route table's association names no subnet, so it never matches.
    for (const auto& a : table.Associations) {
      if (!a.SubnetId.empty() && a.SubnetId == subnetID) {
        associated = true;
        break;
      }
    }
    // Only tables associated with this subnet are checked for routes; the search goes on through
    // the other tables.
    if (!associated) continue;
    for (const auto& r : table.Routes) {
      // Prefix test: rfind at position 0 matches only at the start, so "igw-0abc" counts and
      // "nat-igw" does not.
      if (r.GatewayId.rfind("igw", 0) == 0) return true;
    }
  }
  return false;
}

std::pair<std::vector<templates::SubnetParams>, std::vector<templates::SubnetParams>> ClassifySubnets(
    const DescribeSubnetsOutput& subnets, const std::vector<model::RouteTable>& routeTables,
    const SubnetIDToIGWs& subnetIDToIGWs, const SubnetIDToNATs& subnetIDToNATs) {
  std::vector<templates::SubnetParams> publicRows, privateRows;
  for (const auto& subnet : subnets.Subnets) {
    templates::SubnetParams row;
    row.SubnetID = subnet.SubnetId;
    auto igws = subnetIDToIGWs.find(subnet.SubnetId);
    // Both conditions are needed: a route to an igw and an entry in the gateway map.
    bool isPublic = isSubnetPublicBasedOnRouteTableAssociations(subnet.SubnetId, routeTables) &&
                    igws != subnetIDToIGWs.end();
    if (isPublic) {
      if (subnet.MapPublicIpOnLaunch) {
        row.Icon = templates::kGoodIcon;
        row.AvailabilityZone = subnet.AvailabilityZone;
        // Zone and gateways are filled in only for good rows; a warning row carries just its
        // warning.
        for (const auto& resp : igws->second) {
          for (const auto& g : resp.InternetGateways) row.InternetGateways.push_back(g.InternetGatewayId);
        }
      } else {
        row.Icon = templates::kWarningIcon;
        row.Warning = kAutoAssignPublicIPWarning;
      }
      publicRows.push_back(std::move(row));
      continue;
    }
    // Every subnet that is not public is judged by NAT presence, including one routed to an igw
    // but missing from the gateway map.
    auto nats = subnetIDToNATs.find(subnet.SubnetId);
    if (nats != subnetIDToNATs.end()) {
      row.Icon = templates::kGoodIcon;
      row.AvailabilityZone = subnet.AvailabilityZone;
      for (const auto& resp : nats->second) {
        for (const auto& g : resp.NatGateways) row.NATGateways.push_back(g.NatGatewayId);
      }
    } else {
      row.Icon = templates::kWarningIcon;
      row.Warning = kNoNATGatewayWarning;
    }
    privateRows.push_back(std::move(row));
  }
  return {std::move(publicRows), std::move(privateRows)};
}

base::Result<bool> IsSubnetPublic(const Subnet* subnet, const std::vector<model::RouteTable>& routeTables,
                                  const SubnetIDToIGWs* subnetIDToIGWs) {
  // An empty route-table list counts as a missing input, while an empty gateway map just gives
  // false.
  if (subnet == nullptr || routeTables.empty() || subnetIDToIGWs == nullptr) {
    return base::Fail(base::Error::New("one or more inputs to isSubnetPublic is nil"));
  }
  // The cheap lookups run before the route-table scan.
  if (subnetIDToIGWs->find(subnet->SubnetId) == subnetIDToIGWs->end()) return false;
  if (!subnet->MapPublicIpOnLaunch) return false;
  return isSubnetPublicBasedOnRouteTableAssociations(subnet->SubnetId, routeTables);
}

}  // namespace aws

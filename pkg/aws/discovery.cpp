/*
 * Read-only queries through the process-wide client's EKS, IAM and EC2 services.
 * DescribeEKSCluster describes the cluster and lists its node groups. For each group it describes
 * the group, takes the role name from its node role ARN and lists that role's attached policies,
 * collecting per-group errors while keeping the groups that succeed. DescribeEKSNetwork walks from
 * the VPC to its DHCP options, the subnets, the NAT and Internet gateways on their route tables,
 * and the security groups. The WithTimeout variants run these under a deadline and turn any error
 * into a failure, and the route-table helpers page by token.
 */
#include "pkg/aws/discovery.h"

#include "pkg/aws/access_entries.h"
#include "pkg/aws/record_json.h"
#include "pkg/base/fmt.h"

namespace aws {

namespace {

// Splits at every separator and keeps empty fields: "a::b" gives a, empty and b, and an empty
// string gives one empty field; the last field runs to the end because p is npos.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

}  // namespace

base::Json ToJson(const Nodegroup& n) {
  return base::Json{{"Nodegroup", model::ToJson(n.Nodegroup)},
                    {"AttachedRolePolicies", model::ToJson(n.AttachedRolePolicies)}};
}

base::Json ToJson(const std::vector<Nodegroup>& n) { return ArrayJson(n); }

base::Json ToJson(const SubnetIDToIGWs& m) { return MapJson(m); }

base::Json ToJson(const SubnetIDToNATs& m) { return MapJson(m); }

base::Result<EKSClusterDescription> DescribeEKSClusterWithTimeout(const base::Context& ctx,
                                                                  const base::Logger& fileLogger,
                                                                  const std::string& clusterName,
                                                                  base::Duration timeout) {
  auto log = fileLogger.With("cluster-name", clusterName);
  log.Info("Describing EKS cluster");
  // The deadline context serves only this call, and cancel releases it right after, whether or not
  // the call succeeded.
  auto [tctx, cancel] = base::Context::WithTimeout(ctx, timeout);
  auto d = DescribeEKSCluster(tctx, clusterName);
  cancel();
  // Any node-group error fails the whole call, dropping the cluster and the groups that were
  // described. Otherwise Cluster is set, because every early return of DescribeEKSCluster that
  // leaves it unset also sets Err.
  if (d.Err) {
    log.Error("Failed to describe EKS cluster", d.Err);
    return base::Fail(base::Errorf("failed to describe EKS cluster: %w", d.Err));
  }
  log.Info("Fetched EKS cluster and nodegroup successfully");
  log.Debug("EKS cluster and nodegroup details",
            {{"cluster-outputs", ToJson(*d.Cluster)}, {"nodegroup-outputs", ToJson(d.Nodegroups)}});
  return EKSClusterDescription{std::move(*d.Cluster), std::move(d.Nodegroups)};
}

PartialEKSClusterDescription DescribeEKSCluster(const base::Context& ctx, const std::string& clusterName) {
  // Every function here reads the process-wide client, so InitClient must have succeeded first.
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName);
  log.Info("Describing cluster");

  PartialEKSClusterDescription out;
  // A failure here or in the listing returns only the error; Cluster is filled in only once both
  // have succeeded.
  auto cluster = c.EKS->DescribeCluster(ctx, clusterName);
  if (!cluster) {
    log.Error("Failed to describe EKS cluster", cluster.error());
    out.Err = base::Errorf("failed to describe EKS cluster %q: %w", clusterName, cluster.error());
    return out;
  }
  log.Info("Successfully described EKS cluster", {{"cluster", ToJson(*cluster)}});

  auto list = model::ListNodegroups(ctx, *c.EKS, clusterName);
  if (!list) {
    log.Error("failed to list EKS cluster's node groups", list.error());
    out.Err = base::Errorf("failed to list EKS cluster %q's node groups: %w", clusterName, list.error());
    return out;
  }
  log.Info("Successfully listed EKS cluster's node group", {{"list-node-group-output", model::ToJson(*list)}});
  out.Cluster = std::move(*cluster);

  std::vector<base::Error> errs;
  // Each failing step logs, records its error and moves on to the next group, so one bad group
  // does not hide the others; only groups that pass all three steps are added.
  for (const auto& name : list->Nodegroups) {
    auto nlog = log.With("node-group-name", name);
    auto ng = model::DescribeNodegroup(ctx, *c.EKS, clusterName, name);
    if (!ng) {
      nlog.Error("Failed to describe EKS cluster's node group", ng.error());
      errs.push_back(base::Errorf("failed to describe EKS cluster's node group %q: %w", name, ng.error()));
      continue;
    }
    nlog.Info("Successfully described EKS cluster's node group", {{"node-group", model::ToJson(*ng)}});

    // The node role ARN yields the IAM role name, e.g. arn:aws:iam::123456789012:role/NodeRole
    // gives NodeRole.
    const std::string& roleARN = ng->Nodegroup.NodeRole;
    auto roleName = resourceNameFromARN(roleARN);
    if (!roleName) {
      nlog.Error("Failed to extract the role name from ARN", roleName.error(), {{"node-group-arn", roleARN}});
      errs.push_back(base::Errorf("failed to extract the role name from ARN %q: %w", roleARN, roleName.error()));
      continue;
    }
    nlog.Info("Successfully extracted the role name from ARN", {{"node-group-arn", roleARN}, {"role-name", *roleName}});

    auto policies = listAttachedRolePolicies(ctx, *roleName);
    if (!policies) {
      nlog.Error("Failed to list policies attached to the node group's role", policies.error(),
                 {{"role-name", *roleName}});
      errs.push_back(base::Errorf("failed to list attached policies for role %q: %w", *roleName, policies.error()));
      continue;
    }
    nlog.Info("Listed policies attached to role",
              {{"role-name", *roleName}, {"attached-policies", model::ToJson(*policies)}});
    out.Nodegroups.push_back(Nodegroup{std::move(*ng), std::move(*policies)});
  }
  log.Info("Successfully described the cluster and its node groups (details and attached policies)");
  // The collected node-group errors are joined into Err and returned alongside the partial
  // results.
  out.Err = base::Join(errs);
  return out;
}

// Returns just the attached-policy list of the role's answer and logs both outcomes.
base::Result<std::vector<model::AttachedPolicy>> listAttachedRolePolicies(const base::Context& ctx,
                                                                          const std::string& roleName) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("role-name", roleName);
  log.Info("Listing policies attached to role");
  auto out = model::ListAttachedRolePolicies(ctx, *c.IAM, roleName);
  if (!out) {
    log.Error("Failed to list policies attached to role", out.error());
    return base::Fail(base::Errorf("failed to list policies attached to role %q: %w", roleName, out.error()));
  }
  log.Info("Successfully listed policies attached to role", {{"attached-policies", model::ToJson(out->AttachedPolicies)}});
  return std::move(out->AttachedPolicies);
}

// Needs exactly six colon-separated fields and a resource field of exactly two slash-separated
// parts. arn:aws:iam::123456789012:role/NodeRole splits into arn, aws, iam, an empty field, the
// account and role/NodeRole, and the part after the slash is returned. A resource such as
// role/a/NodeRole has three parts and is rejected.
base::Result<std::string> resourceNameFromARN(const std::string& arn) {
  auto parts = split(arn, ':');
  if (parts.size() != 6) {
    return base::Fail(base::Errorf("invalid ARN %q, expected 6 parts, got %d", arn, parts.size()));
  }
  auto resource = split(parts[5], '/');
  if (resource.size() != 2) {
    return base::Fail(base::Errorf("invalid resource %q, expected 2 parts, got %d", parts[5], resource.size()));
  }
  return resource[1];
}

base::Result<EKSNetwork> DescribeEKSNetworkWithTimeout(const base::Context& ctx, const base::Logger& fileLogger,
                                                       const Cluster& eks, base::Duration timeout) {
  auto log = fileLogger.With("cluster", ToJson(eks));
  log.Info("Describing EKS network resources related to cluster");
  auto [tctx, cancel] = base::Context::WithTimeout(ctx, timeout);
  // The network description runs under the deadline context, and cancel follows at once.
  auto net = DescribeEKSNetwork(tctx, eks);
  cancel();
  if (!net) {
    log.Error("Failed to describe EKS network resources", net.error());
    return base::Fail(base::Errorf("failed to describe EKS network resources: %w", net.error()));
  }
  log.Info("Fetched network resources related to EKS cluster successfully");
  log.Debug("Network resources related to EKS cluster", {{"vpcs", model::ToJson(net->Vpcs)},
                                                          {"dhcps", model::ToJson(net->Dhcps)},
                                                          {"subnets", ToJson(net->Subnets)},
                                                          {"subnet-igws", ToJson(net->SubnetIDToIGWs)},
                                                          {"subnet-nats", ToJson(net->SubnetIDToNATs)},
                                                          {"security-groups", model::ToJson(net->SecurityGroups)}});
  return net;
}

base::Result<EKSNetwork> DescribeEKSNetwork(const base::Context& ctx, const Cluster& eks) {
  const Client& c = CurrentClient();
  const base::Logger& log = c.fileLogger;
  log.Info("Describing cluster's network resources", {{"eks", ToJson(eks)}});

  const VpcConfigResponse& vpcConfig = eks.ResourcesVpcConfig;
  // An answer without any VPC configuration leaves nothing to describe.
  if (vpcConfig.VpcId.empty() && vpcConfig.SubnetIds.empty() && vpcConfig.SecurityGroupIds.empty() &&
      vpcConfig.ClusterSecurityGroupId.empty()) {
    return base::Fail(base::Errorf("cluster %q has no VPC configuration", eks.Name));
  }

  EKSNetwork net;
  const std::string& vpcID = vpcConfig.VpcId;
  // Uses the cluster's single VPC ID; an empty answer is an error because the DHCP step reads the
  // first VPC.
  auto vpcs = model::DescribeVpcs(ctx, *c.EC2, {vpcID});
  if (!vpcs) return base::Fail(base::Errorf("failed to describe VPCs with ID %q: %w", vpcID, vpcs.error()));
  if (vpcs->Vpcs.empty()) return base::Fail(base::Errorf("no VPCs found with ID %q", vpcID));
  net.Vpcs = std::move(*vpcs);

  // Only the first VPC's DHCP options set is described.
  const std::string& dhcpID = net.Vpcs.Vpcs.front().DhcpOptionsId;
  auto dhcps = model::DescribeDhcpOptions(ctx, *c.EC2, {dhcpID});
  if (!dhcps) return base::Fail(base::Errorf("failed to describe DHCPs with ID %q: %w", dhcpID, dhcps.error()));
  net.Dhcps = std::move(*dhcps);

  DescribeSubnetsInput subnetsIn;
  subnetsIn.SubnetIds = vpcConfig.SubnetIds;
  auto subnets = c.EC2->DescribeSubnets(ctx, subnetsIn);
  if (!subnets) {
    return base::Fail(base::Errorf("failed to describe subnets with IDs %v: %w", vpcConfig.SubnetIds, subnets.error()));
  }
  net.Subnets = std::move(*subnets);

  // Route-table and gateway failures are collected over all subnets and reported together after
  // the loop, and any one of them fails the whole description.
  std::vector<base::Error> errs;
  for (const auto& subnet : net.Subnets.Subnets) {
    const std::string& subnetID = subnet.SubnetId;
    model::DescribeRouteTablesInput rtIn;
    // Sends one route-table query per subnet, filtered on association.subnet-id with that subnet's
    // ID.
    rtIn.Filters = {Filter{"association.subnet-id", {subnetID}}};
    auto tables = model::DescribeRouteTables(ctx, *c.EC2, rtIn);
    if (!tables) {
      errs.push_back(tables.error());
      continue;
    }
    for (const auto& table : tables->RouteTables) {
      for (const auto& route : table.Routes) {
        // Each route with a NAT gateway ID costs one describe call, and its answer is appended
        // under the subnet, so two routes to one gateway store it twice.
        if (!route.NatGatewayId.empty()) {
          auto nat = model::DescribeNatGateways(ctx, *c.EC2, {route.NatGatewayId});
          if (!nat) {
            errs.push_back(nat.error());
            continue;
          }
          net.SubnetIDToNATs[subnetID].push_back(std::move(*nat));
        }
        // Only gateway IDs beginning with igw- count as Internet gateways; other gateway IDs are
        // not looked up.
        if (route.GatewayId.size() >= 4 && route.GatewayId.rfind("igw-", 0) == 0) {
          auto igw = model::DescribeInternetGateways(ctx, *c.EC2, {route.GatewayId});
          if (!igw) {
            errs.push_back(igw.error());
            continue;
          }
          net.SubnetIDToIGWs[subnetID].push_back(std::move(*igw));
        }
      }
    }
  }
  if (!errs.empty()) {
    return base::Fail(base::Errorf("failed to describe subnets' NAT and Internet gateways: %w", base::Join(errs)));
  }

  // The cluster security group is appended to the configured ones, so a single call describes all
  // of them.
  std::vector<std::string> groupIDs = vpcConfig.SecurityGroupIds;
  groupIDs.push_back(vpcConfig.ClusterSecurityGroupId);
  auto groups = model::DescribeSecurityGroups(ctx, *c.EC2, groupIDs);
  if (!groups) {
    return base::Fail(base::Errorf("failed to describe security groups with IDs %v: %w", groupIDs, groups.error()));
  }
  net.SecurityGroups = std::move(*groups);
  return net;
}

base::Result<model::DescribeRouteTablesOutput> DescribeRouteTablesBasedOnVPCAssociations(
    const base::Context& ctx, const std::vector<std::string>& vpcIDs, const std::string& nextPageToken) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("vpc-ids", vpcIDs).With("next-page-token", nextPageToken);
  log.Info("Describing route tables associated with VPCs");
  model::DescribeRouteTablesInput in;
  // A single vpc-id filter carries every VPC ID as its values, so route tables of any listed VPC
  // match.
  in.Filters = {Filter{"vpc-id", vpcIDs}};
  in.NextToken = nextPageToken;
  auto out = model::DescribeRouteTables(ctx, *c.EC2, in);
  if (!out) {
    log.Error("Failed to describe route tables associated with VPC IDs based on page token", out.error());
    return base::Fail(base::Errorf("failed to describe route tables associated with VPC IDs %v based on page token %q: %w",
                                   vpcIDs, nextPageToken, out.error()));
  }
  log.Info("Successfully described route tables associated with VPCs");
  return out;
}

base::Result<std::vector<model::RouteTable>> DescribeRouteTablesBasedOnVPCAssociationsAllPages(
    const base::Context& ctx, const base::Logger& fileLogger, const std::vector<std::string>& vpcIDs) {
  auto log = fileLogger.With("vpc-ids", vpcIDs);
  log.Info("Listed VPC IDs to filter route tables based on VPC associations");
  std::vector<model::RouteTable> all;
  std::string token;
  // Requests pages until one comes back with an empty NextToken, appending each page's tables in
  // order. A failure on any page discards the pages already fetched.
  for (;;) {
    auto page = DescribeRouteTablesBasedOnVPCAssociations(ctx, vpcIDs, token);
    if (!page) {
      log.Error("Failed to describe route table resources", page.error());
      return base::Fail(base::Errorf("failed to describe route table resources: %w", page.error()));
    }
    log.Info("Describes route table resources successfully", {{"route-tables-output", model::ToJson(*page)}});
    all.insert(all.end(), page->RouteTables.begin(), page->RouteTables.end());
    if (page->NextToken.empty()) {
      log.Info("Breaking as it reached the last page of route tables associated with VPC IDs");
      break;
    }
    log.Info("Continuing as there are more pages of route tables associated with VPC IDs");
    token = page->NextToken;
    log.Info("Token set for fetching next page of route tables", {{"next-token", token}});
  }
  log.Info("Successfully fetched the route tables associated with VPCs");
  log.Debug("Route tables associated with VPCs", {{"route-tables", model::ToJson(all)}});
  return all;
}

// Separates a missing cluster from other failures: a not-found error yields false, any other error
// fails, and success yields true. It logs to the client's log rather than its fileLogger.
base::Result<bool> IsClusterExist(const base::Context& ctx, const std::string& clusterName) {
  const Client& c = CurrentClient();
  auto log = c.log.With("cluster", clusterName);
  auto out = c.EKS->DescribeCluster(ctx, clusterName);
  if (!out) {
    if (IsResourceNotFoundError(out.error())) {
      log.Debug("Cluster not found", out.error());
      return false;
    }
    return base::Fail(base::Errorf("failed to describe cluster %q: %w", clusterName, out.error()));
  }
  log.Debug("Cluster found");
  return true;
}

// Asks for one subnet ID and returns the first subnet of the answer; an empty answer is an error.
base::Result<Subnet> GetSubnet(const base::Context& ctx, const std::string& subnetID) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("subnet-id", subnetID);
  DescribeSubnetsInput in;
  in.SubnetIds = {subnetID};
  auto out = c.EC2->DescribeSubnets(ctx, in);
  if (!out) {
    log.Error("failed to fetch subnet by ID", out.error());
    return base::Fail(base::Errorf("failed to fetch subnet by ID %q: %w", subnetID, out.error()));
  }
  if (out->Subnets.empty()) {
    log.Error("No subnets found based on ID");
    return base::Fail(base::Errorf("no subnets found based on ID %q", subnetID));
  }
  return std::move(out->Subnets.front());
}

}  // namespace aws

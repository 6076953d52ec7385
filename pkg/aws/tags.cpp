/*
 * Wraps EC2, EKS and Auto Scaling calls on the current client for tagging, tag lookup, listing a
 * node group's instances, describing an instance and updating security groups. Each function takes
 * the client from CurrentClient and builds a file logger carrying its identifiers. It logs a
 * failure with the underlying error and returns that error wrapped with the resource's ID or name.
 * Successes are logged at info level, with the full output at debug level.
 */
#include "pkg/aws/tags.h"

#include "pkg/aws/model_eks.h"
#include "pkg/aws/model_iam.h"
#include "pkg/base/fmt.h"

namespace aws {

base::Error AddTagsToResource(const base::Context& ctx, const std::string& resourceID, const std::vector<Tag>& tags) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("resource-id", resourceID).With("tags", ToJson(tags));
  // The tagging call takes a list of IDs; a single ID is passed.
  if (auto err = model::CreateTags(ctx, *c.EC2, {resourceID}, tags)) {
    log.Error("Failed to add tags to resource", err);
    return base::Errorf("failed to add tags to resource with ID %q: %w", resourceID, err);
  }
  // An empty Error means success.
  return {};
}

base::Error RemoveTagsFromResource(const base::Context& ctx, const std::string& resourceID,
                                   const std::vector<Tag>& tags) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("resource-id", resourceID).With("tags", ToJson(tags));
  if (auto err = model::DeleteTags(ctx, *c.EC2, {resourceID}, tags)) {
    log.Error("Failed to delete tags from resource", err);
    return base::Errorf("failed to delete tags from resource with ID %q: %w", resourceID, err);
  }
  return {};
}

base::Result<bool> IsTagFoundInResource(const base::Context& ctx, const std::string& resourceID,
                                        const std::string& tagKey, const std::string& tagValue) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("resource-id", resourceID).With("tag-key", tagKey).With("tag-value", tagValue);
  model::DescribeTagsInput in;
  // The service filters by resource and key; the value is compared here.
  in.Filters = {Filter{"resource-id", {resourceID}}, Filter{"key", {tagKey}}};
  bool first = true;
  // `first` forces one request even though NextToken starts empty; further pages are fetched while
  // a new token comes back.
  while (first || !in.NextToken.empty()) {
    first = false;
    auto page = model::DescribeTags(ctx, *c.EC2, in);
    if (!page) {
      log.Error("Failed to fetch tags", page.error());
      return base::Fail(base::Errorf("failed to fetch tags: %w", page.error()));
    }
    for (const auto& t : page->Tags) {
      // The first matching value ends the search without fetching the remaining pages.
      if (t.Value == tagValue) return true;
    }
    // A service that hands back the same token again would page forever.
    in.NextToken = page->NextToken == in.NextToken ? std::string() : page->NextToken;
  }
  return false;
}

base::Result<std::vector<std::string>> GetEC2InstanceIDsInNodeGroup(const base::Context& ctx,
                                                                    const std::string& clusterName,
                                                                    const std::string& nodeGroupName) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName).With("nodegroup-name", nodeGroupName);
  auto ng = model::DescribeNodegroup(ctx, *c.EKS, clusterName, nodeGroupName);
  if (!ng) {
    log.Error("Failed to describe node group", ng.error());
    return base::Fail(
        base::Errorf("failed to describe cluster %q's node group %q: %w", clusterName, nodeGroupName, ng.error()));
  }
  log.Info("Successfully described node group");
  log.Debug("Describe node group's output", {{"output", model::ToJson(*ng)}});

  // Only the groups named in the node group's resources are described; having none is an error,
  // not an empty list.
  const auto& groups = ng->Nodegroup.Resources.AutoScalingGroups;
  if (groups.empty()) {
    return base::Fail(
        base::Errorf("missing autoscaling groups with cluster %q's node group %q", clusterName, nodeGroupName));
  }
  std::vector<std::string> ids;
  for (const auto& g : groups) {
    auto glog = log.With("auto-scaling-group-name", g.Name);
    // One call per group; the first failure discards the IDs gathered so far.
    auto out = model::DescribeAutoScalingGroups(ctx, *c.ASG, {g.Name});
    if (!out) {
      glog.Error("Failed to describe autoscaling group", out.error());
      return base::Fail(base::Errorf("failed to describe autoscaling group %q: %w", g.Name, out.error()));
    }
    glog.Info("Successfully described autoscaling group");
    glog.Debug("DescribeAutoScalingGroups's output", {{"output", model::ToJson(*out)}});
    for (const auto& asg : out->AutoScalingGroups) {
      // IDs are joined in group order, and an ID found in several groups is kept each time.
      for (const auto& i : asg.Instances) ids.push_back(i.InstanceId);
    }
  }
  log.Info("Successfully listed EC2 instances in the nodegroup", {{"ec2-instance-ids", ids}});
  return ids;
}

base::Result<model::DescribeInstancesOutput> DescribeEC2Instance(const base::Context& ctx, const base::Logger&,
                                                                 const std::string& instanceID) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("ec2-instance-id", instanceID);
  // Described by a one-element ID list; the whole output is returned, not just the instance.
  auto out = model::DescribeInstances(ctx, *c.EC2, {instanceID});
  if (!out) {
    log.Error("Failed to describe EC2 instance", out.error());
    return base::Fail(base::Errorf("failed to describe EC2 instance with ID %q: %w", instanceID, out.error()));
  }
  log.Info("Successfully fetched EC2 instance");
  log.Debug("DescribeInstances's output", {{"describe-instances-output", model::ToJson(*out)}});
  return out;
}

base::Error UpdateSecurityGroupsListInNetworkInterface(const base::Context& ctx, const std::string& networkInterfaceID,
                                                       const std::vector<std::string>& securityGroupIDs) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("network-interface-id", networkInterfaceID)
                 .With("updated-security-group-ids", securityGroupIDs);
  // The given IDs are sent as the interface's group list; the output is used only for logging.
  auto out = model::ModifyNetworkInterfaceAttribute(ctx, *c.EC2, networkInterfaceID, securityGroupIDs);
  if (!out) {
    log.Error("Failed to modify security group(s) list in network interface", out.error());
    return base::Errorf("failed to modify security group(s) list in network interface %q: %w", networkInterfaceID,
                        out.error());
  }
  log.Info("Successfully modified security group(s) list in network interface");
  log.Debug("ModifyNetworkInterfaceAttribute's output",
            {{"modify-network-interface-attribute-output", model::ToJson(*out)}});
  return {};
}

}  // namespace aws

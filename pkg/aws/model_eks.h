// The EKS requests and answers of the node-group and access-entry
// operations, on the layer's REST-JSON machinery; records keep the
// service's member names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/aws/eks.h"

namespace aws::model {

// Filled positionally from the reply's nodegroups and nextToken, so member order matters.
// Nodegroups holds names only, not full descriptions.
struct ListNodegroupsOutput {
  std::vector<std::string> Nodegroups;
  std::string NextToken;
};

struct AutoScalingGroup {
  std::string Name;
};
struct NodegroupResources {
  std::vector<AutoScalingGroup> AutoScalingGroups;
  std::string RemoteAccessSecurityGroup;
};
// Filled positionally in min, max, desired order. Each value is 0 when the reply lacks it or sends
// a non-integer.
struct NodegroupScalingConfig {
  int MinSize = 0;
  int MaxSize = 0;
  int DesiredSize = 0;
};
// Built positionally from code, message and resourceIds, so this member order must be kept.
struct Issue {
  std::string Code;
  std::string Message;
  std::vector<std::string> ResourceIds;
};
struct NodegroupHealth {
  std::vector<Issue> Issues;
};
// Full node group description. nodegroupFrom fills it by name from the reply, and ToJson writes it
// back under the member names.
struct Nodegroup {
  std::string NodegroupName;
  std::string NodegroupArn;
  std::string ClusterName;
  std::string Version;
  std::string ReleaseVersion;
  // CreatedAt and ModifiedAt hold what JTime produces from the reply, as strings.
  std::string CreatedAt;
  std::string ModifiedAt;
  std::string Status;
  std::string CapacityType;
  NodegroupScalingConfig ScalingConfig;
  std::vector<std::string> InstanceTypes;
  std::vector<std::string> Subnets;
  std::string AmiType;
  std::string NodeRole;
  std::map<std::string, std::string> Labels;
  NodegroupResources Resources;
  // 0 when the reply has no integer diskSize.
  int DiskSize = 0;
  NodegroupHealth Health;
  std::map<std::string, std::string> Tags;
};
struct DescribeNodegroupOutput {
  model::Nodegroup Nodegroup;
};

struct AccessScope {
  std::string Type;  // "cluster" or "namespace"
  // Sent in the associate request only when non-empty, but ToJson always writes it.
  std::vector<std::string> Namespaces;
};
// Initialized positionally by entryFrom. Reordering these members, most of them strings, would put
// values in the wrong fields without any compile error.
struct AccessEntry {
  std::string ClusterName;
  std::string PrincipalArn;
  std::vector<std::string> KubernetesGroups;
  std::string AccessEntryArn;
  std::string CreatedAt;
  std::string ModifiedAt;
  std::map<std::string, std::string> Tags;
  std::string Username;
  std::string Type;
};
// Positional like ListNodegroupsOutput. NextToken is what to pass back to ListAccessEntries for
// the next page.
struct ListAccessEntriesOutput {
  std::vector<std::string> AccessEntries;
  std::string NextToken;
};
struct CreateAccessEntryOutput {
  model::AccessEntry AccessEntry;
};
// Carries no data; only whether the delete succeeded matters.
struct DeleteAccessEntryOutput {};
// Built positionally by policyFrom in this member order.
struct AssociatedAccessPolicy {
  std::string PolicyArn;
  model::AccessScope AccessScope;
  std::string AssociatedAt;
  std::string ModifiedAt;
};
// Built positionally: the policies vector is default-constructed in the last position and filled
// afterwards.
struct ListAssociatedAccessPoliciesOutput {
  std::string ClusterName;
  std::string PrincipalArn;
  std::string NextToken;
  std::vector<model::AssociatedAccessPolicy> AssociatedAccessPolicies;
};
// The cluster and principal are filled from the reply.
struct AssociateAccessPolicyOutput {
  std::string ClusterName;
  std::string PrincipalArn;
  model::AssociatedAccessPolicy AssociatedAccessPolicy;
};
// Carries no data, like DeleteAccessEntryOutput.
struct DisassociateAccessPolicyOutput {};

base::Json ToJson(const ListNodegroupsOutput& o);
base::Json ToJson(const Nodegroup& n);
base::Json ToJson(const DescribeNodegroupOutput& o);
base::Json ToJson(const AccessScope& s);
base::Json ToJson(const ListAccessEntriesOutput& o);
base::Json ToJson(const CreateAccessEntryOutput& o);
base::Json ToJson(const DeleteAccessEntryOutput& o);
base::Json ToJson(const AssociatedAccessPolicy& p);
base::Json ToJson(const std::vector<AssociatedAccessPolicy>& p);
base::Json ToJson(const ListAssociatedAccessPoliciesOutput& o);
base::Json ToJson(const AssociateAccessPolicyOutput& o);
base::Json ToJson(const DisassociateAccessPolicyOutput& o);

base::Result<ListNodegroupsOutput> ListNodegroups(const base::Context& ctx, const EKSClient& c,
                                                  const std::string& clusterName);
base::Result<DescribeNodegroupOutput> DescribeNodegroup(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& nodegroupName);
// An empty nextToken requests the first page.
base::Result<ListAccessEntriesOutput> ListAccessEntries(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName, const std::string& nextToken);
base::Result<CreateAccessEntryOutput> CreateAccessEntry(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& principalArn);
base::Result<DeleteAccessEntryOutput> DeleteAccessEntry(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& principalArn);
base::Result<ListAssociatedAccessPoliciesOutput> ListAssociatedAccessPolicies(const base::Context& ctx,
                                                                              const EKSClient& c,
                                                                              const std::string& clusterName,
                                                                              const std::string& principalArn,
                                                                              const std::string& nextToken);
// accessScope.Namespaces is sent only when non-empty.
base::Result<AssociateAccessPolicyOutput> AssociateAccessPolicy(const base::Context& ctx, const EKSClient& c,
                                                                const std::string& clusterName,
                                                                const std::string& principalArn,
                                                                const std::string& policyArn,
                                                                const AccessScope& accessScope);
base::Result<DisassociateAccessPolicyOutput> DisassociateAccessPolicy(const base::Context& ctx, const EKSClient& c,
                                                                      const std::string& clusterName,
                                                                      const std::string& principalArn,
                                                                      const std::string& policyArn);

}  // namespace aws::model

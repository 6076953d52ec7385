// The IAM and Auto Scaling requests and answers of the role, instance-profile,
// OIDC-provider and node-group-instance operations, on the layer's query
// machinery; records keep the service's member names.
#pragma once

#include <string>
#include <vector>

#include "pkg/aws/autoscaling.h"
#include "pkg/aws/iam.h"
#include "pkg/aws/query.h"

namespace aws::model {

// Built positionally from PolicyName and then PolicyArn.
struct AttachedPolicy {
  std::string PolicyName;
  std::string PolicyArn;
};
// One page of attached policies. IsTruncated and Marker are copied from the reply for the caller
// to use.
struct ListAttachedRolePoliciesOutput {
  std::vector<AttachedPolicy> AttachedPolicies;
  bool IsTruncated = false;
  std::string Marker;
};

struct Role {
  std::string Path;
  std::string RoleName;
  std::string RoleId;
  std::string Arn;
  std::string CreateDate;
  // Holds the trust policy already percent-decoded by roleFrom.
  std::string AssumeRolePolicyDocument;
  std::string Description;
  // 0 when the reply omits MaxSessionDuration or it is not numeric.
  int MaxSessionDuration = 0;
};
struct GetRoleOutput {
  model::Role Role;
};

struct InstanceProfile {
  std::string Path;
  std::string InstanceProfileName;
  std::string InstanceProfileId;
  std::string Arn;
  std::string CreateDate;
  // Each role is parsed exactly as in GetRole.
  std::vector<model::Role> Roles;
};
struct GetInstanceProfileOutput {
  model::InstanceProfile InstanceProfile;
};

// Filled positionally, so the member order must stay Url, ClientIDList, ThumbprintList,
// CreateDate.
struct GetOpenIDConnectProviderOutput {
  std::string Url;
  std::vector<std::string> ClientIDList;
  std::vector<std::string> ThumbprintList;
  std::string CreateDate;
};
// Each list is sent as a query list parameter. The OIDC helper sets only the STS audience as
// client ID and leaves the thumbprints empty.
struct CreateOpenIDConnectProviderInput {
  std::string Url;
  std::vector<std::string> ClientIDList;
  std::vector<std::string> ThumbprintList;
};
struct CreateOpenIDConnectProviderOutput {
  std::string OpenIDConnectProviderArn;
};
struct DeleteOpenIDConnectProviderOutput {};

// Built positionally from each Instances entry in this member order.
struct ASGInstance {
  std::string InstanceId;
  std::string InstanceType;
  std::string AvailabilityZone;
  std::string LifecycleState;
  std::string HealthStatus;
};
// Each size is 0 when the reply omits it.
struct ASGGroup {
  std::string AutoScalingGroupName;
  std::string AutoScalingGroupARN;
  int MinSize = 0;
  int MaxSize = 0;
  int DesiredCapacity = 0;
  std::vector<ASGInstance> Instances;
};
struct DescribeAutoScalingGroupsOutput {
  std::vector<ASGGroup> AutoScalingGroups;
  std::string NextToken;
};

base::Json ToJson(const AttachedPolicy& p);
base::Json ToJson(const std::vector<AttachedPolicy>& p);
base::Json ToJson(const Role& r);
base::Json ToJson(const GetRoleOutput& o);
base::Json ToJson(const GetInstanceProfileOutput& o);
base::Json ToJson(const GetOpenIDConnectProviderOutput& o);
base::Json ToJson(const CreateOpenIDConnectProviderOutput& o);
base::Json ToJson(const DeleteOpenIDConnectProviderOutput& o);
base::Json ToJson(const DescribeAutoScalingGroupsOutput& o);

base::Result<ListAttachedRolePoliciesOutput> ListAttachedRolePolicies(const base::Context& ctx, const IAMClient& c,
                                                                      const std::string& roleName);
base::Result<GetRoleOutput> GetRole(const base::Context& ctx, const IAMClient& c, const std::string& roleName);
base::Result<GetInstanceProfileOutput> GetInstanceProfile(const base::Context& ctx, const IAMClient& c,
                                                          const std::string& instanceProfileName);
base::Result<GetOpenIDConnectProviderOutput> GetOpenIDConnectProvider(const base::Context& ctx, const IAMClient& c,
                                                                      const std::string& arn);
base::Result<CreateOpenIDConnectProviderOutput> CreateOpenIDConnectProvider(
    const base::Context& ctx, const IAMClient& c, const CreateOpenIDConnectProviderInput& in);
base::Result<DeleteOpenIDConnectProviderOutput> DeleteOpenIDConnectProvider(const base::Context& ctx,
                                                                            const IAMClient& c,
                                                                            const std::string& arn);
// Sent to the Auto Scaling service through its own client, not IAM. The names select the groups to
// describe.
base::Result<DescribeAutoScalingGroupsOutput> DescribeAutoScalingGroups(const base::Context& ctx,
                                                                        const AutoScalingClient& c,
                                                                        const std::vector<std::string>& names);

}  // namespace aws::model

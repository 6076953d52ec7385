/*
 * Maps the EKS node-group and access-entry operations onto REST-JSON calls and turns the replies
 * into the model records. Each operation builds a path under /clusters/<name> with clusterPath or
 * entryPath and sends it with RestJSONCall. On failure it hands the call's error back through
 * base::Fail; otherwise the from-helpers in the anonymous namespace convert the camelCase reply.
 * The ToJson overloads work the other way, writing records with PascalCase keys equal to the
 * member names. The integer and array reads done here skip a missing or mistyped member instead of
 * failing the call.
 */
#include "pkg/aws/model_eks.h"

namespace aws::model {

namespace {

// Reads an integer member and gives 0 when j is not an object, the key is absent, or the value is
// not an integer. For example {"diskSize": 20} gives 20, while {"diskSize": "20"} or {"diskSize":
// 20.5} gives 0. The object check lets callers pass a sub-object straight from JObj without
// testing it first.
int jInt(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// Root of every request path in this code. The name is encoded as one segment, so "dev" gives
// "/clusters/dev".
std::string clusterPath(const std::string& clusterName) { return "/clusters/" + PathSegment(clusterName); }

// Path of a single access entry, used by the delete and access-policy calls. For cluster "dev" it
// is "/clusters/dev/access-entries/" followed by the encoded ARN.
std::string entryPath(const std::string& clusterName, const std::string& principalArn) {
  // The ARN travels as one path segment, its ":" and "/" percent-encoded.
  return clusterPath(clusterName) + "/access-entries/" + PathSegment(principalArn);
}

// Builds the scope positionally, so the order (type, then namespaces) must match the AccessScope
// member order.
AccessScope scopeFrom(const nlohmann::json& j) { return AccessScope{JStr(j, "type"), JStrings(j, "namespaces")}; }

// Used for each element of a list reply and for the single policy in an associate reply. The scope
// is read from the nested accessScope object, and the four values follow AssociatedAccessPolicy's
// member order.
AssociatedAccessPolicy policyFrom(const nlohmann::json& j) {
  return AssociatedAccessPolicy{JStr(j, "policyArn"), scopeFrom(JObj(j, "accessScope")), JTime(j, "associatedAt"),
                                JTime(j, "modifiedAt")};
}

// Copies the nodegroup object member by member into a default-constructed Nodegroup, so the order
// of assignments does not matter here, unlike the positional builders in this file.
Nodegroup nodegroupFrom(const nlohmann::json& j) {
  Nodegroup n;
  n.NodegroupName = JStr(j, "nodegroupName");
  n.NodegroupArn = JStr(j, "nodegroupArn");
  n.ClusterName = JStr(j, "clusterName");
  n.Version = JStr(j, "version");
  n.ReleaseVersion = JStr(j, "releaseVersion");
  n.CreatedAt = JTime(j, "createdAt");
  n.ModifiedAt = JTime(j, "modifiedAt");
  n.Status = JStr(j, "status");
  n.CapacityType = JStr(j, "capacityType");
  // All three sizes go through jInt, so a missing or non-object scalingConfig yields 0, 0, 0.
  const auto& sc = JObj(j, "scalingConfig");
  n.ScalingConfig = {jInt(sc, "minSize"), jInt(sc, "maxSize"), jInt(sc, "desiredSize")};
  n.InstanceTypes = JStrings(j, "instanceTypes");
  n.Subnets = JStrings(j, "subnets");
  n.AmiType = JStr(j, "amiType");
  n.NodeRole = JStr(j, "nodeRole");
  n.Labels = JStringMap(j, "labels");
  const auto& res = JObj(j, "resources");
  // nlohmann's find reaches end when the value is not an object or lacks the key, and the is_array
  // check skips any other shape, so AutoScalingGroups stays empty instead of failing. Only each
  // group's name is kept.
  if (auto it = res.find("autoScalingGroups"); it != res.end() && it->is_array()) {
    for (const auto& g : *it) n.Resources.AutoScalingGroups.push_back({JStr(g, "name")});
  }
  n.Resources.RemoteAccessSecurityGroup = JStr(res, "remoteAccessSecurityGroup");
  // Read with jInt, so a missing or non-integer diskSize gives 0.
  n.DiskSize = jInt(j, "diskSize");
  const auto& health = JObj(j, "health");
  // Same guarded walk as for the auto scaling groups. Each issue keeps code, message and
  // resourceIds in the Issue member order.
  if (auto it = health.find("issues"); it != health.end() && it->is_array()) {
    for (const auto& i : *it) n.Health.Issues.push_back({JStr(i, "code"), JStr(i, "message"), JStrings(i, "resourceIds")});
  }
  n.Tags = JStringMap(j, "tags");
  return n;
}

// Aggregate initialization is positional: the nine values must stay in AccessEntry's member order.
// Most of them are strings, so a swap would still compile and would silently put values in the
// wrong fields.
AccessEntry entryFrom(const nlohmann::json& j) {
  return AccessEntry{JStr(j, "clusterName"),   JStr(j, "principalArn"), JStrings(j, "kubernetesGroups"),
                     JStr(j, "accessEntryArn"), JTime(j, "createdAt"),   JTime(j, "modifiedAt"),
                     JStringMap(j, "tags"),     JStr(j, "username"),     JStr(j, "type")};
}

}  // namespace

// The node group names pass through as a JSON string array, and NextToken is written even when
// empty.
base::Json ToJson(const ListNodegroupsOutput& o) {
  return base::Json{{"Nodegroups", o.Nodegroups}, {"NextToken", o.NextToken}};
}

// Writes every Nodegroup member under its own name, with nested objects for ScalingConfig,
// Resources and Health. The groups and issues go through ArrayJson with explicit lambdas, and the
// label and tag maps go through StringMapJson.
base::Json ToJson(const Nodegroup& n) {
  base::Json asgs =
      ArrayJson(n.Resources.AutoScalingGroups, [](const AutoScalingGroup& g) { return base::Json{{"Name", g.Name}}; });
  base::Json issues = ArrayJson(n.Health.Issues, [](const Issue& i) {
    return base::Json{{"Code", i.Code}, {"Message", i.Message}, {"ResourceIds", i.ResourceIds}};
  });
  return base::Json{
      {"NodegroupName", n.NodegroupName},
      {"NodegroupArn", n.NodegroupArn},
      {"ClusterName", n.ClusterName},
      {"Version", n.Version},
      {"ReleaseVersion", n.ReleaseVersion},
      {"CreatedAt", n.CreatedAt},
      {"ModifiedAt", n.ModifiedAt},
      {"Status", n.Status},
      {"CapacityType", n.CapacityType},
      {"ScalingConfig",
       {{"MinSize", n.ScalingConfig.MinSize}, {"MaxSize", n.ScalingConfig.MaxSize}, {"DesiredSize", n.ScalingConfig.DesiredSize}}},
      {"InstanceTypes", n.InstanceTypes},
      {"Subnets", n.Subnets},
      {"AmiType", n.AmiType},
      {"NodeRole", n.NodeRole},
      {"Labels", StringMapJson(n.Labels)},
      {"Resources", {{"AutoScalingGroups", asgs}, {"RemoteAccessSecurityGroup", n.Resources.RemoteAccessSecurityGroup}}},
      {"DiskSize", n.DiskSize},
      {"Health", {{"Issues", issues}}},
      {"Tags", StringMapJson(n.Tags)}};
}

base::Json ToJson(const DescribeNodegroupOutput& o) { return base::Json{{"Nodegroup", ToJson(o.Nodegroup)}}; }

// Namespaces is always written, as an empty array when the scope has none. This differs from the
// request body built in AssociateAccessPolicy, which leaves it out.
base::Json ToJson(const AccessScope& s) { return base::Json{{"Type", s.Type}, {"Namespaces", s.Namespaces}}; }

base::Json ToJson(const ListAccessEntriesOutput& o) {
  return base::Json{{"AccessEntries", o.AccessEntries}, {"NextToken", o.NextToken}};
}

// Writes the access entry inline rather than through a separate AccessEntry overload, using keys
// that match the record members.
base::Json ToJson(const CreateAccessEntryOutput& o) {
  const auto& e = o.AccessEntry;
  return base::Json{{"AccessEntry",
                     {{"ClusterName", e.ClusterName},
                      {"PrincipalArn", e.PrincipalArn},
                      {"KubernetesGroups", e.KubernetesGroups},
                      {"AccessEntryArn", e.AccessEntryArn},
                      {"CreatedAt", e.CreatedAt},
                      {"ModifiedAt", e.ModifiedAt},
                      {"Tags", StringMapJson(e.Tags)},
                      {"Username", e.Username},
                      {"Type", e.Type}}}};
}

// The delete reply carries no data, so the result is an empty JSON object rather than null.
base::Json ToJson(const DeleteAccessEntryOutput&) { return base::Json::object(); }

base::Json ToJson(const AssociatedAccessPolicy& p) {
  return base::Json{{"PolicyArn", p.PolicyArn},
                    {"AccessScope", ToJson(p.AccessScope)},
                    {"AssociatedAt", p.AssociatedAt},
                    {"ModifiedAt", p.ModifiedAt}};
}

// Renders the policies list for the ListAssociatedAccessPoliciesOutput overload below.
base::Json ToJson(const std::vector<AssociatedAccessPolicy>& p) { return ArrayJson(p); }

base::Json ToJson(const ListAssociatedAccessPoliciesOutput& o) {
  return base::Json{{"ClusterName", o.ClusterName},
                    {"PrincipalArn", o.PrincipalArn},
                    {"NextToken", o.NextToken},
                    {"AssociatedAccessPolicies", ToJson(o.AssociatedAccessPolicies)}};
}

base::Json ToJson(const AssociateAccessPolicyOutput& o) {
  return base::Json{{"ClusterName", o.ClusterName},
                    {"PrincipalArn", o.PrincipalArn},
                    {"AssociatedAccessPolicy", ToJson(o.AssociatedAccessPolicy)}};
}

// Same empty-object result as DeleteAccessEntryOutput.
base::Json ToJson(const DisassociateAccessPolicyOutput&) { return base::Json::object(); }

// Sends no page token, so the service answers from the start of the list. The reply's nextToken is
// copied into the result unchanged.
base::Result<ListNodegroupsOutput> ListNodegroups(const base::Context& ctx, const EKSClient& c,
                                                  const std::string& clusterName) {
  auto j = RestJSONCall(ctx, c.Service(), "ListNodegroups", "GET", clusterPath(clusterName) + "/node-groups");
  if (!j) return base::Fail(j.error());
  return ListNodegroupsOutput{JStrings(*j, "nodegroups"), JStr(*j, "nextToken")};
}

base::Result<DescribeNodegroupOutput> DescribeNodegroup(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& nodegroupName) {
  // The node group name gets its own encoded segment after the cluster path, for example
  // "/clusters/dev/node-groups/ng1".
  auto j = RestJSONCall(ctx, c.Service(), "DescribeNodegroup", "GET",
                        clusterPath(clusterName) + "/node-groups/" + PathSegment(nodegroupName));
  if (!j) return base::Fail(j.error());
  // Only the reply's nodegroup member is converted; any other top-level members are ignored.
  return DescribeNodegroupOutput{nodegroupFrom(JObj(*j, "nodegroup"))};
}

base::Result<ListAccessEntriesOutput> ListAccessEntries(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName, const std::string& nextToken) {
  QueryParams q;
  // An empty token adds no query parameter, which asks for the first page. Passing back a previous
  // NextToken fetches the page after it.
  if (!nextToken.empty()) q.emplace_back("nextToken", nextToken);
  auto j = RestJSONCall(ctx, c.Service(), "ListAccessEntries", "GET", clusterPath(clusterName) + "/access-entries", q);
  if (!j) return base::Fail(j.error());
  return ListAccessEntriesOutput{JStrings(*j, "accessEntries"), JStr(*j, "nextToken")};
}

base::Result<CreateAccessEntryOutput> CreateAccessEntry(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& principalArn) {
  // The body carries only principalArn. No groups, username, type or tags are sent.
  nlohmann::json body{{"principalArn", principalArn}};
  // {} is the empty query list, and the body follows as the last argument.
  auto j = RestJSONCall(ctx, c.Service(), "CreateAccessEntry", "POST", clusterPath(clusterName) + "/access-entries",
                        {}, body);
  if (!j) return base::Fail(j.error());
  return CreateAccessEntryOutput{entryFrom(JObj(*j, "accessEntry"))};
}

base::Result<DeleteAccessEntryOutput> DeleteAccessEntry(const base::Context& ctx, const EKSClient& c,
                                                        const std::string& clusterName,
                                                        const std::string& principalArn) {
  // The reply body is not read; success is signalled only by the absence of an error.
  auto j = RestJSONCall(ctx, c.Service(), "DeleteAccessEntry", "DELETE", entryPath(clusterName, principalArn));
  if (!j) return base::Fail(j.error());
  return DeleteAccessEntryOutput{};
}

base::Result<ListAssociatedAccessPoliciesOutput> ListAssociatedAccessPolicies(const base::Context& ctx,
                                                                              const EKSClient& c,
                                                                              const std::string& clusterName,
                                                                              const std::string& principalArn,
                                                                              const std::string& nextToken) {
  // Token handling matches ListAccessEntries, but the request goes under the entry's own path.
  QueryParams q;
  if (!nextToken.empty()) q.emplace_back("nextToken", nextToken);
  auto j = RestJSONCall(ctx, c.Service(), "ListAssociatedAccessPolicies", "GET",
                        entryPath(clusterName, principalArn) + "/access-policies", q);
  if (!j) return base::Fail(j.error());
  // The policy list sits in the last aggregate position, starts empty here and is filled by the
  // loop below.
  ListAssociatedAccessPoliciesOutput out{JStr(*j, "clusterName"), JStr(*j, "principalArn"), JStr(*j, "nextToken"), {}};
  // A missing or non-array associatedAccessPolicies member leaves the list empty instead of
  // failing.
  if (auto it = j->find("associatedAccessPolicies"); it != j->end() && it->is_array()) {
    for (const auto& p : *it) out.AssociatedAccessPolicies.push_back(policyFrom(p));
  }
  return out;
}

base::Result<AssociateAccessPolicyOutput> AssociateAccessPolicy(const base::Context& ctx, const EKSClient& c,
                                                                const std::string& clusterName,
                                                                const std::string& principalArn,
                                                                const std::string& policyArn,
                                                                const AccessScope& accessScope) {
  // The scope always carries type, and namespaces is added only when non-empty. So {"cluster", {}}
  // sends {"type":"cluster"}, and {"namespace", {"a"}} sends
  // {"type":"namespace","namespaces":["a"]}.
  nlohmann::json scope{{"type", accessScope.Type}};
  if (!accessScope.Namespaces.empty()) scope["namespaces"] = accessScope.Namespaces;
  nlohmann::json body{{"policyArn", policyArn}, {"accessScope", scope}};
  auto j = RestJSONCall(ctx, c.Service(), "AssociateAccessPolicy", "POST",
                        entryPath(clusterName, principalArn) + "/access-policies", {}, body);
  if (!j) return base::Fail(j.error());
  // The cluster and principal are taken from the reply, not from the arguments.
  return AssociateAccessPolicyOutput{JStr(*j, "clusterName"), JStr(*j, "principalArn"),
                                     policyFrom(JObj(*j, "associatedAccessPolicy"))};
}

base::Result<DisassociateAccessPolicyOutput> DisassociateAccessPolicy(const base::Context& ctx, const EKSClient& c,
                                                                      const std::string& clusterName,
                                                                      const std::string& principalArn,
                                                                      const std::string& policyArn) {
  // The principal ARN and the policy ARN are each encoded as a single segment, giving the entry
  // path, then "/access-policies/", then the encoded policy ARN.
  auto j = RestJSONCall(ctx, c.Service(), "DisassociateAccessPolicy", "DELETE",
                        entryPath(clusterName, principalArn) + "/access-policies/" + PathSegment(policyArn));
  if (!j) return base::Fail(j.error());
  return DisassociateAccessPolicyOutput{};
}

}  // namespace aws::model

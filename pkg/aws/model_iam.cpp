/*
 * Runs the IAM role, instance-profile and OIDC-provider calls, plus an Auto Scaling group lookup,
 * over the query protocol with XML replies. Most operations fill a QueryInput and send it through
 * call, which keeps the parsed document in the caller's XMLDoc and returns the <Action>Result
 * element. The operation then reads child elements into the model records. pugixml's child and
 * as_int give null nodes and 0 for missing elements, so an unexpected reply shape leaves empty
 * fields rather than raising an error. The ToJson overloads write the records with keys equal to
 * their member names.
 */
#include "pkg/aws/model_iam.h"

#include "pkg/aws/record_json.h"
#include "pkg/aws/url.h"

namespace aws::model {

namespace {

// Returns a pugixml node that points into the document held by keep, so keep must outlive every
// use of that node. The node is found through <action>Response and then <action>Result, for
// example GetRoleResponse/GetRoleResult for "GetRole". If either element is missing, the result is
// a null node, not a failure.
base::Result<pugi::xml_node> call(const base::Context& ctx, const ServiceClient& svc, const std::string& action,
                                  const QueryInput& q, XMLDoc& keep) {
  auto doc = QueryCall(ctx, svc, action, q);
  if (!doc) return base::Fail(doc.error());
  keep = *doc;
  return keep->child((action + "Response").c_str()).child((action + "Result").c_str());
}

// Shared by GetRole and the role list of GetInstanceProfile, so both decode the trust document the
// same way.
Role roleFrom(const pugi::xml_node& n) {
  Role r;
  r.Path = XText(n, "Path");
  r.RoleName = XText(n, "RoleName");
  r.RoleId = XText(n, "RoleId");
  r.Arn = XText(n, "Arn");
  r.CreateDate = XText(n, "CreateDate");
  // IAM sends the trust policy URL-encoded.
  r.AssumeRolePolicyDocument = PercentDecode(XText(n, "AssumeRolePolicyDocument"));
  r.Description = XText(n, "Description");
  // as_int gives 0 when the element is missing or not numeric.
  r.MaxSessionDuration = n.child("MaxSessionDuration").text().as_int();
  return r;
}

}  // namespace

base::Json ToJson(const AttachedPolicy& p) { return base::Json{{"PolicyName", p.PolicyName}, {"PolicyArn", p.PolicyArn}}; }

base::Json ToJson(const std::vector<AttachedPolicy>& p) { return ArrayJson(p); }

base::Json ToJson(const Role& r) {
  return base::Json{{"Path", r.Path},
                    {"RoleName", r.RoleName},
                    {"RoleId", r.RoleId},
                    {"Arn", r.Arn},
                    {"CreateDate", r.CreateDate},
                    {"AssumeRolePolicyDocument", r.AssumeRolePolicyDocument},
                    {"Description", r.Description},
                    {"MaxSessionDuration", r.MaxSessionDuration}};
}

base::Json ToJson(const GetRoleOutput& o) { return base::Json{{"Role", ToJson(o.Role)}}; }

// The instance profile is written inline, and its Roles go through ArrayJson.
base::Json ToJson(const GetInstanceProfileOutput& o) {
  const auto& p = o.InstanceProfile;
  return base::Json{{"InstanceProfile",
                     {{"Path", p.Path},
                      {"InstanceProfileName", p.InstanceProfileName},
                      {"InstanceProfileId", p.InstanceProfileId},
                      {"Arn", p.Arn},
                      {"CreateDate", p.CreateDate},
                      {"Roles", ArrayJson(p.Roles)}}}};
}

base::Json ToJson(const GetOpenIDConnectProviderOutput& o) {
  return base::Json{{"Url", o.Url},
                    {"ClientIDList", o.ClientIDList},
                    {"ThumbprintList", o.ThumbprintList},
                    {"CreateDate", o.CreateDate}};
}

base::Json ToJson(const CreateOpenIDConnectProviderOutput& o) {
  return base::Json{{"OpenIDConnectProviderArn", o.OpenIDConnectProviderArn}};
}

// Empty object, because the delete reply's contents are never kept.
base::Json ToJson(const DeleteOpenIDConnectProviderOutput&) { return base::Json::object(); }

// Built by hand starting from Json::array(), so an output with no groups, or a group with no
// instances, renders as [] rather than null.
base::Json ToJson(const DescribeAutoScalingGroupsOutput& o) {
  base::Json groups = base::Json::array();
  for (const auto& g : o.AutoScalingGroups) {
    base::Json inst = base::Json::array();
    for (const auto& i : g.Instances) {
      inst.push_back({{"InstanceId", i.InstanceId},
                      {"InstanceType", i.InstanceType},
                      {"AvailabilityZone", i.AvailabilityZone},
                      {"LifecycleState", i.LifecycleState},
                      {"HealthStatus", i.HealthStatus}});
    }
    groups.push_back({{"AutoScalingGroupName", g.AutoScalingGroupName},
                      {"AutoScalingGroupARN", g.AutoScalingGroupARN},
                      {"MinSize", g.MinSize},
                      {"MaxSize", g.MaxSize},
                      {"DesiredCapacity", g.DesiredCapacity},
                      {"Instances", inst}});
  }
  return base::Json{{"AutoScalingGroups", groups}, {"NextToken", o.NextToken}};
}

// Reads one page: no Marker is sent, and the reply's IsTruncated and Marker are copied out for the
// caller.
base::Result<ListAttachedRolePoliciesOutput> ListAttachedRolePolicies(const base::Context& ctx, const IAMClient& c,
                                                                      const std::string& roleName) {
  QueryInput q;
  q.Set("RoleName", roleName);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "ListAttachedRolePolicies", q, keep);
  if (!r) return base::Fail(r.error());
  ListAttachedRolePoliciesOutput out;
  // Each entry under AttachedPolicies yields a name and an ARN, placed in AttachedPolicy member
  // order.
  for (const auto& m : XItems(*r, "AttachedPolicies")) {
    out.AttachedPolicies.push_back({XText(m, "PolicyName"), XText(m, "PolicyArn")});
  }
  out.IsTruncated = XBool(*r, "IsTruncated");
  out.Marker = XText(*r, "Marker");
  return out;
}

base::Result<GetRoleOutput> GetRole(const base::Context& ctx, const IAMClient& c, const std::string& roleName) {
  QueryInput q;
  q.Set("RoleName", roleName);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "GetRole", q, keep);
  if (!r) return base::Fail(r.error());
  // A reply without a Role element gives a null node, and roleFrom then produces an empty Role.
  return GetRoleOutput{roleFrom(r->child("Role"))};
}

base::Result<GetInstanceProfileOutput> GetInstanceProfile(const base::Context& ctx, const IAMClient& c,
                                                          const std::string& instanceProfileName) {
  QueryInput q;
  q.Set("InstanceProfileName", instanceProfileName);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "GetInstanceProfile", q, keep);
  if (!r) return base::Fail(r.error());
  auto n = r->child("InstanceProfile");
  InstanceProfile p;
  p.Path = XText(n, "Path");
  p.InstanceProfileName = XText(n, "InstanceProfileName");
  p.InstanceProfileId = XText(n, "InstanceProfileId");
  p.Arn = XText(n, "Arn");
  p.CreateDate = XText(n, "CreateDate");
  // Each role is parsed with roleFrom, so its trust document is decoded just as in GetRole.
  for (const auto& m : XItems(n, "Roles")) p.Roles.push_back(roleFrom(m));
  return GetInstanceProfileOutput{std::move(p)};
}

base::Result<GetOpenIDConnectProviderOutput> GetOpenIDConnectProvider(const base::Context& ctx, const IAMClient& c,
                                                                      const std::string& arn) {
  QueryInput q;
  q.Set("OpenIDConnectProviderArn", arn);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "GetOpenIDConnectProvider", q, keep);
  if (!r) return base::Fail(r.error());
  // Positional: Url, ClientIDList, ThumbprintList, CreateDate must follow the member order of
  // GetOpenIDConnectProviderOutput.
  return GetOpenIDConnectProviderOutput{XText(*r, "Url"), XStrings(*r, "ClientIDList"), XStrings(*r, "ThumbprintList"),
                                        XText(*r, "CreateDate")};
}

base::Result<CreateOpenIDConnectProviderOutput> CreateOpenIDConnectProvider(
    const base::Context& ctx, const IAMClient& c, const CreateOpenIDConnectProviderInput& in) {
  QueryInput q;
  q.Set("Url", in.Url);
  q.List("ClientIDList", in.ClientIDList, false);
  q.List("ThumbprintList", in.ThumbprintList, false);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "CreateOpenIDConnectProvider", q, keep);
  if (!r) return base::Fail(r.error());
  return CreateOpenIDConnectProviderOutput{XText(*r, "OpenIDConnectProviderArn")};
}

base::Result<DeleteOpenIDConnectProviderOutput> DeleteOpenIDConnectProvider(const base::Context& ctx,
                                                                            const IAMClient& c,
                                                                            const std::string& arn) {
  QueryInput q;
  q.Set("OpenIDConnectProviderArn", arn);
  // Uses QueryCall directly instead of call, because nothing in the reply is read and no node has
  // to outlive the document.
  auto r = QueryCall(ctx, c.Service(), "DeleteOpenIDConnectProvider", q);
  if (!r) return base::Fail(r.error());
  return DeleteOpenIDConnectProviderOutput{};
}

base::Result<DescribeAutoScalingGroupsOutput> DescribeAutoScalingGroups(const base::Context& ctx,
                                                                        const AutoScalingClient& c,
                                                                        const std::vector<std::string>& names) {
  QueryInput q;
  // The names are sent as a list parameter, and the reply is then read group by group.
  q.List("AutoScalingGroupNames", names, false);
  XMLDoc keep;
  auto r = call(ctx, c.Service(), "DescribeAutoScalingGroups", q, keep);
  if (!r) return base::Fail(r.error());
  DescribeAutoScalingGroupsOutput out;
  for (const auto& g : XItems(*r, "AutoScalingGroups")) {
    ASGGroup grp;
    grp.AutoScalingGroupName = XText(g, "AutoScalingGroupName");
    grp.AutoScalingGroupARN = XText(g, "AutoScalingGroupARN");
    // The three sizes use as_int, so a missing element gives 0.
    grp.MinSize = g.child("MinSize").text().as_int();
    grp.MaxSize = g.child("MaxSize").text().as_int();
    grp.DesiredCapacity = g.child("DesiredCapacity").text().as_int();
    for (const auto& i : XItems(g, "Instances")) {
      grp.Instances.push_back({XText(i, "InstanceId"), XText(i, "InstanceType"), XText(i, "AvailabilityZone"),
                               XText(i, "LifecycleState"), XText(i, "HealthStatus")});
    }
    out.AutoScalingGroups.push_back(std::move(grp));
  }
  // NextToken is copied out. No token is sent, so this always reads from the start.
  out.NextToken = XText(*r, "NextToken");
  return out;
}

}  // namespace aws::model

/*
 * Reads the EKS DescribeCluster answer into a Cluster record and writes that record back as JSON
 * with the service's member names. DescribeCluster makes the REST-JSON GET call, then
 * ClusterFromJson pulls each member out through the J* helpers. Those helpers check every type
 * before reading, so a missing, null or wrongly typed member yields an empty string, false, an
 * empty list or map, or an empty object instead of throwing. JObj returns a reference to a shared
 * empty object when a nested object is absent, which lets nested reads be chained without checks.
 */
#include "pkg/aws/eks.h"

#include <ctime>

namespace aws {

std::string JStr(const nlohmann::json& j, const char* key) {
  // Non-object input, a missing key or a non-string value all give an empty string.
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool JBool(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  // Only a real JSON true counts; the string "true" or a number give false.
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> JStrings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    // Non-string elements are skipped, so ["a", 1, "b"] gives {"a", "b"}.
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> JStringMap(const nlohmann::json& j, const char* key) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items()) {
    // Entries whose value is not a string are dropped; keys come out sorted, as std::map orders
    // them.
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

// The result points either into j or into a static empty object, so it stays valid only while j
// lives; chaining JObj calls on absent members keeps landing on that empty object.
const nlohmann::json& JObj(const nlohmann::json& j, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!j.is_object()) return empty;
  auto it = j.find(key);
  return it == j.end() || !it->is_object() ? empty : *it;
}

std::string JTime(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end()) return {};
  // A string time is passed through unchanged, whatever its format.
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) {
    // Fractional seconds are dropped by the cast, so 1.9 and 1.0 both give "1970-01-01T00:00:01Z".
    std::time_t t = static_cast<std::time_t>(it->get<double>());
    std::tm tm{};
    // Converted as UTC, so the trailing Z in the format holds.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }
  // Values of other types, such as booleans or objects, give an empty string.
  return {};
}

Cluster ClusterFromJson(const nlohmann::json& j) {
  Cluster c;
  c.Name = JStr(j, "name");
  c.Arn = JStr(j, "arn");
  c.CreatedAt = JTime(j, "createdAt");
  c.Version = JStr(j, "version");
  c.Endpoint = JStr(j, "endpoint");
  c.RoleArn = JStr(j, "roleArn");
  // When resourcesVpcConfig is absent, v is the empty object and every field below keeps its empty
  // default.
  const auto& v = JObj(j, "resourcesVpcConfig");
  c.ResourcesVpcConfig.SubnetIds = JStrings(v, "subnetIds");
  c.ResourcesVpcConfig.SecurityGroupIds = JStrings(v, "securityGroupIds");
  c.ResourcesVpcConfig.ClusterSecurityGroupId = JStr(v, "clusterSecurityGroupId");
  c.ResourcesVpcConfig.VpcId = JStr(v, "vpcId");
  c.ResourcesVpcConfig.EndpointPublicAccess = JBool(v, "endpointPublicAccess");
  c.ResourcesVpcConfig.EndpointPrivateAccess = JBool(v, "endpointPrivateAccess");
  c.ResourcesVpcConfig.PublicAccessCidrs = JStrings(v, "publicAccessCidrs");
  // Reads identity.oidc.issuer; any missing level yields an empty issuer.
  c.Identity.Oidc.Issuer = JStr(JObj(JObj(j, "identity"), "oidc"), "issuer");
  c.Status = JStr(j, "status");
  c.CertificateAuthority.Data = JStr(JObj(j, "certificateAuthority"), "data");
  c.PlatformVersion = JStr(j, "platformVersion");
  c.Tags = JStringMap(j, "tags");
  const auto& a = JObj(j, "accessConfig");
  c.AccessConfig.AuthenticationMode = JStr(a, "authenticationMode");
  c.AccessConfig.BootstrapClusterCreatorAdminPermissions = JBool(a, "bootstrapClusterCreatorAdminPermissions");
  return c;
}

base::Json ToJson(const Cluster& c) {
  const auto& v = c.ResourcesVpcConfig;
  // Nested records become nested objects with PascalCase keys, mirroring the struct layout instead
  // of the service's camelCase.
  return base::Json{
      {"Name", c.Name},
      {"Arn", c.Arn},
      {"CreatedAt", c.CreatedAt},
      {"Version", c.Version},
      {"Endpoint", c.Endpoint},
      {"RoleArn", c.RoleArn},
      {"ResourcesVpcConfig",
       {{"SubnetIds", v.SubnetIds},
        {"SecurityGroupIds", v.SecurityGroupIds},
        {"ClusterSecurityGroupId", v.ClusterSecurityGroupId},
        {"VpcId", v.VpcId},
        {"EndpointPublicAccess", v.EndpointPublicAccess},
        {"EndpointPrivateAccess", v.EndpointPrivateAccess},
        {"PublicAccessCidrs", v.PublicAccessCidrs}}},
      {"Identity", {{"Oidc", {{"Issuer", c.Identity.Oidc.Issuer}}}}},
      {"Status", c.Status},
      {"CertificateAuthority", {{"Data", c.CertificateAuthority.Data}}},
      {"PlatformVersion", c.PlatformVersion},
      {"Tags", StringMapJson(c.Tags)},
      {"AccessConfig",
       {{"AuthenticationMode", c.AccessConfig.AuthenticationMode},
        {"BootstrapClusterCreatorAdminPermissions", c.AccessConfig.BootstrapClusterCreatorAdminPermissions}}},
  };
}

base::Json ToJson(const DescribeClusterOutput& o) { return base::Json{{"Cluster", ToJson(o.Cluster)}}; }

base::Result<DescribeClusterOutput> EKSClient::DescribeCluster(const base::Context& ctx,
                                                              const std::string& name) const {
  // The cluster name goes through PathSegment before joining the path, so characters such as '/'
  // in the name cannot split it into extra path segments.
  auto j = RestJSONCall(ctx, svc_, "DescribeCluster", "GET", "/clusters/" + PathSegment(name));
  if (!j) return base::Fail(j.error());
  // A reply without a "cluster" object still succeeds, giving a Cluster whose fields are all
  // empty.
  return DescribeClusterOutput{ClusterFromJson(JObj(*j, "cluster"))};
}

}  // namespace aws

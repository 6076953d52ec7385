// EKS operations over REST-JSON; records keep the service's member names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/aws/record_json.h"
#include "pkg/aws/restjson.h"
#include "pkg/base/log.h"

namespace aws {

// The cluster's network settings as the service reports them.
struct VpcConfigResponse {
  std::vector<std::string> SubnetIds;
  std::vector<std::string> SecurityGroupIds;
  std::string ClusterSecurityGroupId;
  std::string VpcId;
  bool EndpointPublicAccess = false;
  bool EndpointPrivateAccess = false;
  std::vector<std::string> PublicAccessCidrs;
};

struct OIDC {
  std::string Issuer;
};
struct Identity {
  OIDC Oidc;
};
struct Certificate {
  std::string Data;
};
struct AccessConfigResponse {
  std::string AuthenticationMode;
  bool BootstrapClusterCreatorAdminPermissions = false;
};

// Fields absent from the service's answer stay empty or false, as ClusterFromJson fills them.
struct Cluster {
  std::string Name;
  std::string Arn;
  std::string CreatedAt;
  std::string Version;
  std::string Endpoint;
  std::string RoleArn;
  VpcConfigResponse ResourcesVpcConfig;
  // Qualified because the member named Identity would otherwise hide the type's name inside the
  // struct.
  aws::Identity Identity;
  std::string Status;
  Certificate CertificateAuthority;
  std::string PlatformVersion;
  // Sorted by key, so the JSON output has a stable order.
  std::map<std::string, std::string> Tags;
  AccessConfigResponse AccessConfig;
};

struct DescribeClusterOutput {
  // Qualified for the same reason as Cluster::Identity: the member shares the type's name.
  aws::Cluster Cluster;
};

base::Json ToJson(const Cluster& c);
base::Json ToJson(const DescribeClusterOutput& o);
// Never fails; anything missing or mistyped in j gives empty fields.
Cluster ClusterFromJson(const nlohmann::json& j);

// Holds one ServiceClient bound to EKSService; DescribeCluster sends through it.
class EKSClient {
 public:
  explicit EKSClient(std::shared_ptr<const Config> cfg) : svc_(std::move(cfg), EKSService) {}
  const ServiceClient& Service() const { return svc_; }

  base::Result<DescribeClusterOutput> DescribeCluster(const base::Context& ctx, const std::string& name) const;

 private:
  ServiceClient svc_;
};

// Reading helpers for JSON records: absent or null members give empty values.
std::string JStr(const nlohmann::json& j, const char* key);
// True only for a JSON boolean true under key.
bool JBool(const nlohmann::json& j, const char* key);
std::vector<std::string> JStrings(const nlohmann::json& j, const char* key);
std::map<std::string, std::string> JStringMap(const nlohmann::json& j, const char* key);
// The returned reference lives as long as j, or for the whole program when it is the shared empty
// object.
const nlohmann::json& JObj(const nlohmann::json& j, const char* key);
// EKS sends times as epoch seconds; records and logs carry RFC 3339.
std::string JTime(const nlohmann::json& j, const char* key);

}  // namespace aws

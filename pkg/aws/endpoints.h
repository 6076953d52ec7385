// Service endpoints: the standard regional and global hosts of the aws,
// aws-cn and aws-us-gov partitions, and the configured endpoint overrides.
#pragma once

#include <map>
#include <string>

#include "pkg/base/error.h"

namespace aws {

struct ServiceInfo {
  std::string ID;              // "EKS", as in error texts
  std::string EnvName;         // suffix of AWS_ENDPOINT_URL_<...>: "EKS", "AUTO_SCALING"
  std::string EndpointPrefix;  // host label: "eks", "autoscaling"
  std::string SigningName;     // credential scope service: "eks"
  std::string APIVersion;      // query protocol "Version"
  bool Global = false;         // one endpoint per partition (IAM)
};

extern const ServiceInfo EC2Service;
extern const ServiceInfo EKSService;
extern const ServiceInfo IAMService;
extern const ServiceInfo STSService;
extern const ServiceInfo AutoScalingService;
extern const ServiceInfo SSOService;

// The endpoint overrides of the environment and the profile.
struct EndpointOverrides {
  std::string Global;                           // AWS_ENDPOINT_URL, else the profile's endpoint_url
  std::map<std::string, std::string> Services;  // EnvName -> AWS_ENDPOINT_URL_<EnvName>
  bool Ignore = false;                          // AWS_IGNORE_CONFIGURED_ENDPOINT_URLS
};

struct Endpoint {
  std::string URL;  // scheme://host[:port][/base path]
  std::string SigningRegion;
};

// "aws", "aws-cn" or "aws-us-gov" for a region name.
std::string PartitionOf(const std::string& region);

extern const base::Error ErrMissingRegion;

base::Result<Endpoint> ResolveEndpoint(const ServiceInfo& svc, const std::string& region,
                                       const EndpointOverrides& overrides);

}  // namespace aws

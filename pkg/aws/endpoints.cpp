/*
 * Maps a service and region to the URL to call and the region to sign with. The partition comes
 * from the region's prefix. An override, either per service by EnvName or global, wins unless the
 * overrides are set to be ignored. Otherwise a global service gets its partition's single host,
 * and a regional one gets prefix.region.suffix after the region's characters are checked.
 */
#include "pkg/aws/endpoints.h"

#include "pkg/base/fmt.h"

namespace aws {

// The five fields after the display name are EnvName, endpoint prefix, signing name, API version
// and Global.
const ServiceInfo EC2Service{"EC2", "EC2", "ec2", "ec2", "2016-11-15", false};
const ServiceInfo EKSService{"EKS", "EKS", "eks", "eks", "2017-11-01", false};
const ServiceInfo IAMService{"IAM", "IAM", "iam", "iam", "2010-05-08", true};
const ServiceInfo STSService{"STS", "STS", "sts", "sts", "2011-06-15", false};
const ServiceInfo AutoScalingService{"Auto Scaling", "AUTO_SCALING", "autoscaling", "autoscaling", "2011-01-01",
                                     false};
const ServiceInfo SSOService{"SSO", "SSO", "portal.sso", "awsssoportal", "2019-06-10", false};

const base::Error ErrMissingRegion = base::Error::New("an AWS region is required, but was not found");

// Decides by prefix only: "cn-north-1" gives aws-cn, "us-gov-west-1" gives aws-us-gov, and
// anything else, empty included, gives aws.
std::string PartitionOf(const std::string& region) {
  if (region.rfind("cn-", 0) == 0) return "aws-cn";
  if (region.rfind("us-gov-", 0) == 0) return "aws-us-gov";
  return "aws";
}

base::Result<Endpoint> ResolveEndpoint(const ServiceInfo& svc, const std::string& region,
                                       const EndpointOverrides& overrides) {
  std::string partition = PartitionOf(region);
  // Signing region used when a global service or an override has no region; for an empty region
  // the partition is aws, so this is us-east-1.
  std::string globalRegion = partition == "aws-cn" ? "cn-north-1" : partition == "aws-us-gov" ? "us-gov-west-1"
                                                                                            : "us-east-1";
  if (!overrides.Ignore) {
    std::string url;
    // A per-service override that is present but empty falls back to the global override.
    if (auto it = overrides.Services.find(svc.EnvName); it != overrides.Services.end() && !it->second.empty()) {
      url = it->second;
    } else {
      url = overrides.Global;
    }
    if (!url.empty()) {
      // With an override in place, a regional service still needs a region to sign with; only
      // global services fall back to globalRegion.
      if (region.empty() && !svc.Global) return base::Fail(ErrMissingRegion);
      while (url.size() > 1 && url.back() == '/') url.pop_back();
      return Endpoint{url, region.empty() ? globalRegion : region};
    }
  }
  if (svc.Global) {
    // IAM is the only Global service defined here, so the host is IAM's for each partition.
    std::string host = partition == "aws-cn"       ? "iam.cn-north-1.amazonaws.com.cn"
                       : partition == "aws-us-gov" ? "iam.us-gov.amazonaws.com"
                                                   : "iam.amazonaws.com";
    return Endpoint{"https://" + host, globalRegion};
  }
  if (region.empty()) return base::Fail(ErrMissingRegion);
  for (char c : region) {
    // The region becomes part of a host name.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      // For example, "EU-WEST-1" and "eu west 1" are refused, since only lowercase letters, digits
      // and '-' are allowed.
      return base::Fail(base::Errorf("invalid AWS region %q", region));
    }
  }
  std::string suffix = partition == "aws-cn" ? "amazonaws.com.cn" : "amazonaws.com";
  return Endpoint{"https://" + svc.EndpointPrefix + "." + region + "." + suffix, region};
}

}  // namespace aws

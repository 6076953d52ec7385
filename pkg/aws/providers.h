// The credential sources of the standard chain beyond static keys: the
// credential_process command, assume-role, web identity, SSO's cached
// token, the container endpoint and the EC2 instance metadata service.
#pragma once

#include <memory>
#include <string>

#include "pkg/aws/config.h"
#include "pkg/aws/credentials.h"

namespace aws {

std::shared_ptr<CredentialsProvider> NewProcessProvider(std::string command);

struct AssumeRoleOptions {
  std::string RoleArn;
  std::string RoleSessionName;  // empty: one is made up
  std::string ExternalId;
  int DurationSeconds = 0;
};
// `base` supplies region, endpoints, retry and transport for the STS call;
// `source` signs it.
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(const Config& base,
                                                           std::shared_ptr<CredentialsProvider> source,
                                                           AssumeRoleOptions opts);

struct WebIdentityOptions {
  std::string RoleArn;
  std::string RoleSessionName;
  std::string TokenFile;
};
std::shared_ptr<CredentialsProvider> NewWebIdentityProvider(const Config& base, WebIdentityOptions opts);

struct SSOOptions {
  std::string SessionName;  // sso_session; empty for the legacy keys
  std::string StartURL;
  std::string Region;
  std::string AccountID;
  std::string RoleName;
  std::string CacheDir;  // ~/.aws/sso/cache
};
std::shared_ptr<CredentialsProvider> NewSSOProvider(const Config& base, SSOOptions opts);

struct ContainerOptions {
  std::string FullURI;
  std::string RelativeURI;
  std::string AuthToken;
  std::string AuthTokenFile;
};
std::shared_ptr<CredentialsProvider> NewContainerProvider(const Config& base, ContainerOptions opts);

// `endpoint` empty means the standard link-local address.
std::shared_ptr<CredentialsProvider> NewIMDSProvider(const Config& base, std::string endpoint);

}  // namespace aws

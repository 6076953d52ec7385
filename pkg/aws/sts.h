// STS operations: the caller's identity and the role assumptions that some
// credential sources make.
#pragma once

#include <optional>
#include <string>

#include "pkg/aws/query.h"

namespace aws {

struct GetCallerIdentityOutput {
  std::string UserId;
  std::string Account;
  std::string Arn;
};
base::Json ToJson(const GetCallerIdentityOutput& o);

struct AssumeRoleInput {
  std::string RoleArn;
  std::string RoleSessionName;
  int DurationSeconds = 0;  // 0 leaves the service's default
  std::string ExternalId;
};

struct AssumeRoleWithWebIdentityInput {
  std::string RoleArn;
  std::string RoleSessionName;
  std::string WebIdentityToken;
  int DurationSeconds = 0;
};

class STSClient {
 public:
  explicit STSClient(std::shared_ptr<const Config> cfg) : svc_(std::move(cfg), STSService) {}
  const ServiceClient& Service() const { return svc_; }

  base::Result<GetCallerIdentityOutput> GetCallerIdentity(const base::Context& ctx) const;
  // The temporary credentials of the role (Source is left to the caller).
  base::Result<Credentials> AssumeRole(const base::Context& ctx, const AssumeRoleInput& in) const;
  base::Result<Credentials> AssumeRoleWithWebIdentity(const base::Context& ctx,
                                                      const AssumeRoleWithWebIdentityInput& in) const;

 private:
  ServiceClient svc_;
};

}  // namespace aws

// The IAM OpenID Connect provider of a cluster's issuer URL (look-up,
// creation, deletion) and the caller's identity, whose account ID the
// provider's ARN needs.
#pragma once

#include <string>

#include "pkg/aws/client.h"
#include "pkg/aws/model_iam.h"

namespace aws {

// The audience AWS documents for web-identity federation through STS.
inline constexpr const char* kSTSAudience = "sts.amazonaws.com";

// "arn:aws:iam::<account>:oidc-provider/<issuer without a leading https://>"
std::string OIDCProviderARN(const std::string& accountID, const std::string& oidcURL);

// ErrOIDCProviderNotFound itself when there is no provider for the URL.
base::Result<model::GetOpenIDConnectProviderOutput> GetOpenIDConnectProviderByURL(const base::Context& ctx,
                                                                                  const std::string& oidcURL);
// The new provider's ARN.
base::Result<std::string> CreateOpenIDConnectProvider(const base::Context& ctx, const std::string& oidcURL);
base::Error DeleteOpenIDConnectProvider(const base::Context& ctx, const std::string& oidcURL);

base::Result<GetCallerIdentityOutput> getCallerIdentity(const base::Context& ctx);

}  // namespace aws

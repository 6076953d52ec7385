// Bearer tokens for an EKS cluster's API server: a presigned STS
// GetCallerIdentity request that names the cluster in a signed header.
#pragma once

#include <string>

#include "pkg/aws/presign.h"

namespace aws {

// The token; never log it. Needs InitClient to have run.
base::Result<std::string> GetEKSToken(const base::Context& ctx, const std::string& clusterName);

// The build step that sets the expiry and the cluster-id header.
PresignOption addEKSHeader(const std::string& clusterName);

// Tokens from a given STS client, for GetEKSToken and its tests.
base::Result<std::string> MakeEKSToken(const base::Context& ctx, const STSClient& sts, const base::Logger& fileLogger,
                                       const std::string& clusterName);

}  // namespace aws

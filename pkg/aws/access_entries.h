// The EKS access entries and associated access policies through which the
// Tarvo roles reach the cluster's API: thin, logged wrappers, one EKS
// operation (or one paginated listing) each.
#pragma once

#include <string>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/model_eks.h"

namespace aws {

// The principal ARNs of every access entry of the cluster, pages joined in order.
base::Result<std::vector<std::string>> ListAccessEntries(const base::Context& ctx, const std::string& clusterName);
base::Error CreateAccessEntry(const base::Context& ctx, const std::string& clusterName, const std::string& roleARN);
base::Error DeleteAccessEntry(const base::Context& ctx, const std::string& clusterName, const std::string& roleARN);
base::Result<std::vector<model::AssociatedAccessPolicy>> ListAccessPolicies(const base::Context& ctx,
                                                                           const std::string& clusterName,
                                                                           const std::string& roleARN);
base::Error AssociateAccessPolicy(const base::Context& ctx, const std::string& clusterName,
                                  const std::string& roleARN, const std::string& policyARN,
                                  const model::AccessScope& accessScope);
base::Error DisassociateAccessPolicy(const base::Context& ctx, const std::string& clusterName,
                                     const std::string& roleARN, const std::string& policyARN);
base::Result<bool> IsAccessPolicyAssociatedWithEKSClusterRole(const base::Context& ctx,
                                                              const base::Logger& fileLogger,
                                                              const std::string& clusterName,
                                                              const std::string& roleARN,
                                                              const std::string& policyARN);

// True when EKS's ResourceNotFoundException is anywhere in the chain.
bool IsResourceNotFoundError(const base::Error& err);

}  // namespace aws

/*
 * Wraps the EKS access-entry and access-policy operations: each function takes the EKS client and
 * file logger from CurrentClient, tags a logger with cluster and role fields, makes one call and,
 * on failure, logs it and returns an error that wraps the cause with %w. The two listings loop
 * over pages by NextToken and concatenate the results. IsAccessPolicyAssociatedWithEKSClusterRole
 * builds on ListAccessPolicies, and IsResourceNotFoundError lets callers recognise an EKS
 * not-found error inside the wrapped errors.
 */
#include "pkg/aws/access_entries.h"

#include "pkg/aws/errors.h"
#include "pkg/base/fmt.h"

namespace aws {

// Matches only when both the service ID is EKS's and the code is exactly
// ResourceNotFoundException; the same code from another service, or an error with no ServiceError,
// gives false.
bool IsResourceNotFoundError(const base::Error& err) {
  const ServiceError* se = base::As<ServiceError>(err);
  return se && se->Service == EKSService.ID && se->Code == "ResourceNotFoundException";
}

// Starts with an empty token, so the first call fetches the first page, and stops once a page
// returns an empty token. For example, pages answering with tokens "t1", "t2" and "" cost three
// calls, and the entries come back in page order.
base::Result<std::vector<std::string>> ListAccessEntries(const base::Context& ctx, const std::string& clusterName) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName);
  log.Info("Listing access entries for the cluster");
  std::vector<std::string> entries;
  std::string token;
  do {
    auto page = model::ListAccessEntries(ctx, *c.EKS, clusterName, token);
    if (!page) {
      log.Error("Failed to list access entries for the cluster", page.error());
      // A failure on any page drops the entries gathered so far; the error names the cluster and
      // wraps the page error.
      return base::Fail(base::Errorf("failed to list access entries for the cluster %q: %w", clusterName, page.error()));
    }
    log.Info("Fetched access entries for the cluster page successfully");
    log.Debug("Access entries listing page's output", {{"output", model::ToJson(*page)}});
    // Entries repeated across pages are kept as they come.
    entries.insert(entries.end(), page->AccessEntries.begin(), page->AccessEntries.end());
    // A service that hands back the same token again would page forever.
    token = page->NextToken == token ? std::string() : page->NextToken;
  } while (!token.empty());
  log.Info("Fetched access entries for the cluster from all pages successfully", {{"access-entries", entries}});
  return entries;
}

// One call, with no check for an existing entry; how a duplicate is answered is left to EKS and
// surfaces as the wrapped error.
base::Error CreateAccessEntry(const base::Context& ctx, const std::string& clusterName, const std::string& roleARN) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName).With("role-arn", roleARN);
  log.Info("Creating access entry for role ARN in cluster");
  auto out = model::CreateAccessEntry(ctx, *c.EKS, clusterName, roleARN);
  if (!out) {
    log.Error("Failed to create access entry for role ARN in cluster", out.error());
    return base::Errorf("failed to create access entry for role ARN %q in cluster %q: %w", roleARN, clusterName,
                        out.error());
  }
  log.Info("Created access entry for role ARN in cluster successfully");
  log.Debug("Access entry creation's output", {{"output", model::ToJson(*out)}});
  return {};
}

// A missing entry comes back as the wrapped EKS error, which IsResourceNotFoundError can detect.
base::Error DeleteAccessEntry(const base::Context& ctx, const std::string& clusterName, const std::string& roleARN) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName).With("role-arn", roleARN);
  log.Info("Deleting access entry for role ARN in cluster");
  auto out = model::DeleteAccessEntry(ctx, *c.EKS, clusterName, roleARN);
  if (!out) {
    log.Error("Failed to delete access entry for role ARN in cluster", out.error());
    return base::Errorf("failed to delete access entry for role ARN %q in cluster %q: %w", roleARN, clusterName,
                        out.error());
  }
  log.Info("Deleted access entry for role ARN in cluster successfully");
  log.Debug("Access entry deletion's output", {{"output", model::ToJson(*out)}});
  return {};
}

// Same paging as ListAccessEntries, including the repeated-token stop, but it logs nothing before
// the first call and its error message omits the cluster and role.
base::Result<std::vector<model::AssociatedAccessPolicy>> ListAccessPolicies(const base::Context& ctx,
                                                                           const std::string& clusterName,
                                                                           const std::string& roleARN) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName).With("role-arn", roleARN);
  std::vector<model::AssociatedAccessPolicy> policies;
  std::string token;
  do {
    auto page = model::ListAssociatedAccessPolicies(ctx, *c.EKS, clusterName, roleARN, token);
    if (!page) {
      log.Error("Failed to fetch the next page of associated access policies", page.error());
      return base::Fail(base::Errorf("failed to fetch the next page of associated access policies: %w", page.error()));
    }
    policies.insert(policies.end(), page->AssociatedAccessPolicies.begin(), page->AssociatedAccessPolicies.end());
    token = page->NextToken == token ? std::string() : page->NextToken;
  } while (!token.empty());
  log.Info("Successfully listed associated access policy with the role");
  return policies;
}

base::Error AssociateAccessPolicy(const base::Context& ctx, const std::string& clusterName,
                                  const std::string& roleARN, const std::string& policyARN,
                                  const model::AccessScope& accessScope) {
  const Client& c = CurrentClient();
  // The access scope is serialised to JSON only to appear as a log field.
  auto log = c.fileLogger.With("cluster-name", clusterName)
                 .With("role-arn", roleARN)
                 .With("policy-arn", policyARN)
                 .With("access-scope", model::ToJson(accessScope));
  auto out = model::AssociateAccessPolicy(ctx, *c.EKS, clusterName, roleARN, policyARN, accessScope);
  if (!out) {
    log.Error("Failed to associate the access policy with the IAM role", out.error());
    return base::Errorf("failed to associate the access policy %q with the IAM role %q: %w", policyARN, roleARN,
                        out.error());
  }
  log.Info("Successfully associated the access policy with the IAM role");
  log.Debug("Associate access policy's output", {{"output", model::ToJson(*out)}});
  return {};
}

// Unlike AssociateAccessPolicy it takes no access scope; otherwise the same single call, log and
// wrap.
base::Error DisassociateAccessPolicy(const base::Context& ctx, const std::string& clusterName,
                                     const std::string& roleARN, const std::string& policyARN) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("cluster-name", clusterName).With("role-arn", roleARN).With("policy-arn", policyARN);
  auto out = model::DisassociateAccessPolicy(ctx, *c.EKS, clusterName, roleARN, policyARN);
  if (!out) {
    log.Error("Failed to disassociate the access policy with the IAM role", out.error());
    return base::Errorf("failed to disassociate the access policy %q with the IAM role %q: %w", policyARN, roleARN,
                        out.error());
  }
  log.Info("Successfully disassociated the access policy with the IAM role");
  log.Debug("Disassociate access policy's output", {{"output", model::ToJson(*out)}});
  return {};
}

// Uses the caller's file logger rather than the client's. A listing failure is logged twice, once
// inside ListAccessPolicies and once here, before being wrapped again. For example, policies [A,
// B] with policyARN B return true at the second item; an empty list, or an empty policyARN,
// returns false.
base::Result<bool> IsAccessPolicyAssociatedWithEKSClusterRole(const base::Context& ctx,
                                                              const base::Logger& fileLogger,
                                                              const std::string& clusterName,
                                                              const std::string& roleARN,
                                                              const std::string& policyARN) {
  auto log = fileLogger.With("cluster-name", clusterName).With("role-arn", roleARN).With("policy-arn", policyARN);
  auto policies = ListAccessPolicies(ctx, clusterName, roleARN);
  if (!policies) {
    log.Error("Failed to list policies attached to the role", policies.error());
    return base::Fail(base::Errorf("failed to list policies attached to the role %q: %w", roleARN, policies.error()));
  }
  // Stops at the first match, so duplicate associations of the same policy don't change the
  // result.
  for (const auto& p : *policies) {
    // Any scope counts: only the policy itself is compared, byte for byte.
    if (!p.PolicyArn.empty() && p.PolicyArn == policyARN) {
      log.Info("Access policy is already associated with EKS cluster's role");
      return true;
    }
  }
  log.Info("Access policy is not associated with EKS cluster's role");
  return false;
}

}  // namespace aws

#include "pkg/aws/oidc.h"

#include "pkg/aws/tarvo_iam.h"
#include "pkg/base/fmt.h"

namespace aws {

std::string OIDCProviderARN(const std::string& accountID, const std::string& oidcURL) {
  std::string rest = oidcURL.rfind("https://", 0) == 0 ? oidcURL.substr(8) : oidcURL;
  return base::Sprintf("arn:aws:iam::%s:oidc-provider/%s", accountID, rest);
}

// Logs the account, ARN and user ID on success. On failure it logs the error and wraps it, so the
// caller's message names this step.
base::Result<GetCallerIdentityOutput> getCallerIdentity(const base::Context& ctx) {
  const Client& c = CurrentClient();
  auto out = c.STS->GetCallerIdentity(ctx);
  if (!out) {
    c.fileLogger.Error("Failed to get caller identity", out.error());
    return base::Fail(base::Errorf("failed to get caller identity: %w", out.error()));
  }
  c.fileLogger.Info("Successfully fetched caller (account) identity",
                    {{"caller-account", out->Account}, {"caller-arn", out->Arn}, {"caller-user-id", out->UserId}});
  return out;
}

base::Result<model::GetOpenIDConnectProviderOutput> GetOpenIDConnectProviderByURL(const base::Context& ctx,
                                                                                  const std::string& oidcURL) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("oidc-url", oidcURL);
  auto identity = getCallerIdentity(ctx);
  if (!identity) {
    log.Error("Failed to fetch account identity", identity.error());
    return base::Fail(base::Errorf("failed to fetch account identity: %w", identity.error()));
  }
  std::string arn = OIDCProviderARN(identity->Account, oidcURL);
  auto out = model::GetOpenIDConnectProvider(ctx, *c.IAM, arn);
  if (!out) {
    // A missing provider becomes the sentinel ErrOIDCProviderNotFound, returned unwrapped, so
    // callers can tell not-found apart from the wrapped failures below.
    if (IsIAMNoSuchEntityError(out.error())) {
      log.Error("OIDC provider not found", out.error(), {{"error-type", ErrOIDCProviderNotFound.Message()}});
      return base::Fail(ErrOIDCProviderNotFound);
    }
    log.Error("Failed to fetch OIDC provider", out.error());
    return base::Fail(base::Errorf("failed to fetch OIDC provider: %w", out.error()));
  }
  log.Info("Successfully fetched OIDC provider");
  log.Debug("Get OIDC provider's output", {{"output", model::ToJson(*out)}});
  return out;
}

base::Result<std::string> CreateOpenIDConnectProvider(const base::Context& ctx, const std::string& oidcURL) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("oidc-url", oidcURL);
  model::CreateOpenIDConnectProviderInput in;
  in.Url = oidcURL;
  // The STS audience is the only client ID, and no thumbprints are supplied.
  in.ClientIDList = {kSTSAudience};
  auto out = model::CreateOpenIDConnectProvider(ctx, *c.IAM, in);
  if (!out) {
    log.Error("Failed to create OIDC provider", out.error());
    return base::Fail(base::Errorf("failed to create OIDC provider: %w", out.error()));
  }
  log.Info("Successfully created OIDC provider", {{"oidc-provider-arn", out->OpenIDConnectProviderArn}});
  log.Debug("Create OIDC provider's output", {{"output", model::ToJson(*out)}});
  return out->OpenIDConnectProviderArn;
}

base::Error DeleteOpenIDConnectProvider(const base::Context& ctx, const std::string& oidcURL) {
  const Client& c = CurrentClient();
  auto log = c.fileLogger.With("oidc-url", oidcURL);
  auto identity = getCallerIdentity(ctx);
  if (!identity) {
    log.Error("Failed to fetch account identity", identity.error());
    return base::Errorf("failed to fetch account identity: %w", identity.error());
  }
  std::string arn = OIDCProviderARN(identity->Account, oidcURL);
  // Rebinding log adds the ARN to every later log entry of this call.
  log = log.With("oidc-arn", arn);
  auto out = model::DeleteOpenIDConnectProvider(ctx, *c.IAM, arn);
  if (!out) {
    log.Error("Failed to delete OIDC provider", out.error());
    return base::Errorf("failed to delete OIDC provider: %w", out.error());
  }
  log.Info("Successfully deleted OIDC provider");
  log.Debug("Delete OIDC provider's output", {{"output", model::ToJson(*out)}});
  // A default-constructed error is this function's success value.
  return {};
}

}  // namespace aws

/*
 * ServiceClient turns an Operation into HTTP. Build resolves the endpoint from the config's
 * region, appends the path and query, and adds the user agent. Unless the operation is anonymous,
 * it then retrieves credentials and signs the request. Send loops over attempts, rebuilding the
 * request each time and waiting Backoff between attempts, and returns the first 2xx response;
 * other answers become ServiceErrors through the operation's decoder. The shared Config supplies
 * the region, endpoints, credentials, clock, HTTP client and retry policy.
 */
#include "pkg/aws/service.h"

#include "pkg/base/fmt.h"

namespace aws {

ServiceClient::ServiceClient(std::shared_ptr<const Config> cfg, ServiceInfo info)
    : cfg_(std::move(cfg)), info_(std::move(info)) {}

base::Result<http::Request> ServiceClient::Build(const base::Context& ctx, const Operation& op,
                                                 Credentials* used) const {
  auto ep = ResolveEndpoint(info_, cfg_->Region, cfg_->Endpoints);
  if (!ep) return base::Fail(ep.error());
  http::Request req;
  req.method = op.Method;
  req.url = ep->URL + op.Path;
  if (!op.Query.empty()) req.url += "?" + EncodeQuery(op.Query);
  req.headers = op.Headers;
  req.headers.emplace_back("User-Agent", kUserAgent);
  req.body = op.Body;
  // An anonymous request leaves before any credential lookup, so it works with no credentials
  // configured.
  if (op.Anonymous) return req;
  if (!cfg_->Credentials) return base::Fail(ErrNoCredentials);
  auto creds = cfg_->Credentials->Retrieve(ctx);
  if (!creds) return base::Fail(base::Errorf("failed to retrieve credentials: %w", creds.error()));
  Signer signer(cfg_->Clock);
  // Sign adds its headers to req in place; the SigningDetails it returns are only checked for
  // failure.
  auto signedReq = signer.Sign(req, *creds, info_.SigningName, ep->SigningRegion);
  if (!signedReq) return base::Fail(signedReq.error());
  // `used` is filled only after a successful signature.
  if (used) *used = *creds;
  return req;
}

base::Result<http::Response> ServiceClient::Send(const base::Context& ctx, const Operation& op) const {
  const RetryPolicy& policy = cfg_->Retry;
  // A policy of zero or fewer attempts still makes one attempt.
  int maxAttempts = std::max(1, policy.MaxAttempts);
  base::Error last;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      // If the context cuts the wait short, the call ends, carrying both the wait's error and the
      // last failure.
      if (auto err = base::Sleep(ctx, Backoff(policy, attempt - 1))) {
        return base::Fail(OperationError(info_.ID, op.Name, base::Errorf("retry wait ended: %w: %w", err, last)));
      }
    }
    // Signed afresh each attempt: the date is part of the signature.
    auto req = Build(ctx, op);
    if (!req) return base::Fail(OperationError(info_.ID, op.Name, req.error()));
    bool retryable = false;
    auto resp = cfg_->HTTP->Do(ctx, *req);
    if (!resp) {
      // A transport failure after the context has ended is final, not retried. The context's error
      // is wrapped in unless it is already in the chain.
      if (base::Error ce = ctx.Err()) {
        base::Error cause = base::Is(resp.error(), ce) ? resp.error() : base::Errorf("%v: %w", resp.error(), ce);
        return base::Fail(OperationError(info_.ID, op.Name, cause));
      }
      last = OperationError(info_.ID, op.Name, resp.error());
      retryable = true;
    } else if (resp->status >= 200 && resp->status < 300) {
      return resp;
    } else {
      ServiceError se = op.DecodeError ? op.DecodeError(*resp) : ServiceError{};
      se.Service = info_.ID;
      se.Operation = op.Name;
      se.StatusCode = resp->status;
      // With no decoded code, the status number becomes the code, e.g. "503".
      if (se.Code.empty()) se.Code = base::Sprintf("%d", resp->status);
      if (se.RequestID.empty()) se.RequestID = resp->Header("x-amzn-requestid");
      if (se.RequestID.empty()) se.RequestID = resp->Header("x-amz-request-id");
      retryable = IsRetryableServiceError(se);
      last = NewServiceError(std::move(se));
    }
    if (!retryable) return base::Fail(last);
    if (attempt >= maxAttempts) {
      // With a single attempt, the last error is returned bare, without the attempts wrapper.
      if (maxAttempts == 1) return base::Fail(last);
      return base::Fail(base::Errorf("exceeded maximum number of attempts, %d, %w", maxAttempts, last));
    }
  }
}

}  // namespace aws

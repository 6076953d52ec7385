/*
 * Builds a presigned STS GetCallerIdentity GET request. Each option registers named steps in a
 * BuildSteps list, and Run chains them so that every step gets a handler that calls the next one.
 * PresignGetCallerIdentity runs that chain on the unsigned request before it fetches credentials
 * and signs, so any headers the steps add are covered by the signature. The result holds the URL,
 * the method and every header of the request as it stands after the presign call.
 */
#include "pkg/aws/presign.h"

#include <algorithm>

#include "pkg/base/fmt.h"

namespace aws {

base::Error BuildSteps::AddFront(BuildStep step) {
  // Names stay unique because this scan rejects a duplicate before anything is inserted, which
  // leaves the list unchanged.
  if (std::any_of(steps_.begin(), steps_.end(), [&](const BuildStep& s) { return s.Name == step.Name; })) {
    return base::Errorf("build step %q already exists", step.Name);
  }
  // Prepending means the step added last runs first.
  steps_.insert(steps_.begin(), std::move(step));
  return {};
}

base::Error BuildSteps::Run(http::Request& req) const {
  std::function<base::Error(size_t, http::Request&)> at = [&](size_t i, http::Request& r) -> base::Error {
    if (i == steps_.size()) return {};
    // A step that returns without calling next ends the chain early, and the request is then
    // signed as it stands.
    return steps_[i].Handle(r, [&, i](http::Request& rr) { return at(i + 1, rr); });
  };
  return at(0, req);
}

base::Result<PresignedRequest> PresignClient::PresignGetCallerIdentity(const base::Context& ctx,
                                                                       const std::vector<PresignOption>& opts) const {
  const ServiceClient& svc = sts_.Service();
  auto ep = ResolveEndpoint(svc.Info(), svc.Cfg().Region, svc.Cfg().Endpoints);
  if (!ep) return base::Fail(OperationError("STS", "GetCallerIdentity", ep.error()));
  http::Request req;
  req.method = "GET";
  req.url = ep->URL + "/?" + EncodeQuery({{"Action", "GetCallerIdentity"}, {"Version", svc.Info().APIVersion}});
  BuildSteps steps;
  for (const auto& o : opts) {
    if (auto err = o(steps)) return base::Fail(err);
  }
  if (auto err = steps.Run(req)) return base::Fail(err);
  // Credentials are checked only after the steps have run, and a missing provider returns
  // ErrNoCredentials without the operation wrapper.
  if (!svc.Cfg().Credentials) return base::Fail(ErrNoCredentials);
  auto creds = svc.Cfg().Credentials->Retrieve(ctx);
  if (!creds) {
    return base::Fail(OperationError("STS", "GetCallerIdentity",
                                     base::Errorf("failed to retrieve credentials: %w", creds.error())));
  }
  Signer signer(svc.Cfg().Clock);
  auto d = signer.Presign(req, *creds, svc.Info().SigningName, ep->SigningRegion, expires_);
  if (!d) return base::Fail(d.error());
  PresignedRequest out{req.url, req.method, {}};
  for (const auto& h : req.headers) out.SignedHeader.push_back(h);
  return out;
}

}  // namespace aws

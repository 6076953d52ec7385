/*
 * Builds EKS bearer tokens by presigning an STS GetCallerIdentity request whose query gets a
 * 60-second expiry and whose headers include the cluster's name. addEKSHeader supplies a build
 * step that the presigner runs ahead of signing, so both changes end up in the signed URL.
 * MakeEKSToken prefixes the base64url form of that URL with a fixed version tag, and GetEKSToken
 * does the same with the process-wide client.
 */
#include "pkg/aws/eks_token.h"

#include "pkg/aws/client.h"
#include "pkg/aws/url.h"
#include "pkg/base/fmt.h"

namespace aws {

namespace {

constexpr const char* kTokenPrefix = "k8s-aws-v1.";
constexpr const char* kClusterIDHeader = "x-k8s-aws-id";

}  // namespace

PresignOption addEKSHeader(const std::string& clusterName) {
  // The cluster name is copied into both lambdas, so the option and its step stay usable after the
  // caller's string is gone.
  return [clusterName](BuildSteps& steps) -> base::Error {
    // Adding a second step with this ID makes AddFront fail, so one presign call takes this option
    // only once.
    BuildStep step{"AddEKSId", [clusterName](http::Request& req, const BuildHandler& next) -> base::Error {
                     auto u = ParseURL(req.url);
                     // A URL that does not parse is passed on unchanged, without the expiry or the
                     // header.
                     if (u) {
                       QueryParams q = ParseQuery(u->query);
                       q.emplace_back("X-Amz-Expires", "60");
                       // The query is re-encoded in sorted order after appending the expiry.
                       u->query = EncodeQuerySorted(std::move(q));
                       req.url = u->String();
                       req.headers.emplace_back(kClusterIDHeader, clusterName);
                     }
                     // An error from a later step is wrapped, keeping the cause in the chain.
                     if (auto err = next(req)) return base::Errorf("failed to handle build: %w", err);
                     return {};
                   }};
    // Added at the front so the step runs before any step already in the list.
    if (auto err = steps.AddFront(std::move(step))) return base::Errorf("failed to add middleware to list: %w", err);
    return {};
  };
}

base::Result<std::string> MakeEKSToken(const base::Context& ctx, const STSClient& sts, const base::Logger& fileLogger,
                                       const std::string& clusterName) {
  base::Logger log = fileLogger.With("cluster-name", clusterName);
  log.Info("Fetching EKS token");
  PresignClient presigner(sts);
  // The only presign option is the EKS step, so any failure here comes from that step, from the
  // build chain or from signing.
  auto req = presigner.PresignGetCallerIdentity(ctx, {addEKSHeader(clusterName)});
  if (!req) {
    log.Error("Failed to generate HTTP request", req.error());
    return base::Fail(base::Errorf("failed to generate HTTP request: %w", req.error()));
  }
  // Only the URL goes into the token; it is base64url-encoded without padding, so the token holds
  // no '=', '+' or '/'.
  std::string token = kTokenPrefix + Base64URLNoPad(req->URL);
  // Logs record the cluster name but never the token.
  log.Info("Fetched EKS token successfully");
  return token;
}

base::Result<std::string> GetEKSToken(const base::Context& ctx, const std::string& clusterName) {
  const Client& c = CurrentClient();
  // Depends on InitClient having set up the current client and its STS client.
  return MakeEKSToken(ctx, *c.STS, c.fileLogger, clusterName);
}

}  // namespace aws

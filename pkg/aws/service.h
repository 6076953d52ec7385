// The call machinery every AWS operation goes through: endpoint, credentials,
// signing, sending, decoding of service errors, and retries under the policy.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pkg/aws/config.h"
#include "pkg/aws/errors.h"
#include "pkg/aws/sigv4.h"
#include "pkg/aws/url.h"
#include "pkg/base/context.h"

namespace aws {

// Decodes a non-2xx answer into the service's code, message and request ID.
using ErrorDecoder = std::function<ServiceError(const http::Response&)>;

struct Operation {
  std::string Name;  // "DescribeCluster"
  std::string Method = "POST";
  std::string Path = "/";  // already percent-encoded
  QueryParams Query;
  http::Headers Headers;
  std::string Body;
  // Sent without a signature (web identity, where the token is the proof).
  bool Anonymous = false;
  ErrorDecoder DecodeError;
};

class ServiceClient {
 public:
  ServiceClient(std::shared_ptr<const Config> cfg, ServiceInfo info);

  const ServiceInfo& Info() const { return info_; }
  const Config& Cfg() const { return *cfg_; }

  // Sends `op`, retrying under the policy; a 2xx answer is returned, any
  // other ends as a ServiceError in the chain.
  base::Result<http::Response> Send(const base::Context& ctx, const Operation& op) const;

  // The request as it would be sent, signed for the endpoint of this client.
  base::Result<http::Request> Build(const base::Context& ctx, const Operation& op, Credentials* used = nullptr) const;

 private:
  std::shared_ptr<const Config> cfg_;
  ServiceInfo info_;
};

inline const char* kUserAgent = "quintor";

}  // namespace aws

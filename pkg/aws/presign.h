// Presigned STS requests: a list of named steps adjusts the request before
// it is signed, so whatever they add is covered by the signature.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/aws/sts.h"

namespace aws {

using BuildHandler = std::function<base::Error(http::Request&)>;

struct BuildStep {
  std::string Name;
  // Adjusts the request and hands it to `next`.
  std::function<base::Error(http::Request& req, const BuildHandler& next)> Handle;
};

class BuildSteps {
 public:
  // Places the step at the front; a step of the same name is an error.
  base::Error AddFront(BuildStep step);
  base::Error Run(http::Request& req) const;

 private:
  std::vector<BuildStep> steps_;
};

using PresignOption = std::function<base::Error(BuildSteps&)>;

struct PresignedRequest {
  std::string URL;
  std::string Method;
  http::Headers SignedHeader;
};

class PresignClient {
 public:
  explicit PresignClient(const STSClient& sts, base::Duration expires = std::chrono::minutes(15))
      : sts_(sts), expires_(expires) {}

  base::Result<PresignedRequest> PresignGetCallerIdentity(const base::Context& ctx,
                                                          const std::vector<PresignOption>& opts = {}) const;

 private:
  const STSClient& sts_;
  base::Duration expires_;
};

}  // namespace aws

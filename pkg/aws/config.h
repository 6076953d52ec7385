// One loaded AWS configuration: region, credentials, retry policy, endpoint
// overrides and the HTTP transport, shared by every service client made from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/aws/credentials.h"
#include "pkg/aws/endpoints.h"
#include "pkg/aws/retry.h"
#include "pkg/base/log.h"
#include "pkg/http/client.h"

namespace aws {

struct Config {
  std::string Region;
  std::shared_ptr<CredentialsProvider> Credentials;
  RetryPolicy Retry;
  EndpointOverrides Endpoints;
  std::shared_ptr<http::Client> HTTP;
  WallClock Clock = SystemClock();
  // What was resolved, for the log line of a loaded configuration.
  std::string Profile;
  std::string CredentialSource;
  std::vector<std::string> ConfigFiles;
  std::vector<std::string> CredentialsFiles;
};

// The configuration as a log line carries it; never any secret.
base::Json ToJson(const Config& c);

}  // namespace aws

// HTTP(S) client on libcurl: context-aware transfers, connections kept alive
// and reused per host, TLS verification on, an optional in-memory CA bundle
// that replaces the system roots, proxies from the standard environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  long status = 0;
  Headers headers;  // in the order received, names as the server sent them
  std::string body;

  // The first header of that name, compared without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
};

struct TLSOptions {
  // PEM bundle that replaces the system's trusted roots when set.
  std::optional<std::string> caBundlePem;
  // Client certificate and key (PEM) for mutual TLS, when set.
  std::optional<std::string> clientCertPem;
  std::optional<std::string> clientKeyPem;
  // Name to verify the server certificate against, when it differs from the URL's host.
  std::string serverName;
  // Only ever set from an operator's explicit kubeconfig setting.
  bool insecureSkipVerify = false;
};

struct ClientOptions {
  TLSOptions tls;
  // Explicit proxy URL; empty uses the standard environment variables.
  std::string proxyUrl;
  // Bound on connecting; the context bounds the whole transfer.
  base::Duration connectTimeout = std::chrono::seconds(30);
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole response. Transport failures and
  // the context ending are errors; any HTTP status is a response, and
  // redirects are returned, not followed. When the context ends the error
  // wraps ctx.Err(), as in "Get \"https://host/\": context deadline exceeded".
  // Safe to call from several threads at once.
  base::Result<Response> Do(const base::Context& ctx, const Request& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http

// The typed Kubernetes API client: apps/v1 DaemonSets and Deployments over
// HTTPS, objects kept as JSON end to end so that an update sends back every
// field the server gave, known here or not.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/http/client.h"
#include "pkg/k8s/exec_credential.h"
#include "pkg/k8s/kubeconfig.h"

namespace k8s {

using DaemonSet = nlohmann::json;
using Deployment = nlohmann::json;

// What a connection to the API needs, taken from the kubeconfig's current context.
struct RestConfig {
  std::string host;  // "https://host:port", maybe with a path prefix
  std::string caPem;
  std::string clientCertPem;
  std::string clientKeyPem;
  std::string tlsServerName;
  bool insecureSkipTLSVerify = false;
  std::string proxyURL;
  std::string bearerToken;
  std::optional<ExecConfig> exec;
  KubeCluster cluster;  // handed to an exec plugin that asks for it
};

// The REST configuration of the current context; reads the files it names.
base::Result<RestConfig> RESTConfigFromKubeConfig(const KubeConfig& config);

class ClientSet {
 public:
  static base::Result<std::shared_ptr<ClientSet>> New(const RestConfig& config);

  // namespace_ empty lists across all namespaces.
  base::Result<std::vector<DaemonSet>> ListDaemonSets(const base::Context& ctx, const std::string& namespace_,
                                                      const std::string& labelSelector);
  base::Result<DaemonSet> GetDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                       const std::string& name);
  base::Result<DaemonSet> CreateDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                          const DaemonSet& ds);
  // Sends the whole object; its metadata.resourceVersion makes the write conditional.
  base::Result<DaemonSet> UpdateDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                          const DaemonSet& ds);
  // Default delete options: no grace period, precondition or propagation policy.
  base::Error DeleteDaemonSet(const base::Context& ctx, const std::string& namespace_, const std::string& name);

  base::Result<Deployment> GetDeployment(const base::Context& ctx, const std::string& namespace_,
                                         const std::string& name);

 private:
  ClientSet() = default;
  base::Result<nlohmann::json> send(const base::Context& ctx, const std::string& method, const std::string& path,
                                    const std::string& query, const nlohmann::json* body);

  std::string host_;
  std::string bearerToken_;
  std::unique_ptr<ExecCredentialProvider> exec_;
  std::unique_ptr<http::Client> http_;
};

}  // namespace k8s

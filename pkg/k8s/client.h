// The process-wide Kubernetes client, built from a kubeconfig's current
// context, and the check that the context points at the cluster in use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log.h"
#include "pkg/k8s/clientset.h"
#include "pkg/k8s/kubeconfig.h"

namespace k8s {

struct Client {
  std::shared_ptr<ClientSet> clientSet;
  KubeConfig kubeConfig;
};

// Reachability of the cluster's API endpoint, as the precheck probes it.
enum class ConnStatus : std::uint8_t { Reachable = 0, Unreachable = 1 };

extern const base::Error ErrNoRecognizedCNIsFound;                    // "error no recognized CNIs found"
extern const base::Error ErrNoRecognizedCSIsFound;                    // "error no recognized CSIs found"
extern const base::Error ErrIncorrectClusterSetInKubeCurrentContext;  // "incorrect cluster set in current-context"

// True when err's chain holds an API status error that means "not found".
bool IsNotFoundErr(const base::Error& err);

// Loads the kubeconfig at kubeconfigPath and replaces the process-wide client;
// on failure the earlier client stays.
base::Error InitClient(const base::Logger& fileLogger, const std::string& kubeconfigPath);

// Checks that the current context is an EKS cluster ARN naming clusterName.
base::Error CheckCurrentContext(const base::Logger& fileLogger, const std::string& clusterName);

// The process-wide client, or an error when InitClient has not succeeded yet.
base::Result<const Client*> CurrentClient();

}  // namespace k8s

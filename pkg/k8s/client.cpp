/*
 * Holds the process-wide Kubernetes client and checks that the kubeconfig's current context names
 * the expected cluster. InitClient loads the kubeconfig, turns its current context into a REST
 * configuration and builds a ClientSet. It stores both only after all three steps succeed.
 * CurrentClient hands out a pointer to that stored client, and CheckCurrentContext reads the
 * context through it, so InitClient must succeed before either of them is useful.
 */
#include "pkg/k8s/client.h"

#include <optional>
#include <vector>

#include "pkg/base/fmt.h"
#include "pkg/k8s/status_error.h"

namespace k8s {

const base::Error ErrNoRecognizedCNIsFound = base::Error::New("error no recognized CNIs found");
const base::Error ErrNoRecognizedCSIsFound = base::Error::New("error no recognized CSIs found");
const base::Error ErrIncorrectClusterSetInKubeCurrentContext =
    base::Error::New("incorrect cluster set in current-context");

namespace {
// Written only by InitClient, which never runs beside another operation.
std::optional<Client> client;
}  // namespace

bool IsNotFoundErr(const base::Error& err) { return HasStatusReason(err, "NotFound", 404); }

base::Result<const Client*> CurrentClient() {
  if (!client) return base::Fail(base::Error::New("kube client is not initialized"));
  // The pointer refers to the stored client itself, so a later successful InitClient changes what
  // it sees.
  return &*client;
}

base::Error InitClient(const base::Logger& fileLogger, const std::string& kubeconfigPath) {
  fileLogger.Info("Initiating k8s Client");
  auto kubeConfig = LoadKubeConfig(kubeconfigPath);
  if (!kubeConfig) {
    fileLogger.Error("Failed to build config from flags", kubeConfig.error());
    return base::Errorf("failed to build config from flags: %w", kubeConfig.error());
  }
  auto restConfig = RESTConfigFromKubeConfig(*kubeConfig);
  if (!restConfig) {
    fileLogger.Error("Failed to convert raw kubeConfig to REST config", restConfig.error());
    return base::Errorf("failed to convert raw kubeConfig to REST config: %w", restConfig.error());
  }
  auto clientSet = ClientSet::New(*restConfig);
  if (!clientSet) {
    fileLogger.Error("Failed to create new kube config", clientSet.error());
    return base::Errorf("failed to create new kube config: %w", clientSet.error());
  }
  client = Client{std::move(*clientSet), std::move(*kubeConfig)};
  fileLogger.Info("k8s client got initiated sucessfully");
  return {};
}

base::Error CheckCurrentContext(const base::Logger& fileLogger, const std::string& clusterName) {
  auto c = CurrentClient();
  if (!c) return c.error();
  const std::string& currentContext = (*c)->kubeConfig.currentContext;
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits on every '/' and keeps empty pieces. "arn:aws:eks:region:account:cluster/demo" gives
  // the ARN prefix and "demo", and a context without '/' gives one piece.
  for (;;) {
    size_t pos = currentContext.find('/', start);
    parts.push_back(currentContext.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  const std::string expectedFormat = "arn:aws:eks:<AWS-region>:<AWS-account-ID>:cluster/<cluster-name>";
  // Fewer than two pieces means there is no '/' at all.
  if (parts.size() < 2) {
    fileLogger.Error("Invalid current-context format for EKS cluster",
                     {{"current-context", currentContext}, {"expected-format", expectedFormat}});
    return base::Errorf("invalid current-context %q format for EKS cluster. Expected format:" + expectedFormat,
                        currentContext);
  }
  // Only the second piece is compared and the ARN prefix is never checked, so a context such as
  // "x/demo/y" also matches cluster "demo".
  if (parts[1] == clusterName) return {};
  fileLogger.Error("Current-context is not set to the cluster", ErrIncorrectClusterSetInKubeCurrentContext,
                   {{"current-context", currentContext}, {"cluster", clusterName}});
  return base::Errorf("current-context %q is not set to the cluster %q: %w", currentContext, clusterName,
                      ErrIncorrectClusterSetInKubeCurrentContext);
}

}  // namespace k8s

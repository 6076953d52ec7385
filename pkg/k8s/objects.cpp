/*
 * Reads the NuvoKarpenter Deployment, deletes a named DaemonSet, and rewrites the EKS pod-identity
 * agent DaemonSet's node affinity with "NotIn". Each function takes the shared client from
 * CurrentClient and returns its error at once if there is none. The two reads retry their fetch
 * through ExponentialBackoffWithContext and store the object in a local that the lambda captures
 * by reference. The delete and the update are each sent once. Failures are logged to fileLogger
 * and returned wrapped with context.
 */
#include "pkg/k8s/objects.h"

#include "pkg/base/fmt.h"
#include "pkg/k8s/affinity.h"
#include "pkg/k8s/client.h"
#include "pkg/k8s/wait.h"

namespace k8s {

namespace {
constexpr char kNuvoKarpenterDeployment[] = "nuvokarpenter-orv";
constexpr char kIdentityAgentDaemonSet[] = "eks-pod-identity-agent";
constexpr char kIdentityAgentNamespace[] = "kube-system";

// Returns metadata[key] when it is a string, and an empty string when metadata, the key or a
// string value is missing.
std::string metadataField(const nlohmann::json& obj, const char* key) {
  if (obj.contains("metadata") && obj["metadata"].is_object() && obj["metadata"].contains(key) &&
      obj["metadata"][key].is_string()) {
    return obj["metadata"][key].get<std::string>();
  }
  return "";
}
}  // namespace

base::Result<Deployment> GetNuvoKarpenter(const base::Context& ctx, const std::string& namespace_,
                                          const base::Logger& fileLogger) {
  fileLogger.Info("Fetching NuvoKarpenter");
  auto c = CurrentClient();
  if (!c) return base::Fail(c.error());
  Deployment deployment;
  // The lambda returns {done, error}. It gives false with the wrapped fetch error while the Get
  // fails, and true once the Deployment has been moved into the captured local.
  base::Error err = ExponentialBackoffWithContext(ctx, backoff, [&](const base::Context& ctx) {
    auto d = (*c)->clientSet->GetDeployment(ctx, namespace_, kNuvoKarpenterDeployment);
    if (!d) {
      return std::pair{false, base::Errorf("failed to fetch deployment %q in namespace %q: %w",
                                           kNuvoKarpenterDeployment, namespace_, d.error())};
    }
    deployment = std::move(*d);
    return std::pair{true, base::Error{}};
  });
  // Only a backoff that ends without error returns the captured Deployment.
  if (err) {
    fileLogger.Error("Failed to fetch the deployment", err);
    return base::Fail(base::Errorf("failed to fetch NuvoKarpenter's deployments: %w", err));
  }
  fileLogger.Info("Fetched NuvoKarpenter successfully");
  return deployment;
}

base::Error RemoveDaemonSet(const base::Context& ctx, const std::string& namespace_, const std::string& name,
                            const base::Logger& fileLogger) {
  auto c = CurrentClient();
  if (!c) return c.error();
  // A single attempt with no retry; the returned error wraps the client's error with %w.
  if (auto err = (*c)->clientSet->DeleteDaemonSet(ctx, namespace_, name)) {
    fileLogger.Error("Failed to delete DaemonSet", err);
    return base::Errorf("failed to delete DaemonSet %q in namespace %q: %w", name, namespace_, err);
  }
  return {};
}

base::Result<DaemonSet> UpdateIdentityAgentConfiguration(const base::Context& ctx, const base::Logger& fileLogger) {
  fileLogger.Info("Updating identity agent's configuration");
  auto c = CurrentClient();
  if (!c) return base::Fail(c.error());
  DaemonSet agent;
  base::Error err = ExponentialBackoffWithContext(ctx, backoff, [&](const base::Context& ctx) {
    auto ds = (*c)->clientSet->GetDaemonSet(ctx, kIdentityAgentNamespace, kIdentityAgentDaemonSet);
    if (!ds) {
      // A missing agent reports true, the same flag as success, together with its error, while
      // other fetch failures report false.
      if (IsNotFoundErr(ds.error())) {
        return std::pair{true, base::Errorf("daemonSet %q not found in namespace %q: %w", kIdentityAgentDaemonSet,
                                            kIdentityAgentNamespace, ds.error())};
      }
      return std::pair{false,
                       base::Errorf("failed to list the EKS pod's identity agent's DaemonSet: %w", ds.error())};
    }
    agent = std::move(*ds);
    return std::pair{true, base::Error{}};
  });
  if (err) {
    fileLogger.Error("Failed to list the EKS pod's identity agent's DaemonSet", err);
    return base::Fail(base::Errorf("failed to fetch the EKS pod's identity agent's DaemonSets: %w", err));
  }
  // Keeps the agent off kelvu nodes through the "NotIn" operator; the update is then sent once,
  // with no conflict retry.
  DaemonSet updated = configureDaemonSetNodeAffinityForKelvuNode(agent, "NotIn");
  // Name and namespace come from the rewritten object itself and are empty strings if its metadata
  // lacks them. ns also chooses where UpdateDaemonSet sends the object.
  std::string name = metadataField(updated, "name");
  std::string ns = metadataField(updated, "namespace");
  auto result = (*c)->clientSet->UpdateDaemonSet(ctx, ns, updated);
  if (!result) {
    fileLogger.Error("Failed to update the DaemonSet", result.error());
    return base::Fail(base::Errorf("failed to update DaemonSets/%s in namespace %q: %w", name, ns, result.error()));
  }
  fileLogger.Info("Updated identity agent's configuration successfully");
  return result;
}

}  // namespace k8s

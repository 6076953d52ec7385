// Writing a kubeconfig: one EKS cluster's cluster, user and context merged by
// name into an existing file under an exclusive lock, other entries kept.
#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace k8s {

// Merges the clusters, users and contexts of `update` into the kubeconfig at
// path (a missing file counts as empty), replacing same-named entries whole;
// everything else in the file stays. With setCurrentContext the file's
// current context becomes update's. Holds a lock file in the temporary
// directory, named from a hash of the path, across the read and the write.
base::Error ModifyKubeconfigFile(const std::string& path, const YAML::Node& update, bool setCurrentContext,
                                 const base::Logger& fileLogger);

// The lock file ModifyKubeconfigFile takes for path.
std::string KubeconfigLockPath(const std::string& path);

// Writes the cluster, user (bearer token) and context named by clusterARN and
// makes clusterARN the current context; returns the file's name.
base::Result<std::string> WriteKubeconfig(const std::string& kubeconfigPath, const std::string& clusterARN,
                                          const std::string& clusterEndpoint, const std::string& eksToken,
                                          const std::string& certificateAuthorityData,
                                          const base::Logger& fileLogger);

}  // namespace k8s

// Operations on single objects: the NuvoKarpenter Deployment, deleting a
// DaemonSet, and keeping the EKS pod-identity agent off the kelvu nodes.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "pkg/k8s/clientset.h"

namespace k8s {

base::Result<Deployment> GetNuvoKarpenter(const base::Context& ctx, const std::string& namespace_,
                                          const base::Logger& fileLogger);

base::Error RemoveDaemonSet(const base::Context& ctx, const std::string& namespace_, const std::string& name,
                            const base::Logger& fileLogger);

base::Result<DaemonSet> UpdateIdentityAgentConfiguration(const base::Context& ctx, const base::Logger& fileLogger);

}  // namespace k8s

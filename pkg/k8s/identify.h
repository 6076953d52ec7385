// Finding the CNI and CSI DaemonSets this installer knows, by their labels,
// in all namespaces.
#pragma once

#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "pkg/k8s/clientset.h"

namespace k8s {

// AWS VPC CNI, the maker's ORV CNI, then Calico; ErrNoRecognizedCNIsFound when none.
base::Result<std::vector<DaemonSet>> IdentifyCNI(const base::Context& ctx, const base::Logger& fileLogger);

// AWS EBS CSI, then the maker's ORV CSI; ErrNoRecognizedCSIsFound when none.
base::Result<std::vector<DaemonSet>> IdentifyCSI(const base::Context& ctx, const base::Logger& fileLogger);

}  // namespace k8s

// The maker's CNI and CSI DaemonSets: derived from the AWS ones, pinned to the
// kelvu nodes while the AWS ones are kept off them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "pkg/k8s/clientset.h"

namespace k8s {

// The DaemonSets updated (in identification order) and created, with every
// error met; no list at all after a failed identification.
struct DaemonSetUpdates {
  std::optional<std::vector<DaemonSet>> daemonSets;
  base::Error err;
};

DaemonSetUpdates UpdateCNIConfiguration(const base::Context& ctx, const base::Logger& fileLogger,
                                        const std::string& cniImage, const std::string& cniInitImage);

DaemonSetUpdates UpdateCSIConfiguration(const base::Context& ctx, const base::Logger& fileLogger,
                                        const std::string& csiImage);

base::Result<DaemonSet> createOrvCNIFromAWSCNI(const base::Context& ctx, const DaemonSet& awsCNI,
                                               const std::string& cniImage, const std::string& cniInitImage,
                                               const base::Logger& fileLogger);

base::Result<DaemonSet> createOrvCSIFromAWSCSI(const base::Context& ctx, const DaemonSet& awsCSI,
                                               const std::string& csiImage, const base::Logger& fileLogger);

// The objects the two creations send, without sending them.
DaemonSet deriveOrvCNIFromAWSCNI(const DaemonSet& awsCNI, const std::string& cniImage,
                                 const std::string& cniInitImage);
DaemonSet deriveOrvCSIFromAWSCSI(const DaemonSet& awsCSI, const std::string& csiImage);

// In place: the maker's node agent loses its network policy, and the first
// "aws-node" container gets AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG.
DaemonSet& updateCNICustomNetworkConfig(DaemonSet& cniDS, bool isAWSVPCK8SCNICustomNetworkConfigEnabled);

// In place: the container at containerIdx gets envKey set to "true" or "false".
DaemonSet& addOrUpdateContainerEnvInDaemonSet(DaemonSet& ds, size_t containerIdx, const std::string& envKey,
                                              bool envVal);

// In place: "--enable-network-policy=<any>" becomes "...=false" in every "aws-eks-nodeagent" container.
DaemonSet& disableNetworkPolicyArgForOrvNodeDS(DaemonSet& ds);

}  // namespace k8s

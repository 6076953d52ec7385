// The named flag sets that several commands share, and the process-wide
// values their flags are bound to. Workflows read the values when they run.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace flags {

// The management server's SSH port.
inline constexpr int DefaultMgmtServerSSHPort = 22;

// "mgmt-server"
extern std::string Region;
extern std::string MgmtServerAMIID;
extern std::string SSHKeyPairName;
extern bool TerminationProtection;
extern std::string MgmtServerSubnetID;
// "tarvo"
extern bool TarvoEnableHyperthreading;
extern bool TarvoEnableBalloon;
// "tf"
extern std::string Environment;
extern std::string ModuleSrcDir;
// "standalone"
extern std::string ClusterName;
extern std::string VPCCIDR;
// "ssh"
extern std::string SSHUsername;
extern std::string SSHPrivateKeyFile;
// "ha"
extern std::string NFSDNSName;
extern std::string NFSSecgroupID;
// "kubernetes"
extern std::string CSIImage;
extern std::string CNIImage;
extern std::string CNIInitImage;
// "skip-orv-karpenter"
extern bool SkipOrvKarpenter;

// The sets made by the latest ParseFlagSets call.
extern std::shared_ptr<cli::FlagSet> MgmtServerFlagSet;
extern std::shared_ptr<cli::FlagSet> TarvoFlagSet;
extern std::shared_ptr<cli::FlagSet> TFFlagSet;
extern std::shared_ptr<cli::FlagSet> StandaloneFlagSet;
extern std::shared_ptr<cli::FlagSet> SSHFlagSet;
extern std::shared_ptr<cli::FlagSet> HAFlagSet;
extern std::shared_ptr<cli::FlagSet> DestroyFlagSet;
extern std::shared_ptr<cli::FlagSet> K8sFlagSet;
extern std::shared_ptr<cli::FlagSet> SkipOrvKarpenterFlagSet;

// The default images of the maker's CNI and CSI plugins.
std::string DefaultCSIImage();
std::string DefaultCNIImage();
std::string DefaultCNIInitImage();

// Makes every set afresh, bound to the shared values, which it resets to
// their defaults. Never fails.
base::Error ParseFlagSets(const base::Logger& fileLogger);

}  // namespace flags

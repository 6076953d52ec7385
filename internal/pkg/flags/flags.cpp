/*
 * Holds the storage for the shared flag values and builds the nine named flag sets that bind them.
 * ParseFlagSets replaces every set pointer with a new set and registers each flag against one of
 * the variables defined here, with a name, a default and help text. The set pointers are null
 * until ParseFlagSets has run, so it must come before any command adds or reads a set. The default
 * plugin images are composed from the registry and namespace constants in the build settings.
 */
#include "internal/pkg/flags/flags.h"

#include "pkg/configs/build_settings.h"

namespace flags {

// The declared initial values (true, true, true, "k8s", false) equal the defaults ParseFlagSets
// registers for the same flags, so these values agree before and after the sets are built.
std::string Region;
std::string MgmtServerAMIID;
std::string SSHKeyPairName;
bool TerminationProtection = true;
std::string MgmtServerSubnetID;
bool TarvoEnableHyperthreading = true;
bool TarvoEnableBalloon = true;
std::string Environment = "k8s";
std::string ModuleSrcDir;
std::string ClusterName;
std::string VPCCIDR;
std::string SSHUsername;
std::string SSHPrivateKeyFile;
std::string NFSDNSName;
std::string NFSSecgroupID;
// These three start empty, unlike their registered defaults, which ParseFlagSets computes from the
// Default*Image helpers.
std::string CSIImage;
std::string CNIImage;
std::string CNIInitImage;
bool SkipOrvKarpenter = false;

// Global shared_ptrs start null; each ParseFlagSets call swaps in a new set, and an older set
// lives on only while some other holder keeps a copy of its pointer.
std::shared_ptr<cli::FlagSet> MgmtServerFlagSet;
std::shared_ptr<cli::FlagSet> TarvoFlagSet;
std::shared_ptr<cli::FlagSet> TFFlagSet;
std::shared_ptr<cli::FlagSet> StandaloneFlagSet;
std::shared_ptr<cli::FlagSet> SSHFlagSet;
std::shared_ptr<cli::FlagSet> HAFlagSet;
std::shared_ptr<cli::FlagSet> DestroyFlagSet;
std::shared_ptr<cli::FlagSet> K8sFlagSet;
std::shared_ptr<cli::FlagSet> SkipOrvKarpenterFlagSet;

namespace {
// Joins the pieces as registry/namespace/repository:tag; for example ("aws-ebs-csi-driver",
// "v1.37.0") ends in "/aws-ebs-csi-driver:v1.37.0" after the two configured prefixes.
std::string image(const std::string& repository, const std::string& tag) {
  return std::string(configs::kImageRegistry) + "/" + configs::kImageNamespace + "/" + repository + ":" + tag;
}
}  // namespace

std::string DefaultCSIImage() { return image("aws-ebs-csi-driver", "v1.37.0"); }
// The CNI and CNI init images carry the same tag, so changing one tag without the other gives the
// two plugins different releases.
std::string DefaultCNIImage() { return image("aws-vpc-cni-driver", "v1.19.0"); }
std::string DefaultCNIInitImage() { return image("aws-vpc-cni-init", "v1.19.0"); }

// Registers flags in a fixed order, one set after another, writing a line to the file log as each
// set is finished; nothing in it can fail, and it ends by returning an empty error.
base::Error ParseFlagSets(const base::Logger& fileLogger) {
  MgmtServerFlagSet = std::make_shared<cli::FlagSet>("mgmt-server");
  // Each registration passes the bound variable, the flag name, a third argument that is empty
  // here, the default and the help text.
  MgmtServerFlagSet->String(&Region, "region", "", "", "Region the Management Server instance will be deployed in.");
  MgmtServerFlagSet->String(&MgmtServerAMIID, "mgmt-server-ami-id", "", "",
                            "By default, quintor auto-detects the latest Management Server AMI in the region. Use "
                            "this flag to specify a custom AMI ID.");
  MgmtServerFlagSet->String(&SSHKeyPairName, "ssh-key-pair-name", "", "",
                            "Name of the SSH key pair to use for the Management Server instance.");
  // Bool flags take the same argument order, with true or false as the default.
  MgmtServerFlagSet->Bool(&TerminationProtection, "termination-protection", "", true,
                          "A flag to enable/disable termination protection of the Management Server instance.");
  MgmtServerFlagSet->String(
      &MgmtServerSubnetID, "mgmt-server-subnet-id", "", "",
      "Management server (public)'s subnet ID. By default, quintor selects the first public subnet based on "
      "alphabetical order. This flag is to override that. The subnet must be public and belong to the same VPC as "
      "the cluster. For standalone flow, this is applicable from the second run onwards.");
  fileLogger.Info("Management server's flag set initialized");

  TarvoFlagSet = std::make_shared<cli::FlagSet>("tarvo");
  TarvoFlagSet->Bool(&TarvoEnableHyperthreading, "enable-hyperthreading", "", true,
                     "A flag to enable/disable hyperthreading on the Tarvo instances.");
  TarvoFlagSet->Bool(&TarvoEnableBalloon, "enable-balloon", "", true,
                     "A flag to enable/disable the balloon driver on the Tarvo instances.");
  fileLogger.Info("Tarvo's flag set initialized");

  TFFlagSet = std::make_shared<cli::FlagSet>("tf");
  // "k8s" is the only value the help text names as supported; nothing here checks the value given.
  TFFlagSet->String(&Environment, "environment", "", "k8s",
                    "The environment configuration profile to used while installing Zemra. Supported values: [k8s]");
  TFFlagSet->String(
      &ModuleSrcDir, "module-src-dir", "", "",
      "Use this flag to load the Zemra Terraform modules from a local directory. The value must be an absolute path "
      "to the local directory, containing the .tar.gz files of all the Zemra Terraform module. Each .tar.gz file "
      "must be named after the convention 'zemra-<module-name>-<version>.tar.gz', as seen in the quintor GitHub "
      "release page.");
  fileLogger.Info("Terraform's flag set initialized");

  StandaloneFlagSet = std::make_shared<cli::FlagSet>("standalone");
  // Only this flag and ssh-private-key-file pass a non-empty third argument, "c" and "i".
  StandaloneFlagSet->String(&ClusterName, "cluster", "c", "",
                            "Cluster name (and arbitrary name for standalone stack) which will be used as the prefix "
                            "for all resources.");
  StandaloneFlagSet->String(
      &VPCCIDR, "vpc-cidr", "", "",
      "CIDR block to be used for the new standalone VPC. Used only with 'create-standalone' command.");
  fileLogger.Info("Standalone's flag set initialized");

  SSHFlagSet = std::make_shared<cli::FlagSet>("ssh");
  SSHFlagSet->String(&SSHUsername, "ssh-username", "", "",
                     "Username to use for SSH connection to the Zemra Management Server.");
  SSHFlagSet->String(&SSHPrivateKeyFile, "ssh-private-key-file", "i", "",
                     "Path to the private key file to use for SSH connection to the Zemra Management Server. This "
                     "private key must match that of the SSH key pair name used to install the Zemra Management "
                     "Server.");
  fileLogger.Info("SSH's flag set initialized");

  HAFlagSet = std::make_shared<cli::FlagSet>("ha");
  HAFlagSet->String(&NFSDNSName, "nfs-dns-name", "", "",
                    "DNS name of the remote NFS server to be used for the HA Zemra. The Zemra Management Server, "
                    "controller and worker will share this remote file share. Not available for standalone stack.");
  HAFlagSet->String(&NFSSecgroupID, "nfs-security-group-id", "", "",
                    "Security group ID of the NFS server to be used for the HA cluster. Not available for "
                    "standalone stack.");
  fileLogger.Info("HA's flag set initialized");

  // Holds no flags; it exists only as a named set.
  DestroyFlagSet = std::make_shared<cli::FlagSet>("destroy");
  fileLogger.Info("Destroy's flag set initialized");

  K8sFlagSet = std::make_shared<cli::FlagSet>("kubernetes");
  // Defaults are computed on each ParseFlagSets call from the build-settings registry and
  // namespace.
  K8sFlagSet->String(&CSIImage, "csi-image", "", DefaultCSIImage(),
                     "Docker image name for the Container Storage Interface (CSI) plugin");
  K8sFlagSet->String(&CNIImage, "cni-image", "", DefaultCNIImage(),
                     "Docker image name for the Container Network Interface (CNI) plugin");
  K8sFlagSet->String(&CNIInitImage, "cni-init-image", "", DefaultCNIInitImage(),
                     "Docker image name for the Container Network Interface (CNI) Init plugin");
  fileLogger.Info("K8s's flag set initialized");

  SkipOrvKarpenterFlagSet = std::make_shared<cli::FlagSet>("skip-orv-karpenter");
  // The flag shares its name with its set, and its help text spells out the default itself.
  SkipOrvKarpenterFlagSet->Bool(&SkipOrvKarpenter, "skip-orv-karpenter", "", false,
                                "Skip deploying Orvane's Karpenter (nuvokarpenter). (default false)");
  fileLogger.Info("All flags parsed successfully");
  // Always success; callers can still check it like any other base::Error.
  return {};
}

}  // namespace flags

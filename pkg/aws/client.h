// The process-wide AWS client: one loaded configuration, the snapshot IDs of
// its region from the release manifest, and the five service clients.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/aws/autoscaling.h"
#include "pkg/aws/config.h"
#include "pkg/aws/ec2.h"
#include "pkg/aws/eks.h"
#include "pkg/aws/iam.h"
#include "pkg/aws/sts.h"
#include "pkg/base/log.h"
#include "pkg/zemra/manifest.h"

namespace aws {

struct Client {
  std::string Region;
  std::string UbuntuSnapshotID;
  std::string K8sSnapshotID;
  std::shared_ptr<const EC2Client> EC2;
  std::shared_ptr<const EKSClient> EKS;
  std::shared_ptr<const IAMClient> IAM;
  std::shared_ptr<const STSClient> STS;
  std::shared_ptr<const AutoScalingClient> ASG;
  base::Logger log;
  base::Logger fileLogger;
};

extern const base::Error ErrAMINotFound;           // "error AMI not found"
extern const base::Error ErrOIDCProviderNotFound;  // "error OIDC provider not found"
extern const std::vector<std::string> RequiredNodegroupPolicyARNs;

// Builds the process-wide client once; a later call loads and checks again
// but keeps the first client.
base::Error InitClient(const base::Logger& logger, const base::Logger& fileLogger, const std::string& region,
                       const std::string& awsProfile, const zemra::Manifest& manifest,
                       const std::vector<std::string>& sharedConfigFiles,
                       const std::vector<std::string>& sharedCredentialFiles, bool enableSnapshotIDCheck);

base::Result<Config> loadConfig(const base::Logger& fileLogger, const std::string& region,
                                const std::string& awsProfile, const std::vector<std::string>& sharedConfigFiles,
                                const std::vector<std::string>& sharedCredentialFiles);

// The region of the process-wide client; InitClient must have succeeded.
const std::string& Region();

// The process-wide client for the package's operations; InitClient must have succeeded.
const Client& CurrentClient();

}  // namespace aws

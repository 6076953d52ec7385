/*
 * Persistent flag storage: the HTTP timeout starts at two minutes, the apply timeout at thirty.
 */
#include "internal/pkg/flags/persistent.h"

namespace flags {

std::string AWSProfile;
std::string KubeConfig;
std::vector<std::string> AWSSharedConfigFiles;
std::vector<std::string> AWSSharedCredentialFiles;
base::Duration HTTPTimeout = std::chrono::minutes(2);
base::Duration ApplyTimeout = std::chrono::minutes(30);

}  // namespace flags

// Values of the root command's persistent flags, bound by the root command and
// read by the pre-run and the run hooks once the command line is parsed.
#pragma once

#include <string>
#include <vector>

#include "pkg/base/duration.h"

namespace flags {

extern std::string AWSProfile;
extern std::string KubeConfig;
extern std::vector<std::string> AWSSharedConfigFiles;
extern std::vector<std::string> AWSSharedCredentialFiles;
extern base::Duration HTTPTimeout;
extern base::Duration ApplyTimeout;

// Copies the parsed persistent values into a command's inputs record, for
// whichever of the fields it has.
template <class Inputs>
Inputs WithParsedPersistentFlags(Inputs in) {
  if constexpr (requires { in.KubeConfigPath; }) in.KubeConfigPath = KubeConfig;
  if constexpr (requires { in.HTTPTimeoutDuration; }) in.HTTPTimeoutDuration = HTTPTimeout;
  if constexpr (requires { in.ApplyTimeoutDuration; }) in.ApplyTimeoutDuration = ApplyTimeout;
  return in;
}

}  // namespace flags

// Loads the standard AWS configuration chain: environment, shared config and
// credentials files with profiles, and the credential sources they name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/aws/config.h"
#include "pkg/aws/ini.h"
#include "pkg/base/context.h"

namespace aws {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup ProcessEnv();

struct LoadOptions {
  // When given, these replace the default file of their kind.
  std::vector<std::string> SharedConfigFiles;
  std::vector<std::string> SharedCredentialsFiles;
  std::string Profile;  // given programmatically: wins over environment keys
  std::string Region;
  std::optional<int> RetryMaxAttempts;
  std::optional<base::Duration> RetryMaxBackoff;
  // For tests: the environment, the clock, the home directory, the transport.
  EnvLookup Env;
  WallClock Clock;
  std::string HomeDir;
  std::shared_ptr<http::Client> HTTP;
  std::function<double()> Jitter;
};

// The named profile does not exist in any of the files read.
struct ProfileNotExistError {
  std::string Profile;
};

base::Result<Config> LoadDefaultConfig(const base::Context& ctx, const LoadOptions& opts);

// The sections of the given files merged in order (later files win per key);
// unreadable files are skipped, unparsable ones fail.
base::Result<IniSections> LoadSharedFiles(const std::vector<std::string>& files);

}  // namespace aws

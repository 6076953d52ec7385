/*
 * Attaches named flag sets and required marks to a workflow command. The flag definitions are
 * parsed first, then each name is looked up in a fixed table and merged in the given order, with
 * unknown names skipped without a word. A failure to parse or to mark a flag is warned on both
 * loggers and never stops the build.
 */
#include "cmd/quintor/root/common/command_builder.h"

#include <map>

#include "internal/pkg/flags/flags.h"
#include "pkg/base/fmt.h"

namespace cmd::common {

namespace {

// The table is rebuilt on each call, and an unknown name returns null.
std::shared_ptr<cli::FlagSet> setNamed(const std::string& name) {
  const std::map<std::string, std::shared_ptr<cli::FlagSet>> sets = {
      {"mgmt-server", flags::MgmtServerFlagSet}, {"tarvo", flags::TarvoFlagSet},
      {"tf", flags::TFFlagSet},                  {"standalone", flags::StandaloneFlagSet},
      {"ssh", flags::SSHFlagSet},                {"ha", flags::HAFlagSet},
      {"destroy", flags::DestroyFlagSet},        {"kubernetes", flags::K8sFlagSet},
      {"skip-orv-karpenter", flags::SkipOrvKarpenterFlagSet},
  };
  auto it = sets.find(name);
  return it == sets.end() ? nullptr : it->second;
}

}  // namespace

void AddFlagSetsAndRequired(cli::Command& cmd, const base::Logger& logger, const base::Logger& fileLogger,
                            const std::vector<std::string>& sets, const std::vector<std::string>& required,
                            const std::string& markFailure) {
  if (base::Error err = flags::ParseFlagSets(fileLogger)) {
    logger.Warn(base::Sprintf("failed to parse flag set: %v", err));
    fileLogger.Warn("Failed to parse flag set", err);
  }
  for (const auto& name : sets) {
    if (auto set = setNamed(name)) cmd.Flags().AddFlagSet(*set);
  }
  // A format containing %q gets the flag name and then the error; otherwise it gets only the
  // error.
  const bool withName = markFailure.find("%q") != std::string::npos;
  for (const auto& name : required) {
    if (base::Error err = cmd.MarkFlagRequired(name)) {
      std::string text = withName ? base::Sprintf(markFailure, name, err) : base::Sprintf(markFailure, err);
      logger.Warn(text);
      fileLogger.Warn("Failed to mark flag as required", err, {{"flag", name}});
    }
  }
}

}  // namespace cmd::common

// Building steps shared by the workflow commands: fresh flag sets merged in
// order, then the required marks; failures are only logged.
#pragma once

#include <string>
#include <vector>

#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace cmd::common {

// Calls ParseFlagSets, merges the named sets ("standalone", "tf", ...) into
// the command's flags in order and marks `required` in order. `markFailure`
// is the warning format for a failed mark (it takes the flag name, then the
// error, unless it has only one placeholder).
void AddFlagSetsAndRequired(cli::Command& cmd, const base::Logger& logger, const base::Logger& fileLogger,
                            const std::vector<std::string>& sets, const std::vector<std::string>& required,
                            const std::string& markFailure = "failed to mark flag %q as required: %v");

}  // namespace cmd::common

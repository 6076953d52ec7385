// Runs the operator's configured credential_process command through the
// shell, standard error and input left to the terminal, output captured.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace aws {

// The command's standard output; a non-zero exit or the context ending fails.
base::Result<std::string> RunShellCommand(const base::Context& ctx, const std::string& command);

}  // namespace aws

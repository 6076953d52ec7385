// The first steps of every workflow command's run hook: the progress line,
// the per-cluster paths, the flow decision and the module directories.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"
#include "pkg/configs/configs.h"

namespace cmd::common {

struct PrologueResult {
  configs::Configs configs;
  bool isStandaloneFlow = false;
};

struct PrologueOptions {
  std::string progressLine;     // printed first, followed by a line feed
  bool logSteps = false;        // routine lines after the paths and the flow decision
  bool logModuleDirs = false;   // a routine line after the module directories
};

// Steps 2 to 5 of the run prologue; a failure to create the module
// directories is logged and returned wrapped.
base::Result<PrologueResult> RunPrologue(const base::Context& ctx, const base::Logger& logger,
                                         const base::Logger& fileLogger, const std::string& configRoot,
                                         const std::string& quintorVersion, const PrologueOptions& opts);

}  // namespace cmd::common

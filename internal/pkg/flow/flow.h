// Whether a cluster is a standalone stack, as the Zemra module's outputs say.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/log.h"

namespace flow {

// True when the Zemra module in `zemraModuleConfigDir` has the boolean
// output "is_standalone_flow" set to true; false in every case that leaves
// the answer open. Never fails.
bool DetermineStandaloneFlowFlag(const base::Context& ctx, const base::Logger& logger,
                                 const base::Logger& fileLogger,
                                 const std::string& zemraModuleConfigDir);

}  // namespace flow

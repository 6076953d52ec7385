// What built the program and what it was built for, in Go's words.
#pragma once

#include <string>

namespace base {

std::string ToolchainName();     // "g++"
std::string ToolchainVersion();  // the compiler's version text
std::string TargetOS();          // "linux", "darwin"
std::string TargetArch();        // "amd64", "arm64"

}  // namespace base

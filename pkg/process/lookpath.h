// Finding a program on the search path ($PATH), as a shell would, but never
// in the current directory by way of a relative or empty $PATH entry.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace process {

extern const base::Error ErrNotFound;  // "executable file not found in $PATH"
extern const base::Error ErrDot;       // "cannot run executable found relative to current directory"

// The path of the executable `file`. A name with a slash is checked as it
// stands; a bare name is searched in the $PATH directories in order. Errors
// read: exec: "<file>": <reason>, with ErrNotFound or ErrDot in the chain.
base::Result<std::string> LookPath(const std::string& file);

}  // namespace process

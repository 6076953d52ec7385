// File-system paths as Go's path/filepath and os.UserHomeDir treat them.
#pragma once

#include <initializer_list>
#include <string>

#include "pkg/base/error.h"

namespace base {

// Cleans a path lexically: repeated and trailing separators, "." and ".."
// elements resolved; an empty result is ".".
std::string CleanPath(const std::string& p);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string JoinPath(std::initializer_list<std::string> elems);

// $HOME, or the password database's entry when it is unset.
Result<std::string> UserHomeDir();

// Creates `dir` and its missing parents with `mode` (before the umask); an
// existing directory is fine. Errors read like Go's: mkdir <path>: <reason>.
Error MkdirAll(const std::string& dir, unsigned mode);

// The text of errno as Go prints a syscall error ("permission denied").
std::string ErrnoText(int err);

}  // namespace base

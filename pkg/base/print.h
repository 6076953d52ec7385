// Standard output and error for the program's own lines: each call is one
// write, so lines of concurrent writers never interleave.
#pragma once

#include <string_view>

namespace base {

void Print(std::string_view text);     // standard output
void PrintErr(std::string_view text);  // standard error
// Sends Print/PrintErr to other descriptors; for tests of printed output.
void RedirectPrint(int outFd, int errFd);

}  // namespace base

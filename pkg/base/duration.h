// Durations in Go's text syntax, both ways ("1h30m" parsed, "2m0s" printed).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

// Parses a Go duration ("90s", "5m", "1h30m", "1.5h", "300ms", "-2m").
// Errors read like Go's: time: invalid duration "abc".
Result<Duration> ParseDuration(std::string_view text);

// Prints a duration as Go's time.Duration.String does ("2m0s", "1h30m0s", "1.5s", "0s").
std::string FormatDuration(Duration d);

}  // namespace base

// Reading a child's output stream: whole, or line by line with a bound on
// the length of a line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace process {

// The longest line ReadLines passes on, in bytes before its line feed
// (64 KiB with the line feed).
inline constexpr std::size_t kMaxLineLength = 64 * 1024 - 1;

extern const base::Error ErrLineTooLong;     // "line too long"
extern const base::Error ErrOutputTooLarge;  // "output too large"

using LineFunc = std::function<void(std::string_view line)>;
using ReadErrorFunc = std::function<void(const base::Error& err)>;

// Reads `fd` to its end and calls `onLine` for each line, without its line
// feed and without a carriage return just before it; a last line without a
// line feed counts too. A line longer than kMaxLineLength is reported once
// through `onError` (ErrLineTooLong); nothing more of the stream is passed
// on, but it is still read to its end so that the writer never blocks. A
// failing read is reported through `onError` and ends the reading.
void ReadLines(int fd, const LineFunc& onLine, const ReadErrorFunc& onError);

// Everything `fd` delivers up to its end.
base::Result<std::string> ReadAll(int fd);

// As ReadAll, but failing with ErrOutputTooLarge as soon as more than `limit`
// bytes arrived, and with the context's error once `ctx` ends, even while a
// process that left the child's group still holds the stream open. The
// context is looked at every 50 ms.
base::Result<std::string> ReadAll(int fd, const base::Context& ctx, std::size_t limit);

}  // namespace process

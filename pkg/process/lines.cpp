/*
 * Reads a descriptor in 64 KiB chunks, either splitting it into lines for a callback or collecting
 * it whole, in the second case bounded by a size limit and a context. All three readers read
 * through readSome, which hides EINTR, and word read failures through readError. ReadLines keeps a
 * partial line across chunks. Once a line outgrows kMaxLineLength it switches to draining: it
 * keeps reading to the end but passes nothing on.
 */
#include "pkg/process/lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

namespace process {

const base::Error ErrLineTooLong = base::Error::New("line too long");
const base::Error ErrOutputTooLarge = base::Error::New("output too large");

namespace {

// Each read asks for at most this many bytes, one more than kMaxLineLength, so one chunk can hold
// a whole maximal line with its line feed.
constexpr std::size_t kChunk = 64 * 1024;

// One read, retried on EINTR: bytes read, 0 at the end, -1 with errno set.
ssize_t readSome(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

base::Error readError(int err) { return base::Errorf("read: %s", base::ErrnoText(err)); }

// The carriage return is stripped only here, so while a line builds up it counts toward the bound;
// an end-of-stream "a\r" still comes out as "a".
void emit(std::string& line, const LineFunc& onLine) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  onLine(line);
  line.clear();
}

}  // namespace

void ReadLines(int fd, const LineFunc& onLine, const ReadErrorFunc& onError) {
  std::vector<char> buf(kChunk);
  std::string line;
  // Set once ErrLineTooLong has been reported; from then on chunks are thrown away until the end
  // or a read error.
  bool draining = false;
  for (;;) {
    ssize_t n = readSome(fd, buf.data(), buf.size());
    if (n < 0) {
      onError(readError(errno));
      return;
    }
    if (n == 0) {
      // An empty pending line means the stream ended right after a line feed, so "a\n" yields one
      // line, not two.
      if (!draining && !line.empty()) emit(line, onLine);
      return;
    }
    if (draining) continue;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      size_t take = lf == std::string_view::npos ? chunk.size() : lf;
      // Checked before appending: with 65,000 bytes held and 600 more before the line feed, 65,600
      // > 65,535 fails; 65,535 bytes plus "\n" passes.
      if (line.size() + take > kMaxLineLength) {
        // A line that can no longer end in time is refused as soon as it
        // outgrows the bound, not when its line feed finally arrives.
        draining = true;
        line.clear();
        // Releases the memory of the refused line, which may be close to 64 KiB.
        line.shrink_to_fit();
        onError(ErrLineTooLong);
        break;
      }
      line.append(chunk.substr(0, take));
      if (lf == std::string_view::npos) break;
      emit(line, onLine);
      // Skips the line feed; if it was the chunk's last byte the chunk is now empty, the loop ends
      // and the pending line stays empty.
      chunk.remove_prefix(lf + 1);
    }
  }
}

base::Result<std::string> ReadAll(int fd) {
  std::string out;
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = readSome(fd, buf.data(), buf.size());
    if (n < 0) return base::Fail(readError(errno));
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

base::Result<std::string> ReadAll(int fd, const base::Context& ctx, std::size_t limit) {
  std::string out;
  std::vector<char> buf(kChunk);
  for (;;) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    pollfd p{fd, POLLIN, 0};
    // The 50 ms wait bounds how long a silent stream delays the context check; a timeout (0) or
    // EINTR loops back to that check.
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return base::Fail(base::Errorf("poll: %s", base::ErrnoText(errno)));
    if (r <= 0) continue;
    ssize_t n = readSome(fd, buf.data(), buf.size());
    if (n < 0) return base::Fail(readError(errno));
    if (n == 0) return out;
    // Cannot wrap, since out never grows past limit: with limit 100 and 60 bytes held, a 64-byte
    // read fails (64 > 40), while reaching exactly the limit succeeds.
    if (static_cast<std::size_t>(n) > limit - out.size()) return base::Fail(ErrOutputTooLarge);
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace process

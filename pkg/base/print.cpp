/*
 * Print and PrintErr write to descriptors kept in atomics, so RedirectPrint can swap them while
 * other threads print; writeAll loops until every byte has been written.
 */
#include "pkg/base/print.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace base {

namespace {
std::atomic<int> gOut{1};
std::atomic<int> gErr{2};

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write advances past the bytes written and loops; EINTR retries, and any other error
    // drops the rest of the text without reporting it.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void Print(std::string_view text) { writeAll(gOut.load(), text); }
void PrintErr(std::string_view text) { writeAll(gErr.load(), text); }
void RedirectPrint(int outFd, int errFd) {
  gOut.store(outFd);
  gErr.store(errFd);
}

}  // namespace base

/*
 * Waits for a socket to become ready while giving way to a context's end and an optional deadline.
 * The constructor makes a nonblocking, close-on-exec pipe and registers a context callback that
 * writes a byte to it, so a blocked poll wakes when the context ends; each pass of WaitFd rechecks
 * the context and deadline before polling. WaitSession takes the socket and events from a libssh
 * session.
 */
#include "pkg/ssh/waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <libssh/libssh.h>

#include "pkg/base/path.h"

namespace ssh {

struct Waiter::Pipe {
  int r = -1;
  int w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

namespace {

bool setFlags(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  int fdfl = ::fcntl(fd, F_GETFD);
  return fl >= 0 && fdfl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

// Without the pipe (no descriptors left) the waits fall back to polling the
// context at this interval.
constexpr std::chrono::milliseconds kFallbackTick{100};

}  // namespace

Waiter::Waiter(const base::Context& ctx, std::optional<base::Clock::time_point> deadline,
               base::Error timeoutErr)
    : ctx_(ctx), deadline_(deadline), timeoutErr_(std::move(timeoutErr)) {
  // If the pipe or its flags fail, pipe_ stays null and no callback is registered.
  auto p = std::make_shared<Pipe>();
  int fds[2];
  if (::pipe(fds) == 0) {
    p->r = fds[0];
    p->w = fds[1];
    if (setFlags(p->r) && setFlags(p->w)) {
      pipe_ = p;
      registration_ = ctx_.OnDone([p] {
        char c = 1;
        // The byte is never read back, so the pipe stays readable and each later wait loops
        // straight to the context check.
        [[maybe_unused]] ssize_t n = ::write(p->w, &c, 1);
      });
    }
  }
}

base::Result<short> Waiter::WaitFd(int fd, short events) const {
  for (;;) {
    if (ctx_.Done()) return base::Fail(ctx_.Err());
    int timeoutMs = -1;
    if (deadline_) {
      // Example: 2.3 ms left gives a 3 ms poll; nothing left returns the time-out error.
      auto left = *deadline_ - base::Clock::now();
      if (left <= base::Clock::duration::zero()) return base::Fail(timeoutErr_);
      // Round up so the wait does not spin through its last millisecond.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    if (!pipe_ && (timeoutMs < 0 || timeoutMs > kFallbackTick.count())) {
      timeoutMs = static_cast<int>(kFallbackTick.count());
    }
    // poll ignores an entry with a negative descriptor, which covers the missing pipe.
    pollfd pfds[2] = {{fd, events, 0}, {pipe_ ? pipe_->r : -1, POLLIN, 0}};
    int n = ::poll(pfds, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::New("poll: " + base::ErrnoText(errno)));
    }
    if (pfds[1].revents != 0) continue;  // the context ended: reported above
    if (pfds[0].revents != 0) return pfds[0].revents;
  }
}

base::Result<short> Waiter::WaitSession(ssh_session_struct* session, short extra) const {
  socket_t fd = ssh_get_fd(session);
  if (fd == SSH_INVALID_SOCKET) {
    const char* why = ssh_get_error(session);
    return base::Fail(base::Error::New(why && *why ? why : "the SSH connection is closed"));
  }
  short events = POLLIN | extra;
  // POLLOUT only while libssh holds unsent data; otherwise a writable socket would wake poll at
  // once.
  if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  return WaitFd(fd, events);
}

}  // namespace ssh

// Waiting on the connection's socket in a way that gives way to a context:
// the library runs without blocking, and the socket is polled together with
// a pipe that the context's end writes to.
#pragma once

#include <memory>
#include <optional>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

struct ssh_session_struct;

namespace ssh {

class Waiter {
 public:
  // `deadline`, when given, ends the waits with a time-out error.
  Waiter(const base::Context& ctx, std::optional<base::Clock::time_point> deadline,
         base::Error timeoutErr = {});

  // Blocks until `fd` is ready for one of `events` (poll flags) and returns
  // the events that came, or fails when the context ends (its error) or the
  // deadline passes (the time-out error).
  base::Result<short> WaitFd(int fd, short events) const;

  // Blocks until the session's socket has something to read, or can take
  // what the library holds unsent, or is ready for `extra` events. A closed
  // socket is an error.
  base::Result<short> WaitSession(ssh_session_struct* session, short extra = 0) const;

 private:
  struct Pipe;
  base::Context ctx_;
  std::optional<base::Clock::time_point> deadline_;
  base::Error timeoutErr_;
  // Shared with the context's callback, so the pipe outlives a callback that
  // is still running when this waiter goes away.
  std::shared_ptr<Pipe> pipe_;
  base::DoneRegistration registration_;
};

}  // namespace ssh

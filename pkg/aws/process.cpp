#include "pkg/aws/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/base/fmt.h"

namespace aws {

base::Result<std::string> RunShellCommand(const base::Context& ctx, const std::string& command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::Errorf("pipe: %s", std::strerror(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return base::Fail(base::Errorf("fork: %s", std::strerror(errno)));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(fds[1]);
  std::string out;
  base::Error ctxErr;
  char buf[4096];
  for (;;) {
    if (ctx.Done()) {
      ctxErr = ctx.Err();
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1 << 20)) {
      ::kill(-pid, SIGKILL);
      ::close(fds[0]);
      ::waitpid(pid, nullptr, 0);
      return base::Fail(base::Error::New("credential process output is larger than 1 MiB"));
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ctxErr) return base::Fail(ctxErr);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return base::Fail(base::Errorf("credential process exited with status %d", code));
  }
  return out;
}

}  // namespace aws

#include "pkg/aws/process.h"

#include <cerrno>
#include <cstring>

#include "pkg/base/fmt.h"
#include "pkg/process/cmd.h"

namespace aws {

namespace {

constexpr std::size_t kMaxOutput = 1 << 20;

bool contextEnded(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded);
}

}  // namespace

base::Result<std::string> RunShellCommand(const base::Context& ctx, const std::string& command) {
  process::Cmd cmd(ctx, "/bin/sh", {"-c", command});
  cmd.SetArg0("sh");
  // The operator may have to answer a prompt (an MFA code, say) and read
  // the command's complaints.
  if (base::Error err = cmd.InheritStdin()) return base::Fail(err);
  if (base::Error err = cmd.InheritStderr()) return base::Fail(err);
  // The credentials are useless once the caller has given up: no grace.
  cmd.SetGracePeriod(base::Duration::zero());
  auto out = cmd.StdoutPipe();
  if (!out) return base::Fail(out.error());
  if (base::Error err = cmd.Start()) {
    const auto* spawn = base::As<process::SpawnError>(err);
    if (spawn == nullptr) return base::Fail(err);
    // A shell that cannot be executed reads as one that exited 127, the
    // shell's own code for a command it cannot run; only a failed fork has
    // a message of its own.
    if (spawn->errnum == EAGAIN || spawn->errnum == ENOMEM) {
      return base::Fail(base::Errorf("fork: %s", std::strerror(spawn->errnum)));
    }
    return base::Fail(base::Error::New("credential process exited with status 127"));
  }
  // Leaving early lets the destructor kill the command's group and reap it.
  auto text = out->ReadAll(ctx, kMaxOutput);
  if (!text) {
    if (base::Is(text.error(), process::ErrOutputTooLarge)) {
      return base::Fail(base::Error::New("credential process output is larger than 1 MiB"));
    }
    return base::Fail(text.error());
  }
  out->Close();
  base::Error err = cmd.Wait();
  if (!err) return std::move(*text);
  if (contextEnded(err)) return base::Fail(ctx.Err());
  const auto* st = base::As<process::ExitStatus>(err);
  if (st == nullptr) return base::Fail(err);
  int code = st->code >= 0 ? st->code : 128 + st->signal;
  return base::Fail(base::Errorf("credential process exited with status %d", code));
}

}  // namespace aws

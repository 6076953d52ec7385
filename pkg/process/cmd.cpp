/*
 * Runs a child program through posix_spawn and tracks it until it is reaped. Cmd collects settings
 * and pipe ends before Start. Start turns them into spawn actions and attributes, puts the child
 * in a new process group and closes the parent's copies of the child's pipe ends. It then starts a
 * watcher thread, which shares a Watch with the context's done callback and with Wait. The watcher
 * sends SIGINT to the group when the context ends first, then SIGKILL once the grace period
 * passes. Wait marks the child exited before reaping it, joins the watcher, and words the result
 * from the exit status and, after an interrupt, the context's error.
 */
#include "pkg/process/cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

// Passed to posix_spawn as is when SetEnv was never called, and copied by childEnvironment
// otherwise.
extern char** environ;

namespace process {

// Shared by the child's owner and its cancellation watcher.
struct Cmd::Watch {
  // The child's process ID, which is also its group ID because Start asks for a new group; Run
  // signals -pid to reach the whole group.
  pid_t pid;
  // How long Run waits for the exit after SIGINT before it sends SIGKILL.
  base::Duration grace;
  std::mutex mu;
  std::condition_variable cv;
  // Set by the context's done callback; wakes Run to begin the interrupt.
  bool contextDone = false;
  bool exited = false;  // set before the child is reaped, so its group ID stays valid
  // Set once SIGINT has been sent. Wait reads it only after joining the watcher, so no lock is
  // needed, and uses it to put the context's error into the result.
  bool interrupted = false;

  Watch(pid_t p, base::Duration g) : pid(p), grace(g) {}

  // Notifies after releasing the lock. Run waits on a predicate, so a notification sent before Run
  // starts waiting is not lost.
  void ContextDone() {
    {
      std::lock_guard lock(mu);
      contextDone = true;
    }
    cv.notify_all();
  }

  void Exited() {
    {
      std::lock_guard lock(mu);
      exited = true;
    }
    cv.notify_all();
  }

  // Signals are sent under the lock and only while the child is unreaped.
  void Run() {
    std::unique_lock lock(mu);
    // Blocks until either side reports. A child that has already exited gets no signal, even if
    // the context ended too.
    cv.wait(lock, [this] { return contextDone || exited; });
    if (exited) return;
    ::kill(-pid, SIGINT);
    interrupted = true;
    // wait_for releases the lock while waiting. On timeout it returns false, holding the lock with
    // exited still false, so SIGKILL goes to a group that is still unreaped.
    if (cv.wait_for(lock, grace, [this] { return exited; })) return;
    ::kill(-pid, SIGKILL);
  }
};

namespace {

// Words for the common signals, and nullptr for any other, which exitError then reports by number.
const char* signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    default: return nullptr;
  }
}

// Example: exit 3 gives "exit status 3" with ExitStatus{3, 0}; death by SIGKILL gives "signal:
// killed" with ExitStatus{-1, SIGKILL}; exit 0 gives no error.
base::Error exitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return base::Error::WithPayload(base::Sprintf("exit status %d", code), ExitStatus{code, 0});
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = signalName(sig);
    std::string msg = name ? std::string("signal: ") + name : base::Sprintf("signal: signal %d", sig);
    // Adds a suffix, as in "signal: aborted (core dumped)".
    if (WCOREDUMP(status)) msg += " (core dumped)";
    return base::Error::WithPayload(msg, ExitStatus{-1, sig});
  }
  // A status that shows neither an exit nor a signal keeps the default ExitStatus{-1, 0} as its
  // payload.
  return base::Error::WithPayload(base::Sprintf("unexpected wait status %d", status), ExitStatus{});
}

// Both ends are close-on-exec, so the child gets a write end only through the dup2 actions Start
// adds; dup2 clears the flag on the copy at 1 or 2.
base::Error newPipe(int fds[2]) {
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("pipe: %s", base::ErrnoText(errno));
#else
  if (::pipe(fds) != 0) return base::Errorf("pipe: %s", base::ErrnoText(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return {};
}

// A closed descriptor is marked -1, so a second call does nothing; so does Pipe's destructor after
// Close.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// posix_spawn's setup objects, destroyed on every path out of Start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Not copyable, so each destroy call runs exactly once for its init.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The inherited environment with `vars` set on top. A variable already there
// keeps its place and takes the new value, as it would under setenv.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : vars) {
    // The trailing = stops NAME from matching a longer name such as NAMEX. Example: environ
    // {"A=1", "C=3"} with vars A=2, B=4, B=5 gives {"A=2", "C=3", "B=5"}: A is replaced in place,
    // B is appended, then replaced by its later setting.
    std::string prefix = name + "=";
    bool replaced = false;
    for (std::string& e : env) {
      if (e.compare(0, prefix.size(), prefix) == 0) {
        e = prefix + value;
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

// With a write end, it is dup2'd onto the target; without one, the target is opened on /dev/null,
// so the output is discarded rather than reaching this process's stream. A nonzero return is an
// error number.
int outputTo(posix_spawn_file_actions_t* fa, int childEnd, int target) {
  if (childEnd >= 0) return posix_spawn_file_actions_adddup2(fa, childEnd, target);
  return posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
}

}  // namespace

// The self-check stops a self-move from closing the descriptor it would keep. Otherwise the old
// descriptor is closed first, and the source is left at -1, so its destructor closes nothing.
Pipe& Pipe::operator=(Pipe&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Pipe::Close() { closeFd(fd_); }

Cmd::Cmd(base::Context ctx, std::string path, std::vector<std::string> args)
    : ctx_(std::move(ctx)), path_(std::move(path)), args_(std::move(args)) {}

Cmd::~Cmd() {
  // The child's group is killed and reaped through Wait, which also joins the watcher thread;
  // destroying a joinable std::thread would call std::terminate.
  if (started_ && !waited_) {
    ::kill(-pid_, SIGKILL);
    (void)Wait();
  }
  // Releases pipe ends made for a Cmd that never started.
  closeChildEnds();
}

// Arguments are not quoted, as in "/bin/sh -c echo partial; exit 3".
std::string Cmd::String() const {
  std::string s = path_;
  for (const std::string& a : args_) {
    s += ' ';
    s += a;
  }
  return s;
}

void Cmd::closeChildEnds() {
  closeFd(outChild_);
  closeFd(errChild_);
}

// Refuses a pipe after Start, when the stream already has a pipe, when combined output claims it,
// and, for standard error alone, when it is inherited. On success the write end stays in *childEnd
// for Start, and the read end goes to the caller.
base::Result<Pipe> Cmd::makePipe(int* childEnd, const char* name) {
  if (started_) return base::Fail(base::Errorf("%s pipe after process started", name));
  bool inherited = childEnd == &errChild_ && inheritErr_;
  if (*childEnd >= 0 || combined_ || inherited) return base::Fail(base::Errorf("%s already set", name));
  int fds[2];
  if (base::Error err = newPipe(fds)) return base::Fail(err);
  *childEnd = fds[1];
  return Pipe(fds[0]);
}

base::Result<Pipe> Cmd::StdoutPipe() { return makePipe(&outChild_, "stdout"); }
base::Result<Pipe> Cmd::StderrPipe() { return makePipe(&errChild_, "stderr"); }

// Duplicates are kept; childEnvironment applies them in order, so the later value wins.
void Cmd::SetEnv(std::string name, std::string value) { env_.emplace_back(std::move(name), std::move(value)); }

base::Error Cmd::InheritStdin() {
  if (started_) return base::Error::New("stdin after process started");
  inheritIn_ = true;
  return {};
}

base::Error Cmd::InheritStderr() {
  if (started_) return base::Error::New("stderr after process started");
  // Refused when a pipe or combined output already claims descriptor 2, since the child can have
  // only one target for it.
  if (errChild_ >= 0 || combined_) return base::Error::New("stderr already set");
  inheritErr_ = true;
  return {};
}

base::Error Cmd::Start() {
  if (started_) return base::Error::New("process already started");
  // An ended context starts nothing. The pipe ends are closed, so readers the caller already holds
  // see end of file instead of blocking.
  if (ctx_.Done()) {
    closeChildEnds();
    return ctx_.Err();
  }

  SpawnSetup setup;
  // An inherited stream needs no action: the child keeps this process's descriptor.
  int rc = inheritIn_ ? 0 : posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = outputTo(&setup.actions, outChild_, 1);
  // With combined output the one write end goes to both 1 and 2, so the child's writes keep their
  // order in a single pipe.
  if (rc == 0 && !inheritErr_) rc = outputTo(&setup.actions, combined_ ? outChild_ : errChild_, 2);
  // SETPGROUP with pgroup 0 makes the child the leader of a new group whose ID is its own pid;
  // Watch and the destructor signal that group as -pid.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors the program opened without close-on-exec stay out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#elif defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  // The child starts with no signal blocked and default dispositions, so
  // that the SIGINT of a cancellation reaches it whatever this process does
  // with its own signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP are left out because their dispositions cannot be changed.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  // A setup failure carries no SpawnError payload, since no spawn was attempted.
  if (rc != 0) {
    closeChildEnds();
    return base::Errorf("spawn %s: %s", path_, base::ErrnoText(rc));
  }

  // argv points into arg0_ or path_ and into args_, all of which outlive the posix_spawn call; the
  // array ends with the required null.
  std::vector<char*> argv;
  argv.reserve(args_.size() + 2);
  argv.push_back(arg0_ ? arg0_->data() : path_.data());
  for (std::string& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  std::vector<char*> envp;
  // A copy is built only when SetEnv was used. env must live until posix_spawn returns, because
  // envp points into its strings.
  if (!env_.empty()) {
    env = childEnvironment(env_);
    envp.reserve(env.size() + 1);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, so rc is what ErrnoText and
  // SpawnError receive.
  rc = posix_spawn(&pid, path_.c_str(), &setup.actions, &setup.attr, argv.data(),
                   env_.empty() ? environ : envp.data());
  // The child holds its own copies; the parent must not keep the write ends,
  // or its readers would never see the end of the streams.
  closeChildEnds();
  if (rc != 0) {
    return base::Error::WithPayload(base::Sprintf("spawn %s: %s", path_, base::ErrnoText(rc)), SpawnError{rc});
  }

  // Recorded only after a successful spawn, so Wait and the destructor act only on a real child.
  started_ = true;
  pid_ = pid;
  // The thread and the done callback each hold a shared_ptr, so the Watch lives until the last of
  // them lets go.
  watch_ = std::make_shared<Watch>(pid, grace_);
  watcher_ = std::thread([w = watch_] { w->Run(); });
  // The callback only sets a flag; the signals are sent from the watcher thread.
  onDone_.emplace(ctx_.OnDone([w = watch_] { w->ContextDone(); }));
  return {};
}

base::Error Cmd::Wait() {
  if (!started_) return base::Error::New("process not started");
  if (waited_) return base::Error::New("wait was already called");
  // Marked before waiting, so a second call fails even when this one returns an error.
  waited_ = true;

  base::Error waitErr;
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT waits for the exit but leaves the child unreaped, so its pid and group ID cannot be
    // reused while the watcher may still signal them.
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) waitErr = base::Errorf("wait: %s", base::ErrnoText(errno));
  // Exited takes the watch lock, so once it returns, the watcher has either finished signalling or
  // will send nothing more.
  watch_->Exited();
  int status = 0;
  if (!waitErr) {
    do {
      // Only now is the child reaped and its status read.
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) waitErr = base::Errorf("wait: %s", base::ErrnoText(errno));
  }
  // The registration is dropped and the watcher joined before interrupted is read, so the read
  // needs no lock.
  onDone_.reset();
  watcher_.join();

  if (waitErr) return waitErr;
  base::Error exitErr = exitError(status);
  // Without an interrupt the exit status alone is the result, even when the context ended after
  // the child had exited.
  if (!watch_->interrupted) return exitErr;
  base::Error ctxErr = ctx_.Err();
  // A child that exited 0 after SIGINT still fails, with the context's error alone, as in "context
  // canceled". Otherwise both are joined, as in "context canceled: signal: interrupt", with the
  // context's error first in the chain.
  if (!exitErr) return ctxErr;
  return base::Errorf("%w: %w", ctxErr, exitErr);
}

Captured Cmd::Output() {
  auto out = StdoutPipe();
  if (!out) return {"", out.error()};
  if (base::Error err = Start()) return {"", err};
  // Read to the end before Wait, so a child that writes more than the pipe holds is not left
  // blocked while Wait waits for it.
  auto text = out->ReadAll();
  // A reader that gave up must not leave the child blocked on a full pipe.
  out->Close();
  base::Error err = Wait();
  // A read error takes precedence over the exit status, and the partial text is dropped.
  if (!text) return {"", text.error()};
  return {std::move(*text), err};
}

Captured Cmd::CombinedOutput() {
  // Checked before any pipe is made, since combined output needs descriptor 2 for the same pipe.
  if (inheritErr_) return {"", base::Error::New("stderr already set")};
  auto out = StdoutPipe();
  if (!out) return {"", out.error()};
  // Set after StdoutPipe, whose own check would refuse the pipe once combined_ is set.
  combined_ = true;
  if (base::Error err = Start()) return {"", err};
  auto text = out->ReadAll();
  out->Close();
  base::Error err = Wait();
  if (!text) return {"", text.error()};
  return {std::move(*text), err};
}

}  // namespace process

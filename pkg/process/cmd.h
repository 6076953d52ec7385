// A child process started with posix_spawn: standard input from /dev/null
// unless the caller lets it inherit the program's own, the whole environment
// inherited (with the variables a caller sets on top), only descriptors 0 to
// 2 passed on, and a process group of its own so that it can be stopped with
// everything it started.
//
// When the context ends before the child does, the group gets SIGINT, which
// lets a program such as terraform release its state lock and write its
// state, and only SIGKILL when it has not ended after the grace period.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/process/lines.h"

namespace process {

inline constexpr base::Duration kDefaultGracePeriod = std::chrono::seconds(30);

// How a child ended; kept in the chain of a failed Wait (base::As<ExitStatus>).
struct ExitStatus {
  int code = -1;   // the exit code, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended the child, or 0
};

// posix_spawn refused to start the child; kept in the chain of a failed
// Start (base::As<SpawnError>) so that callers can word the error their way.
struct SpawnError {
  int errnum = 0;  // the errno value, such as ENOENT
};

// The parent's read end of one of the child's output streams.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(Pipe&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Pipe& operator=(Pipe&& o) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { Close(); }

  int Fd() const { return fd_; }
  void Close();

  // See ReadLines and ReadAll in lines.h.
  void ReadLines(const LineFunc& onLine, const ReadErrorFunc& onError) {
    process::ReadLines(fd_, onLine, onError);
  }
  base::Result<std::string> ReadAll() { return process::ReadAll(fd_); }
  base::Result<std::string> ReadAll(const base::Context& ctx, std::size_t limit) {
    return process::ReadAll(fd_, ctx, limit);
  }

 private:
  int fd_ = -1;
};

// Output captured from a child that ran to its end, and how it ended.
struct Captured {
  std::string output;
  base::Error err;
};

class Cmd {
 public:
  // `args` are the arguments after the program's name.
  Cmd(base::Context ctx, std::string path, std::vector<std::string> args);
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;
  // A child started and never waited for is killed and reaped.
  ~Cmd();

  // The program and its arguments joined by single blanks.
  std::string String() const;
  const std::string& Path() const { return path_; }
  const std::vector<std::string>& Args() const { return args_; }

  // How long the child may take to stop after SIGINT; before Start.
  void SetGracePeriod(base::Duration d) { grace_ = d; }

  // The name the child sees as its argv[0], the path unless set; before
  // Start. Shells and multi-call programs word their messages after it.
  void SetArg0(std::string name) { arg0_ = std::move(name); }

  // Gives the child the variable on top of the inherited environment,
  // replacing an inherited or earlier value of the same name; before Start.
  void SetEnv(std::string name, std::string value);

  // The child shares this program's standard input, or standard error,
  // instead of /dev/null: for a program that prompts the operator or tells
  // them what went wrong. Before Start; a stream already piped fails.
  base::Error InheritStdin();
  base::Error InheritStderr();

  // A pipe on the child's standard output or error; before Start. A stream
  // neither piped nor inherited goes to /dev/null.
  base::Result<Pipe> StdoutPipe();
  base::Result<Pipe> StderrPipe();

  // Starts the child; fails with the context's error, without starting,
  // when the context has already ended.
  base::Error Start();
  // Waits for the child to exit. Read its pipes to their end first. Fails
  // with the exit status ("exit status 1", "signal: killed"); when the
  // context ended the child, the context's error comes first in the message
  // and in the chain.
  base::Error Wait();
  // The child's process ID (and process group ID) once started.
  pid_t Pid() const { return pid_; }

  // Run to the end: standard output captured (the error stream discarded,
  // or inherited), or both streams captured together in the order the child
  // wrote them.
  Captured Output();
  Captured CombinedOutput();

 private:
  struct Watch;

  base::Result<Pipe> makePipe(int* childEnd, const char* name);
  void closeChildEnds();

  base::Context ctx_;
  std::string path_;
  std::vector<std::string> args_;
  base::Duration grace_ = kDefaultGracePeriod;
  std::optional<std::string> arg0_;
  std::vector<std::pair<std::string, std::string>> env_;  // in the order set
  bool inheritIn_ = false;
  bool inheritErr_ = false;
  int outChild_ = -1;  // the child's ends of the pipes, until Start
  int errChild_ = -1;
  bool combined_ = false;
  bool started_ = false;
  bool waited_ = false;
  pid_t pid_ = -1;
  std::shared_ptr<Watch> watch_;
  // Held in an optional: filled by construction and emptied by destruction,
  // never by assignment.
  std::optional<base::DoneRegistration> onDone_;
  std::thread watcher_;
};

}  // namespace process

/*
 * Exercises process::Cmd end to end by running /bin/sh scripts and small programs as real
 * children. It covers captured output, exit statuses, spawn failures and process groups. It also
 * covers cancellation with SIGINT and the SIGKILL after the grace period, the environment,
 * argv[0], and inherited standard streams. Each test configures a Cmd before Start, then either
 * calls Output or CombinedOutput, or drives StdoutPipe, Start, reading and Wait by hand. Some
 * tests change this process's own environment, or its descriptors 0 and 2, while a child runs.
 */
#include "pkg/process/cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/base/context.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Cmd can be neither copied nor moved; C++17 guaranteed copy elision builds the returned object in
// place in the caller.
process::Cmd sh(const base::Context& ctx, const std::string& script) {
  return process::Cmd(ctx, "/bin/sh", {"-c", script});
}

TEST(Cmd, OutputKeepsStandardOutputOnly) {
  // Standard error is neither piped nor inherited, so it goes to /dev/null and only "out\n" comes
  // back.
  auto cmd = sh(base::Context::Background(), "echo out; echo err >&2");
  process::Captured got = cmd.Output();
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.output, "out\n");
}

TEST(Cmd, CombinedOutputKeepsTheChildsOrder) {
  // One pipe takes both descriptors, so the order in which the child wrote its lines is kept
  // exactly.
  auto cmd = sh(base::Context::Background(), "echo one; echo two >&2; echo three");
  process::Captured got = cmd.CombinedOutput();
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.output, "one\ntwo\nthree\n");
}

TEST(Cmd, NonZeroExitFailsWithTheStatusAndKeepsTheOutput) {
  auto cmd = sh(base::Context::Background(), "echo partial; exit 3");
  // No quoting is added, so the script's own blanks merge with the separators.
  EXPECT_EQ(cmd.String(), "/bin/sh -c echo partial; exit 3");
  // Output written before the failure still comes back alongside the error.
  process::Captured got = cmd.CombinedOutput();
  EXPECT_EQ(got.output, "partial\n");
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.Message(), "exit status 3");
  // The exit code is recovered from the error chain as an ExitStatus payload.
  const auto* st = base::As<process::ExitStatus>(got.err);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->code, 3);
}

TEST(Cmd, ChildSetup) {
  // The standard input is /dev/null, the environment is inherited, and a
  // descriptor this process left open across exec does not reach the child.
  setenv("QUINTOR_PROCESS_TEST", "a value with blanks", 1);
  // Opened without close-on-exec, so only the closefrom or CLOEXEC_DEFAULT step in Start keeps it
  // from the child.
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  // readlink names the child's descriptor 0. "leaked" is printed only if the descriptor number
  // exists in the child. The closing true keeps the exit status 0 when test fails.
  auto cmd = sh(base::Context::Background(),
                "readlink /proc/self/fd/0; printf '%s\\n' \"$QUINTOR_PROCESS_TEST\"; "
                "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo leaked; true");
  process::Captured got = cmd.Output();
  // Closed only after Output, so it stayed open for the child's whole life.
  close(leaked);
  EXPECT_FALSE(got.err) << got.err.Message();
  EXPECT_EQ(got.output, "/dev/null\na value with blanks\n");
}

TEST(Cmd, BothPipesReadConcurrentlyNeverBlockTheChild) {
  // 20 rounds of 100000 bytes to each stream, 2000000 bytes apiece, alternating, far more than a
  // pipe buffer holds.
  auto cmd = sh(base::Context::Background(),
                "i=0; while [ $i -lt 20 ]; do head -c 100000 /dev/zero >&2; "
                "head -c 100000 /dev/zero; i=$((i+1)); done");
  auto out = cmd.StdoutPipe();
  auto err = cmd.StderrPipe();
  ASSERT_TRUE(out && err);
  ASSERT_FALSE(cmd.Start());
  size_t outBytes = 0, errBytes = 0;
  // Standard error is drained on its own thread. Reading one pipe to its end before the other
  // would leave the child blocked writing to the unread one.
  std::thread t([&] { errBytes = err->ReadAll().value().size(); });
  outBytes = out->ReadAll().value().size();
  t.join();
  // Wait comes only after both pipes reached end of file.
  EXPECT_FALSE(cmd.Wait());
  EXPECT_EQ(outBytes, 2000000u);
  EXPECT_EQ(errBytes, 2000000u);
}

TEST(Cmd, StartFailures) {
  {
    process::Cmd cmd(base::Context::Background(), "/nonexistent/prog", {});
    // posix_spawn fails with ENOENT; the message names the path and the errno, and SpawnError
    // carries ENOENT for callers.
    base::Error err = cmd.Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "spawn /nonexistent/prog: no such file or directory");
    const auto* spawn = base::As<process::SpawnError>(err);
    ASSERT_NE(spawn, nullptr);
    EXPECT_EQ(spawn->errnum, ENOENT);
  }
  {
    // An ended context starts nothing at all.
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel();
    char dir[] = "/tmp/cmd-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string marker = std::string(dir) + "/ran";
    // The script would create the marker file if any child ran.
    auto cmd = sh(ctx, "touch " + marker);
    base::Error err = cmd.Start();
    EXPECT_TRUE(base::Is(err, base::ErrCanceled));
    // Pid stays -1 and the marker is absent, so nothing was spawned.
    EXPECT_EQ(cmd.Pid(), -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    rmdir(dir);
  }
}

TEST(Cmd, RunsInItsOwnProcessGroup) {
  // Held in a unique_ptr so the Cmd can be destroyed mid-test while the child still sleeps.
  auto cmd = std::make_unique<process::Cmd>(base::Context::Background(), "/bin/sh",
                                            std::vector<std::string>{"-c", "sleep 30"});
  base::Error startErr = cmd->Start();
  ASSERT_FALSE(startErr) << startErr.Message();
  pid_t pid = cmd->Pid();
  // The child leads its own group, whose ID is its pid, apart from the test's group.
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgrp());
  // Dropping a running child kills and reaps it.
  cmd.reset();
  // kill with signal 0 fails with ESRCH only once the child is dead and reaped; an unreaped zombie
  // would still accept it.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// Cancelling sends SIGINT to the whole group; a group that does not stop
// within the grace period is killed. Either way the context's error leads.
TEST(Cmd, ContextEndStopsTheChild) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    bool deadline;
    std::string want;
  };
  // The scripts print "started" once their trap is set; the shell is
  // cancelled only then, since a shell given -c defers an early interrupt.
  const Case cases[] = {
      {"cancel interrupts", {"/bin/sleep", "30"}, false, "context canceled: signal: interrupt"},
      {"deadline interrupts", {"/bin/sleep", "30"}, true,
       "context deadline exceeded: signal: interrupt"},
      // The foreground sleep is interrupted as well, being in the same group.
      {"child that exits cleanly on interrupt still fails",
       {"/bin/sh", "-c", "trap 'exit 0' INT; echo started; while :; do sleep 0.05; done"}, false,
       "context canceled"},
      // Ignored signals stay ignored across exec, so sleep ignores it too and
      // keeps the pipe open until the group is killed.
      {"interrupt ignored until the grace period ends",
       {"/bin/sh", "-c", "trap '' INT; echo started; sleep 30"}, false,
       "context canceled: signal: killed"},
  };
  // A 300 ms grace period, and each case must end within 10 s, long before the 30 s sleeps would
  // end on their own.
  for (const Case& c : cases) {
    // The deadline case ends by itself after 500 ms; the others are cancelled by hand.
    auto [ctx, cancel] = c.deadline
                             ? base::Context::WithTimeout(base::Context::Background(), milliseconds(500))
                             : base::Context::WithCancel(base::Context::Background());
    process::Cmd cmd(ctx, c.argv[0], std::vector<std::string>(c.argv.begin() + 1, c.argv.end()));
    cmd.SetGracePeriod(milliseconds(300));
    auto out = cmd.StdoutPipe();
    ASSERT_TRUE(out);
    auto start = Clock::now();
    ASSERT_FALSE(cmd.Start());
    bool script = c.argv[0] == "/bin/sh";
    // A bare sleep prints nothing, so it is cancelled straight after Start; the scripts are
    // cancelled from their first printed line.
    if (!script && !c.deadline) cancel();
    std::string first;
    // ReadLines returns at end of file, which comes once every process in the group that holds the
    // write end is gone.
    out->ReadLines(
        [&](std::string_view l) {
          if (first.empty()) {
            first = l;
            cancel();
          }
        },
        [](const base::Error&) {});
    // Sleep keeps the default SIGINT disposition and dies by it. The trapped shell exits 0, which
    // leaves the context error alone. The ignoring shell dies only by SIGKILL after the grace
    // period.
    base::Error err = cmd.Wait();
    auto took = Clock::now() - start;
    if (script) {
      EXPECT_EQ(first, "started") << c.name;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_TRUE(base::Is(err, c.deadline ? base::ErrDeadlineExceeded : base::ErrCanceled)) << c.name;
    EXPECT_LT(took, seconds(10)) << c.name;
    // Cancels every case's context before the next, including the deadline case, which nothing
    // cancelled earlier.
    cancel();
  }
}

TEST(Cmd, ChildThatEndsBeforeTheContextIsNotSignalled) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto cmd = sh(ctx, "exit 0");
  // The child exits before the cancel, so the watcher never sends SIGINT and the clean exit is the
  // result.
  process::Captured got = cmd.Output();
  cancel();
  EXPECT_FALSE(got.err) << got.err.Message();
}

TEST(Cmd, SetEnvGoesOnTopOfTheInheritedEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> set;
    std::string want;  // KEEP|OVER|NEW|how many QUINTOR_ENV_ variables
  };
  const Case cases[] = {
      {"nothing set inherits everything", {}, "kept|inherited|unset|2"},
      {"inherited variable replaced, not doubled", {{"QUINTOR_ENV_OVER", "new"}}, "kept|new|unset|2"},
      {"new variable added", {{"QUINTOR_ENV_NEW", "a b=c"}}, "kept|inherited|a b=c|3"},
      {"the later of two settings wins", {{"QUINTOR_ENV_NEW", "1"}, {"QUINTOR_ENV_NEW", "2"}},
       "kept|inherited|2|3"},
      {"empty value is still set", {{"QUINTOR_ENV_OVER", ""}}, "kept||unset|2"},
  };
  setenv("QUINTOR_ENV_KEEP", "kept", 1);
  setenv("QUINTOR_ENV_OVER", "inherited", 1);
  unsetenv("QUINTOR_ENV_NEW");
  for (const Case& c : cases) {
    // ${VAR-unset} prints unset only when the variable is absent, so an empty value shows as an
    // empty field. The grep count shows that a replaced variable is not doubled.
    auto cmd = sh(base::Context::Background(),
                  "printf '%s|%s|%s|%s\\n' \"$QUINTOR_ENV_KEEP\" \"${QUINTOR_ENV_OVER-unset}\" "
                  "\"${QUINTOR_ENV_NEW-unset}\" \"$(env | grep -c '^QUINTOR_ENV_')\"");
    // Each case starts from a fresh Cmd, so earlier settings do not carry over.
    for (const auto& [k, v] : c.set) cmd.SetEnv(k, v);
    process::Captured got = cmd.Output();
    EXPECT_FALSE(got.err) << c.name << ": " << got.err.Message();
    EXPECT_EQ(got.output, c.want + "\n") << c.name;
    // The program's own environment is left as it was.
    EXPECT_STREQ(getenv("QUINTOR_ENV_OVER"), "inherited") << c.name;
    EXPECT_EQ(getenv("QUINTOR_ENV_NEW"), nullptr) << c.name;
  }
  unsetenv("QUINTOR_ENV_KEEP");
  unsetenv("QUINTOR_ENV_OVER");
}

TEST(Cmd, Arg0) {
  struct Case {
    std::string name;
    std::optional<std::string> arg0;
    std::string want;
  };
  const Case cases[] = {
      {"the path by default", std::nullopt, "/bin/sh"},
      {"bare name", "sh", "sh"},
      {"any name", "credential helper", "credential helper"},
  };
  for (const Case& c : cases) {
    // Under sh -c with no further arguments, $0 is the shell's argv[0], so it shows what SetArg0
    // passed.
    auto cmd = sh(base::Context::Background(), "printf '%s\\n' \"$0\"");
    if (c.arg0) cmd.SetArg0(*c.arg0);
    process::Captured got = cmd.Output();
    EXPECT_FALSE(got.err) << c.name << ": " << got.err.Message();
    EXPECT_EQ(got.output, c.want + "\n") << c.name;
    // What the program reports it ran stays the path.
    EXPECT_EQ(cmd.Path(), "/bin/sh") << c.name;
  }
}

namespace {

// Reads the whole file into a string; used to see what a child wrote to an inherited standard
// error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points this process's descriptor `fd` at `path` while `fn` runs.
void withDescriptorOn(int fd, const std::string& path, int flags, const std::function<void()>& fn) {
  // Flushes stdio first, so output this process already buffered goes to the old target and not
  // into the file.
  fflush(nullptr);
  int saved = dup(fd);
  // gtest's ASSERT_ macros need a void function; on failure they return from this helper alone,
  // and fn does not run.
  ASSERT_GE(saved, 0);
  int f = open(path.c_str(), flags | O_CLOEXEC, 0600);
  ASSERT_GE(f, 0);
  // O_CLOEXEC applies only to f. The copy dup2 makes at fd lacks the flag, so a child started
  // while fn runs inherits it.
  dup2(f, fd);
  close(f);
  fn();
  // Puts the original descriptor back and drops the saved copy.
  dup2(saved, fd);
  close(saved);
}

}  // namespace

TEST(Cmd, InheritedStandardInputAndError) {
  struct Case {
    std::string name;
    bool stdinInherited;
    bool stderrInherited;
    std::string wantOut;
    std::string wantOurStderr;
  };
  const Case cases[] = {
      {"neither: /dev/null both ways", false, false, "read:\n", ""},
      {"standard input", true, false, "read:typed\n", ""},
      {"standard error", false, true, "read:\n", "complaint\n"},
      {"both", true, true, "read:typed\n", "complaint\n"},
  };
  char dir[] = "/tmp/cmd-inherit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in", err = std::string(dir) + "/err";
  // One line for an inherited standard input to read; the err file is truncated again by each
  // case.
  std::ofstream(in) << "typed\n";
  for (const Case& c : cases) {
    auto cmd = sh(base::Context::Background(),
                  "line=; read -r line; printf 'read:%s\\n' \"$line\"; echo complaint >&2");
    if (c.stdinInherited) {
      base::Error e = cmd.InheritStdin();
      ASSERT_FALSE(e) << e.Message();
    }
    if (c.stderrInherited) {
      base::Error e = cmd.InheritStderr();
      ASSERT_FALSE(e) << e.Message();
    }
    process::Captured got;
    // The test's own descriptors 0 and 2 point at the files only while Output runs; a child that
    // does not inherit them sees /dev/null instead.
    withDescriptorOn(0, in, O_RDONLY, [&] {
      withDescriptorOn(2, err, O_WRONLY | O_CREAT | O_TRUNC, [&] { got = cmd.Output(); });
    });
    EXPECT_FALSE(got.err) << c.name << ": " << got.err.Message();
    EXPECT_EQ(got.output, c.wantOut) << c.name;
    // What landed in the err file shows whether the child's standard error was this process's own.
    EXPECT_EQ(readFile(err), c.wantOurStderr) << c.name;
  }
  unlink(in.c_str());
  unlink(err.c_str());
  rmdir(dir);
}

TEST(Cmd, InheritedStreamConflicts) {
  struct Case {
    std::string name;
    std::function<base::Error(process::Cmd&)> steps;
    std::string want;
  };
  // Three cases are refused by the one-target-per-stream checks: InheritStderr sees the pipe,
  // makePipe sees the inherited flag, and CombinedOutput checks the flag first. The last two reach
  // Start and are refused as too late.
  const Case cases[] = {
      {"error pipe, then inherited", [](process::Cmd& c) {
         auto p = c.StderrPipe();
         return p ? c.InheritStderr() : p.error();
       }, "stderr already set"},
      {"inherited, then error pipe", [](process::Cmd& c) {
         if (base::Error e = c.InheritStderr()) return e;
         auto p = c.StderrPipe();
         return p ? base::Error() : p.error();
       }, "stderr already set"},
      {"inherited, then both streams captured", [](process::Cmd& c) {
         if (base::Error e = c.InheritStderr()) return e;
         return c.CombinedOutput().err;
       }, "stderr already set"},
      {"error inherited after start", [](process::Cmd& c) {
         if (base::Error e = c.Start()) return e;
         return c.InheritStderr();
       }, "stderr after process started"},
      {"input inherited after start", [](process::Cmd& c) {
         if (base::Error e = c.Start()) return e;
         return c.InheritStdin();
       }, "stdin after process started"},
  };
  for (const Case& c : cases) {
    // A Cmd left started without Wait is killed and reaped by its destructor when the iteration
    // ends.
    auto cmd = sh(base::Context::Background(), "true");
    base::Error err = c.steps(cmd);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
}

}  // namespace

// Entry point: the two loggers, the interrupt watcher, the command tree and
// the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quintor/root/root.h"
#include "pkg/base/context.h"
#include "pkg/base/fmt.h"
#include "pkg/base/log.h"
#include "pkg/base/path.h"
#include "pkg/base/print.h"
#include "pkg/configs/build_settings.h"
#include "pkg/k8s/client.h"
#include "pkg/zemra/manifest.h"

namespace {

// The console logger exists before anything else runs.
const base::Logger consoleLog(base::FdSink(STDOUT_FILENO, false), base::Level::Info);

// Both ends stay -1 when pipe2 fails, and in that case no handler is installed.
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte; the watcher thread reads that byte and calls
// cancel outside the handler.
void onInterrupt(int) {
  const char b = 1;
  // A full pipe means an interrupt is already queued; later ones have no effect.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

// Cancels the root context on the first interrupt. The handler stays in place,
// so later interrupts are taken and ignored instead of ending the process.
void startInterruptWatcher(base::CancelFunc cancel) {
  // If the pipe cannot be made, the function returns before sigaction, so SIGINT keeps its default
  // action of ending the process.
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls that the signal interrupts in other threads resume instead of
  // failing with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  std::thread([cancel] {
    char b;
    bool cancelled = false;
    for (;;) {
      ssize_t n = ::read(gSignalPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the write end was closed and a negative result means a real read error; either
      // one ends the thread, while EINTR only retries the read.
      if (n <= 0) return;
      // The flag makes cancel run only once; later bytes are read and dropped.
      if (!cancelled) {
        cancelled = true;
        cancel();
      }
    }
  }).detach();
}

base::Result<base::Logger> initFileLogger() {
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(base::Error::New("failed to find the user home directory"));
  std::string configRoot = base::JoinPath({*home, ".zemra"});
  if (base::Error err = base::MkdirAll(configRoot, 0750)) {
    return base::Fail(base::Errorf("failed to create root configuration directory %q: %w", configRoot, err));
  }
  std::string logPath = base::JoinPath({configRoot, "quintor.log"});
  // O_APPEND keeps the lines of earlier runs, so the file grows across invocations.
  int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    base::Error cause = base::Error::New("open " + logPath + ": " + base::ErrnoText(errno));
    return base::Fail(base::Errorf("failed to open log file %q: %w", logPath, cause));
  }
  return base::Logger(base::FdSink(fd, true), base::Level::Debug);
}

}  // namespace

int main(int argc, char** argv) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  startInterruptWatcher(cancel);

  auto fileLogger = initFileLogger();
  // Only the console can report here, because no file logger exists yet; the tests expect exit
  // status 1 and a single fatal line.
  if (!fileLogger) consoleLog.Fatal("Failed to initialize file logger", fileLogger.error());

  auto root = cmd::root::NewRootCommand(consoleLog, *fileLogger, configs::kBuildVersion, zemra::EmbeddedManifest());
  if (!root) {
    fileLogger->Error("Failed to initialize quintor command", root.error());
    consoleLog.Fatal("Failed to initialize quintor command", root.error());
  }
  fileLogger->Info("quintor's root command initialized successfully");

  // argv[0] is dropped, so the command tree sees only the operator's arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (base::Error err = (*root)->Execute(ctx, *fileLogger, args)) {
    fileLogger->Error("Failed to execute quintor command", err);
    consoleLog.Error("Failed to execute quintor command", err);
    // base::Is matches the error anywhere in its wrapped chain, so the kubeconfig hint also shows
    // for wrapped forms of that error.
    if (base::Is(err, k8s::ErrIncorrectClusterSetInKubeCurrentContext)) {
      base::Print(
          "Run the following command with correct cluster name and region, and retry the quintor command: "
          "\n\taws eks update-kubeconfig --name \"<cluster>\" --region \"<region>\"\n");
    }
    // Every execution failure, parse errors included, becomes exit status 1.
    return 1;
  }
  fileLogger->Info("quintor command executed and exited successfully");
  return 0;
}

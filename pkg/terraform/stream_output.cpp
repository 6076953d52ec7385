#include "pkg/terraform/stream_output.h"

#include <string>
#include <thread>

#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/terraform/runner_internal.h"

namespace terraform {

namespace {

// One stream's task: each line is logged and written on to `print`. After a
// read failure nothing more of the stream is passed on.
void passLines(process::Pipe pipe, const base::Logger& log, void (*print)(std::string_view)) {
  pipe.ReadLines(
      [&](std::string_view line) {
        log.Debug("Chunk of output being streamed", {{"text", std::string(line)}});
        std::string text(line);
        text += '\n';
        print(text);
      },
      [&](const base::Error& err) {
        log.Error("Failed to read from pipe", err);
        base::PrintErr(base::Sprintf("Failed to read from pipe: %v\n", err));
      });
}

}  // namespace

base::Error streamOutput(process::Cmd& cmd) {
  auto client = requireClient();
  if (!client) return client.error();
  const base::Logger& fileLogger = (*client)->fileLogger;
  auto stdoutPipe = cmd.StdoutPipe();
  if (!stdoutPipe) {
    fileLogger.Error("Failed to create stdout pipe", stdoutPipe.error());
    return base::Errorf("failed to create stdout pipe: %w", stdoutPipe.error());
  }
  auto stderrPipe = cmd.StderrPipe();
  if (!stderrPipe) {
    fileLogger.Error("Failed to create stderr pipe", stderrPipe.error());
    return base::Errorf("failed to create stderr pipe: %w", stderrPipe.error());
  }

  base::Logger log = fileLogger.With("command", cmd.String());
  if (base::Error err = cmd.Start()) {
    log.Error("Failed to start executing command", err);
    return base::Errorf("failed to start executing command %q: %w", cmd.String(), err);
  }

  std::thread outTask(passLines, std::move(*stdoutPipe), std::cref(log), &base::Print);
  std::thread errTask(passLines, std::move(*stderrPipe), std::cref(log), &base::PrintErr);
  // Both pipes must be drained before the wait, or the child could block on
  // a full pipe and never exit.
  outTask.join();
  errTask.join();

  if (base::Error err = cmd.Wait()) {
    log.Error("Failed to wait for command to execute", err);
    return base::Errorf("failed to wait for command to execute: %w", err);
  }
  log.Info("Command executed and streamed output successfully");
  return {};
}

}  // namespace terraform

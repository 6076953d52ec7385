/*
 * Runs terraform subcommands as child processes for one module directory. Each operation first
 * fetches the shared client for its binary path and file logger, and builds the command through
 * command(), which adds -chdir. The buffered variants capture combined output, while Apply and
 * Destroy hand the child to streamOutput. Output decodes its JSON through formatOutputs. Both
 * apply variants run init first, and a failed init returns before apply is formed.
 */
#include "pkg/terraform/runner.h"

#include <vector>

#include "pkg/base/fmt.h"
#include "pkg/process/cmd.h"
#include "pkg/terraform/runner_internal.h"
#include "pkg/terraform/stream_output.h"

namespace terraform {

// PlanBufferOutput returns these objects unwrapped when plan's output holds the matching terraform
// message.
const base::Error ErrNoConfigFiles = base::Error::New("no terraform configuration files found");
const base::Error ErrModuleNotInstalled = base::Error::New("terraform module not installed");

// The pointer refers to the client held in GetClient's optional, and an empty optional gives an
// error instead. Every operation here and streamOutput call this first, so no child starts before
// the client exists.
base::Result<const Client*> requireClient() {
  const std::optional<Client>& c = GetClient();
  if (!c) return base::Fail(base::Error::New("terraform client is not initialized"));
  return &*c;
}

namespace {

// A terraform child in `dir`: -chdir makes terraform switch there itself,
// while the child keeps this program's working directory.
process::Cmd command(const base::Context& ctx, const Client& c, const std::string& dir,
                     std::vector<std::string> args) {
  // Terraform wants global options before the subcommand, so -chdir goes to the front. For dir
  // "m", {"plan","-input=false"} becomes {"-chdir=m","plan","-input=false"}.
  args.insert(args.begin(), "-chdir=" + dir);
  return process::Cmd(ctx, c.tfBinPath, std::move(args));
}

}  // namespace

base::Result<std::string> PlanBufferOutput(const base::Context& ctx, const std::string& moduleDir) {
  auto c = requireClient();
  if (!c) return base::Fail(c.error());
  const Client& client = **c;
  client.fileLogger.Info("Running terraform plan with buffer output");

  process::Cmd plan = command(ctx, client, moduleDir, {"plan", "-input=false"});
  // Every later log line of this call carries the full command text.
  base::Logger log = client.fileLogger.With("command", plan.String());
  log.Info("Formed terraform plan command");

  process::Captured run = plan.CombinedOutput();
  if (run.err) {
    log.Error("Failed to execute terraform plan command", run.err);
    // The output is searched only after a failure, and the first match wins. Output holding both
    // messages therefore yields ErrNoConfigFiles.
    if (run.output.find("No configuration files") != std::string::npos) {
      log.Error("Failed to execute command", run.err, {{"error-type", ErrNoConfigFiles.Message()}});
      return base::Fail(ErrNoConfigFiles);
    }
    if (run.output.find("Module not installed") != std::string::npos) {
      log.Error("Failed to execute command", run.err,
                {{"error-type", ErrModuleNotInstalled.Message()}});
      return base::Fail(ErrModuleNotInstalled);
    }
    // Any other failure puts the whole combined output into the message, next to the wrapped run
    // error.
    return base::Fail(
        base::Errorf("failed to execute command %q: %v: %w", plan.String(), run.output, run.err));
  }
  // Terraform itself shows sensitive values in a plan as "(sensitive value)".
  log.Info("Plan command executed successfully", {{"plan-output", run.output}});
  // The plan text is both logged in full and returned.
  return std::move(run.output);
}

base::Error Apply(const base::Context& ctx, const std::string& moduleDir) {
  auto c = requireClient();
  if (!c) return c.error();
  const Client& client = **c;
  client.fileLogger.Info("Running terraform apply");

  process::Cmd init = command(ctx, client, moduleDir, {"init", "-upgrade"});
  base::Logger initLog = client.fileLogger.With("command", init.String());
  initLog.Info("Formed terraform init command");
  // If init fails, the function returns here and apply is never built or run.
  if (base::Error err = streamOutput(init)) {
    initLog.Error("Failed to run command and stream output", err);
    return base::Errorf("failed to stream command %q's output: %w", init.String(), err);
  }
  initLog.Info("Terraform init command executed successfully");

  process::Cmd apply = command(ctx, client, moduleDir, {"apply", "-auto-approve"});
  base::Logger applyLog = client.fileLogger.With("command", apply.String());
  applyLog.Info("Formed terraform apply command");
  if (base::Error err = streamOutput(apply)) {
    applyLog.Error("Failed to execute terraform apply command", err);
    // Unlike the init message, this one leaves out the command text, which applyLog already
    // carries.
    return base::Errorf("failed to stream apply command's output: %w", err);
  }
  applyLog.Info("Terraform apply command executed successfully");
  return {};
}

base::Result<std::string> ApplyBufferOutput(const base::Context& ctx, const std::string& moduleDir) {
  auto c = requireClient();
  if (!c) return base::Fail(c.error());
  const Client& client = **c;
  client.fileLogger.Info("Running terraform apply with buffer output");

  process::Cmd init = command(ctx, client, moduleDir, {"init", "-upgrade"});
  base::Logger initLog = client.fileLogger.With("command", init.String());
  initLog.Info("Formed terraform init command");
  // On success init's output is kept, because it becomes the first part of the result.
  process::Captured initRun = init.CombinedOutput();
  if (initRun.err) {
    initLog.Error("Failed to execute terraform init command", initRun.err);
    return base::Fail(base::Errorf("failed to execute command %q: %v: %w", init.String(),
                                   initRun.output, initRun.err));
  }

  process::Cmd apply = command(ctx, client, moduleDir, {"apply", "-auto-approve"});
  base::Logger applyLog = client.fileLogger.With("command", apply.String());
  applyLog.Info("Formed terraform apply command");
  process::Captured applyRun = apply.CombinedOutput();
  if (applyRun.err) {
    applyLog.Error("Failed to execute terraform apply command", applyRun.err);
    return base::Fail(base::Errorf("failed to execute command %q: %v: %w", apply.String(),
                                   applyRun.output, applyRun.err));
  }
  applyLog.Info("Terraform apply command executed successfully");

  // Joining two strings in memory cannot fail short of memory itself.
  std::string result = std::move(initRun.output);
  result += applyRun.output;
  applyLog.Info("Terraform apply command executed successfully with buffer output");
  return result;
}

base::Result<Outputs> Output(const base::Context& ctx, const std::string& moduleDir) {
  auto c = requireClient();
  if (!c) return base::Fail(c.error());
  const Client& client = **c;
  client.fileLogger.Info("Running terraform output");

  process::Cmd output = command(ctx, client, moduleDir, {"output", "-json"});
  base::Logger log = client.fileLogger.With("command", output.String());
  log.Info("Formed terraform output command");
  // The captured text holds sensitive values in the clear: it is decoded,
  // never logged.
  process::Captured run = output.Output();
  if (run.err) {
    log.Error("Failed to execute terraform output command", run.err);
    return base::Fail(base::Errorf("failed to execute command %q: %w", output.String(), run.err));
  }
  log.Info("Terraform output command executed successfully");

  // formatOutputs' errors name only positions and members, so wrapping them here adds no values to
  // the message.
  auto outputs = formatOutputs(run.output, client.fileLogger);
  if (!outputs) {
    log.Error("Failed to format terraform output", outputs.error());
    return base::Fail(base::Errorf("failed to format output: %w", outputs.error()));
  }
  log.Info("Format terraform output successfully");
  // The decoded map is handed back as it is, with sensitive values still in it.
  return outputs;
}

base::Error Destroy(const base::Context& ctx, const std::string& module) {
  auto c = requireClient();
  if (!c) return c.error();
  const Client& client = **c;
  client.fileLogger.Info("Running terraform destroy");

  // The parameter is named module, but it is used as the -chdir directory just as moduleDir is
  // elsewhere.
  process::Cmd destroy = command(ctx, client, module, {"destroy", "-auto-approve", "-refresh=true"});
  base::Logger log = client.fileLogger.With("command", destroy.String());
  log.Info("Formed terraform destroy command");
  if (base::Error err = streamOutput(destroy)) {
    log.Error("Failed to execute terraform destroy command", err);
    return base::Errorf("failed to stream destroy command's output: %w", err);
  }
  log.Info("Terraform destroy command executed successfully");
  return {};
}

}  // namespace terraform

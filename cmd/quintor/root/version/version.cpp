/*
 * Builds the "version" subcommand. It prints quintor's version, the toolchain version, the OS and
 * architecture, and the download URLs of the Terraform modules. It derives those URLs from configs
 * built at run time and renders the parameters as JSON through the version template. The output is
 * streamed to stdout chunk by chunk.
 */
#include "cmd/quintor/root/version/version.h"

#include "internal/pkg/flags/flags.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/configs/configs.h"
#include "pkg/template/version.h"

namespace cmd::version {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  (void)logger;
  base::Logger log = fileLogger.With("command", "version");
  log.Info("Initializing version command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "version";
  cmd->Short = "version prints the version of quintor.";
  cmd->Example =
      "# print the version of quintor and the download URLs of the Zemra Terraform modules\n"
      "quintor version";
  cmd->RunE = [log, inputs](cli::Command&, const std::vector<std::string>&) -> base::Error {
    log.Info("Running version command");
    // version attaches no flag sets, so the cluster name and environment are whatever the flags
    // globals hold; the root pre-run also skips the kube client for this command.
    configs::Configs c =
        configs::NewConfigs(log, inputs.ConfigRoot, flags::ClusterName, inputs.QuintorVersion, flags::Environment);

    // Aggregate order must match templates::VersionParams; the four module URLs are all strings,
    // so a swap would compile and print the wrong URL under a label.
    templates::VersionParams params{inputs.QuintorVersion,     inputs.ToolchainVersion,   inputs.OS,
                                    inputs.Arch,               templates::kGoodIcon,      c.ZemraModuleDownloadURL,
                                    c.IAMModuleDownloadURL,    c.NuvoKarpenterModuleDownloadURL,
                                    c.InfraEKSModuleDownloadURL};
    base::Logger plog = log.With("version-params", templates::ToJson(params));
    plog.Info("Formed version params");

    // A parse failure of the built-in template returns an error before anything is printed.
    auto tmpl = text::Template::Parse("version", templates::Version(), {});
    if (!tmpl) {
      plog.Error("Failed to parse version command's template", tmpl.error());
      return base::Errorf("failed to parse version command's template: %w", tmpl.error());
    }
    plog.Info("Parsed version command's template");
    plog.Debug("Version command's output template", {{"template", templates::Version()}});

    // Each rendered chunk is printed as soon as it arrives, and the callback always returns an
    // empty error, so any error here comes from the template itself.
    base::Error err = tmpl->Execute(templates::ToJson(params), [](std::string_view chunk) {
      base::Print(chunk);
      return base::Error();
    });
    if (err) {
      plog.Error("Failed to apply version command's template to stdout", err);
      return base::Errorf("failed to apply version command's template to stdout: %w", err);
    }
    plog.Info("Executed version command and written the output to stdout successfully");
    return {};
  };
  return cmd;
}

}  // namespace cmd::version

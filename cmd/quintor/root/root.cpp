/*
 * Assembles the "quintor" command tree and the pre-run that prepares process-wide clients.
 * NewRootCommand resolves the home directory, derives the config root and default kubeconfig path,
 * and decodes the Zemra manifest. It then registers persistent flags bound to globals in flags and
 * adds the nine subcommands. The pre-run keeps its inputs in a shared PreRunState and fires after
 * parsing. It creates the config root, sets up the AWS and Terraform clients for every command,
 * and sets up the Kubernetes client for all but create-standalone and version. Execute hands the
 * argument list to the tree under a context.
 */
#include "cmd/quintor/root/root.h"

#include "cmd/quintor/root/apply-iam/apply_iam.h"
#include "cmd/quintor/root/apply/apply.h"
#include "cmd/quintor/root/create-standalone/create_standalone.h"
#include "cmd/quintor/root/destroy/destroy.h"
#include "cmd/quintor/root/eksconfig/eksconfig.h"
#include "cmd/quintor/root/post-install/post_install.h"
#include "cmd/quintor/root/precheck/precheck.h"
#include "cmd/quintor/root/update-kubeconfig/update_kubeconfig.h"
#include "cmd/quintor/root/version/version.h"
#include "pkg/base/toolchain.h"
#include "internal/pkg/flags/flags.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/aws/client.h"
#include "pkg/k8s/client.h"
#include "pkg/terraform/client.h"
#include "pkg/zemra/manifest.h"

namespace cmd::root {

namespace {

// Everything the pre-run captures, read when it runs (after parsing).
struct PreRunState {
  base::Logger logger;
  base::Logger fileLogger;
  std::string configRoot;
  // Decoded manifest copy; it is passed to the AWS client and logged as JSON.
  zemra::Manifest manifest;
};

base::Error rootPreRun(const PreRunState& st, cli::Command& cmd) {
  base::Logger log = st.fileLogger.With("root-command", "quintor");
  log.Info("Running root command");

  // Mode 0750 gives the owner full access, the group read and traverse, and others nothing;
  // failing here stops every subcommand before any client is built.
  if (base::Error err = base::MkdirAll(st.configRoot, 0750)) {
    log.Error("Failed to create root configuration directory", err, {{"config-root", st.configRoot}});
    return base::Errorf("failed to create root configuration directory %q: %w", st.configRoot, err);
  }
  log.Info("Created root configuration directory successfully");

  // Only precheck and create-standalone enable the snapshot ID check; for example, destroy or
  // eksconfig pass false to the AWS client.
  const bool enableSnapshotIDCheck = cmd.Name() == "precheck" || cmd.Name() == "create-standalone";
  st.logger.Debug("Enable/disable check for snapshot IDs (Ubuntu & K8s)",
                  {{"command", cmd.Name()}, {"enable-snapshot-id-check", enableSnapshotIDCheck}});
  log.Info("Toggle check for snapshot IDs (Ubuntu & K8s)",
           {{"command", cmd.Name()}, {"enable-snapshot-id-check", enableSnapshotIDCheck}});

  // The AWS logger carries every argument of InitClient, including the manifest as JSON, so a
  // failure record shows exactly what the client was built from.
  base::Logger awsLog = log.With({{"region", flags::Region},
                                  {"aws-profile", flags::AWSProfile},
                                  {"zemra-manifest", zemra::ToJson(st.manifest)},
                                  {"aws-shared-config-files", flags::AWSSharedConfigFiles},
                                  {"aws-shared-credential-files", flags::AWSSharedCredentialFiles},
                                  {"enable-snapshot-id-check", enableSnapshotIDCheck}});
  // Region, profile and shared file lists come from the flags globals, which hold parsed values by
  // now because this runs as the persistent pre-run.
  if (base::Error err = aws::InitClient(st.logger, awsLog, flags::Region, flags::AWSProfile, st.manifest,
                                       flags::AWSSharedConfigFiles, flags::AWSSharedCredentialFiles,
                                       enableSnapshotIDCheck)) {
    awsLog.Error("Failed to initialize AWS client", err);
    return base::Errorf("failed to initialize AWS client: %w", err);
  }
  awsLog.Info("Initialized AWS client successfully");

  if (base::Error err = terraform::InitClient(st.logger, log)) {
    log.Error("Failed to initialize Terraform client", err);
    return base::Errorf("failed to initialize Terraform client: %w", err);
  }
  log.Info("Initialized Terraform client successfully");

  // Both commands return before the kube client is built, so they need no readable kubeconfig; the
  // AWS and Terraform clients are still set up for them.
  if (cmd.Name() == "create-standalone" || cmd.Name() == "version") {
    log.Info("Skipping further initializations for current command", {{"command", cmd.Name()}});
    return {};
  }

  // flags::KubeConfig falls back to the default path registered below, for example ~/.kube/config.
  base::Logger kubeLog = log.With("kubeconfig-path", flags::KubeConfig);
  if (base::Error err = k8s::InitClient(kubeLog, flags::KubeConfig)) {
    kubeLog.Error("Failed to initialize kube client", err);
    return base::Errorf("failed to initialize kube client: %w", err);
  }
  kubeLog.Info("Initialized kube client successfully");

  log.Info("Ran root command successfully");
  return {};
}

}  // namespace

base::Result<std::unique_ptr<RootCommand>> NewRootCommand(const base::Logger& logger,
                                                          const base::Logger& fileLogger,
                                                          const std::string& buildVersion,
                                                          std::string_view manifestReader) {
  auto rc = std::make_unique<RootCommand>();
  rc->logger = logger;
  rc->fileLogger = fileLogger.With("build-version", buildVersion);
  const base::Logger& log = rc->fileLogger;
  log.Info("Initializing root command");

  auto home = base::UserHomeDir();
  if (!home) {
    log.Error("Failed to determine the user's home directory path", home.error());
    return base::Fail(base::Errorf("failed to determine the user's home directory path: %w", home.error()));
  }
  log.Info("Determine the user's home directory path successfully", {{"user-home-dir", *home}});

  // An empty build version falls back to "dev"; for example, "0.0.22" replaces it and "" keeps
  // "dev". The result is handed to every subcommand as its version.
  std::string version = "dev";
  if (!buildVersion.empty()) {
    log.Info("Replacing version with build version", {{"version", version}});
    version = buildVersion;
  }

  // For example, with home /home/u, configRoot is /home/u/.zemra and the default kubeconfig is
  // /home/u/.kube/config.
  const std::string configRoot = base::JoinPath({*home, ".zemra"});
  const std::string defaultKubeConfigPath = base::JoinPath({*home, ".kube", "config"});
  log.Info("Formed config paths", {{"config-root", configRoot}, {"default-kube-config-path", defaultKubeConfigPath}});

  // A manifest that fails to decode stops construction, so no command tree is returned; the root
  // test relies on this error path and its message prefix.
  auto manifest = zemra::NewManifest(manifestReader, log);
  if (!manifest) {
    log.Error("Failed to read manifest from reader", manifest.error());
    return base::Fail(base::Errorf("failed to read manifest from reader: %w", manifest.error()));
  }
  log.Info("Zemra manifest read", {{"zemra-manifest", zemra::ToJson(*manifest)}});

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "quintor";
  cmd->Short = "quintor is the Orvane installer tool.";
  // The state is held by a shared_ptr copied into the lambda, so it outlives this function and is
  // read only when the pre-run fires.
  auto st = std::make_shared<PreRunState>(PreRunState{logger, log, configRoot, *manifest});
  cmd->PersistentPreRunE = [st](cli::Command& c, const std::vector<std::string>&) { return rootPreRun(*st, c); };

  // These persistent flags write into globals in flags, which the pre-run and the subcommands read
  // after parsing; http-timeout defaults to 2 minutes and apply-timeout to 30.
  cli::FlagSet& pf = cmd->PersistentFlags();
  pf.String(&flags::AWSProfile, "aws-profile", "", "", "AWS profile to use to configure the AWS SDK");
  pf.String(&flags::KubeConfig, "kubeconfig", "", defaultKubeConfigPath,
            "Path to the kubeconfig file to use for Kubernetes requests");
  pf.StringSlice(&flags::AWSSharedConfigFiles, "aws-shared-config-files", {},
                 "Additional shared config files to use to configure the AWS SDK");
  pf.StringSlice(&flags::AWSSharedCredentialFiles, "aws-shared-credential-files", {},
                 "Additional shared credential files to use to configure the AWS SDK");
  pf.Duration(&flags::HTTPTimeout, "http-timeout", std::chrono::minutes(2),
              "Timeout of HTTP requests made to AWS and Kubernetes");
  pf.Duration(&flags::ApplyTimeout, "apply-timeout", std::chrono::minutes(30), "Timeout of Terraform 'apply' operations");
  log.Info("Persistent flags added to root command",
           {{"flags", std::vector<std::string>{"aws-profile", "kubeconfig", "aws-shared-config-files",
                                               "aws-shared-credential-files", "http-timeout", "apply-timeout"}}});

  // Subcommands are added in the order the root test checks. The timeout values read here are the
  // globals as they stand while the tree is built; each command refreshes its inputs from the
  // parsed flags when it runs.
  cmd->AddCommand(applyiam::NewCommand(logger, log,
                                       {version, configRoot, defaultKubeConfigPath, flags::ApplyTimeout,
                                        flags::HTTPTimeout}));
  cmd->AddCommand(apply::NewCommand(logger, log, {version, configRoot, defaultKubeConfigPath, flags::HTTPTimeout}));
  cmd->AddCommand(createstandalone::NewCommand(
      logger, log, {version, configRoot, defaultKubeConfigPath, flags::ApplyTimeout, flags::HTTPTimeout}));
  cmd->AddCommand(destroy::NewCommand(logger, log, {version, configRoot, defaultKubeConfigPath, flags::HTTPTimeout}));
  cmd->AddCommand(eksconfig::NewCommand(
      logger, log, {version, configRoot, defaultKubeConfigPath, flags::ApplyTimeout, flags::HTTPTimeout}));
  cmd->AddCommand(
      postinstall::NewCommand(logger, log, {version, configRoot, defaultKubeConfigPath, flags::HTTPTimeout}));
  cmd->AddCommand(precheck::NewCommand(logger, log, {version, configRoot, defaultKubeConfigPath, flags::HTTPTimeout}));
  cmd->AddCommand(updatekubeconfig::NewCommand(logger, log, {version, configRoot, defaultKubeConfigPath}));
  // The version command gets the toolchain version, target OS and architecture instead of a
  // kubeconfig path and timeouts.
  cmd->AddCommand(version::NewCommand(
      logger, log, {version, base::ToolchainVersion(), base::TargetOS(), base::TargetArch(), configRoot}));
  log.Info("Sub-commands added to root command",
           {{"sub-commands",
             std::vector<std::string>{"apply-iam", "apply", "create-standalone", "destroy", "eksconfig",
                                      "post-install", "precheck", "update-kubeconfig", "version"}}});

  rc->cmd = std::move(cmd);
  log.Info("Initialized root command successfully");
  return rc;
}

// Any parse or run error from the tree is logged to the given file logger and returned wrapped;
// success returns an empty error.
base::Error RootCommand::Execute(const base::Context& ctx, const base::Logger& fl,
                                 const std::vector<std::string>& args) {
  fl.Info("Executing root command");
  if (base::Error err = cmd->ExecuteContext(ctx, args)) {
    fl.Error("Failed to execute root command", err);
    return base::Errorf("failed to execute root command: %w", err);
  }
  fl.Info("Execute root command successfully");
  return {};
}

}  // namespace cmd::root

/*
 * Loads one AWS configuration, optionally finds the Ubuntu and K8s snapshot IDs of its region in
 * the manifest, and stores both with five service clients in a process-wide Client. loadConfig
 * passes only the non-empty arguments on to LoadDefaultConfig and always sets the retry policy.
 * InitClient loads and checks on every call but builds the client inside std::call_once.
 * CurrentClient and Region then read that client.
 */
#include "pkg/aws/client.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "pkg/aws/load_config.h"
#include "pkg/base/fmt.h"

namespace aws {

const base::Error ErrAMINotFound = base::Error::New("error AMI not found");
const base::Error ErrOIDCProviderNotFound = base::Error::New("error OIDC provider not found");
const std::vector<std::string> RequiredNodegroupPolicyARNs = {
    "arn:aws:iam::aws:policy/service-role/AmazonEBSCSIDriverPolicy"};

namespace {

// Filled once by InitClient and never reset; CurrentClient aborts while it is empty.
std::optional<Client> client;
std::once_flag once;

// Both go into the options of every load, so each service client made from the configuration
// retries up to 8 attempts with backoff capped at 5 seconds.
constexpr int kMaxRetryAttempts = 8;
constexpr auto kMaxBackoffDelay = std::chrono::seconds(5);

}  // namespace

base::Result<Config> loadConfig(const base::Logger& fileLogger, const std::string& region,
                                const std::string& awsProfile, const std::vector<std::string>& sharedConfigFiles,
                                const std::vector<std::string>& sharedCredentialFiles) {
  // The parameter is const, so a local copy is reassigned as each With adds one field for the
  // final log lines.
  base::Logger log = fileLogger;
  log.Info("Loading AWS config");

  LoadOptions opts;
  // Each of the four inputs is applied only when non-empty, and an empty one leaves that value to
  // LoadDefaultConfig.
  if (!sharedConfigFiles.empty()) {
    opts.SharedConfigFiles = sharedConfigFiles;
    log = log.With("shared-config-files", sharedConfigFiles);
  }
  if (!sharedCredentialFiles.empty()) {
    opts.SharedCredentialsFiles = sharedCredentialFiles;
    log = log.With("shared-credential-files", sharedCredentialFiles);
  }
  if (!awsProfile.empty()) {
    opts.Profile = awsProfile;
    log = log.With("aws-profile", awsProfile);
  }
  if (!region.empty()) {
    opts.Region = region;
    log = log.With("region", region);
  }

  opts.RetryMaxAttempts = kMaxRetryAttempts;
  opts.RetryMaxBackoff = kMaxBackoffDelay;
  log = log.With("max-retry-attempts", kMaxRetryAttempts)
            .With("max-backoff-delay", base::FormatDuration(kMaxBackoffDelay));

  // Its own context: an interrupt must not leave a half-loaded configuration.
  auto cfg = LoadDefaultConfig(base::Context::Background(), opts);
  if (!cfg) {
    log.Info("Failed to load default AWS config", cfg.error());
    return base::Fail(base::Errorf("failed to load default AWS config: %w", cfg.error()));
  }
  log.Info("Loaded all AWS configs successfully", {{"aws-config", ToJson(*cfg)}});
  return cfg;
}

base::Error InitClient(const base::Logger& logger, const base::Logger& fileLogger, const std::string& region,
                       const std::string& awsProfile, const zemra::Manifest& manifest,
                       const std::vector<std::string>& sharedConfigFiles,
                       const std::vector<std::string>& sharedCredentialFiles, bool enableSnapshotIDCheck) {
  auto cfg = loadConfig(fileLogger, region, awsProfile, sharedConfigFiles, sharedCredentialFiles);
  if (!cfg) {
    fileLogger.Error("Failed to load AWS configs", cfg.error(), {{"region", region}});
    return base::Errorf("failed to load AWS configs: %w", cfg.error());
  }

  std::string ubuntuSnapshotID, k8sSnapshotID;
  if (enableSnapshotIDCheck) {
    fileLogger.Info("Looking for snapshot IDs (Ubuntu & K8s) in the manifest",
                    {{"enable-snapshot-id-check", enableSnapshotIDCheck}});
    // This is the region the load resolved, which can differ from the region argument when that
    // was empty; with the check disabled both snapshot IDs stay empty in the client.
    const std::string& r = cfg->Region;
    // Ubuntu is looked up first, so a region missing from both maps reports Ubuntu, and a region
    // with only an Ubuntu entry fails on K8s.
    auto lookup = [&]() -> base::Error {
      if (r.empty()) {
        fileLogger.Warn("Skipping as AWS region is not provided");
        return {};
      }
      auto u = manifest.Snapshots.Ubuntu.find(r);
      if (u == manifest.Snapshots.Ubuntu.end()) {
        fileLogger.Error("Failed to find Ubuntu snapshots in region", {{"region", r}});
        return base::Errorf("failed to find Ubuntu snapshots in region %q", r);
      }
      auto k = manifest.Snapshots.K8s.find(r);
      if (k == manifest.Snapshots.K8s.end()) {
        fileLogger.Error("Failed to find K8s snapshots in region", {{"region", r}});
        return base::Errorf("failed to find K8s snapshots in region %q", r);
      }
      // Both IDs are assigned only after both look-ups succeed, so a failed check leaves neither
      // set.
      ubuntuSnapshotID = u->second;
      k8sSnapshotID = k->second;
      return {};
    };
    if (auto err = lookup()) {
      fileLogger.Error("Failed to look up snapshot IDs", err);
      return base::Errorf("failed to look up snapshot IDs: %w", err);
    }
  }

  // Reached only after a successful load and check, so a failing call never uses up the flag. The
  // first successful call moves its configuration into one shared Config held by all five service
  // clients. Later calls skip the lambda, and their loaded configuration is dropped.
  std::call_once(once, [&] {
    auto shared = std::make_shared<const Config>(std::move(*cfg));
    client = Client{shared->Region,
                    ubuntuSnapshotID,
                    k8sSnapshotID,
                    std::make_shared<const EC2Client>(shared),
                    std::make_shared<const EKSClient>(shared),
                    std::make_shared<const IAMClient>(shared),
                    std::make_shared<const STSClient>(shared),
                    std::make_shared<const AutoScalingClient>(shared),
                    logger,
                    fileLogger};
    fileLogger.Info("Initialized AWS client");
  });
  return {};
}

// Returns the client built by the first successful InitClient.
const Client& CurrentClient() {
  if (!client) {
    // A programming error: every command's pre-run builds the client first.
    std::abort();
  }
  return *client;
}

const std::string& Region() { return CurrentClient().Region; }

}  // namespace aws

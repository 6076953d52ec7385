/*
 * Finds the DaemonSets of known CNI and CSI installations by listing DaemonSets across all
 * namespaces under fixed label selectors. Each Identification bundles its selectors with its log
 * lines, its error formats and the error for finding nothing. identify runs every selector inside
 * one ExponentialBackoffWithContext callback and gathers all matches into one vector.
 */
#include "pkg/k8s/identify.h"

#include "pkg/base/fmt.h"
#include "pkg/k8s/client.h"
#include "pkg/k8s/wait.h"

namespace k8s {

namespace {

struct Search {
  const char* labelSelector;
  const char* logMessage;
  const char* errorFormat;
};

struct Identification {
  std::vector<Search> searches;
  const char* fetching;
  const char* failedLog;
  const char* failedFormat;
  const char* identified;
  const base::Error* none;
};

const Identification kCNI{
    {
        {"app.kubernetes.io/name=aws-node", "Failed to list the AWS CNI's DaemonSets",
         "failed to list the AWS CNI's DaemonSets: %w"},
        {"app.kubernetes.io/name=orv-aws-node", "Failed to list the Orvane CNI's DaemonSets",
         "failed to list the Orvane CNI's DaemonSets: %w"},
        {"k8s-app=calico-node", "Failed to list the Calico CNI's DaemonSets",
         "failed to list the Calico CNI's DaemonSets: %w"},
    },
    "Fetching the CNI",
    "Failed to fetch CNI's details",
    "failed to fetch CNI's details: %w",
    "Identified the CNIs successfully",
    &ErrNoRecognizedCNIsFound,
};

const Identification kCSI{
    {
        {"app.kubernetes.io/name=aws-ebs-csi-driver", "Failed to list the AWS CSI's DaemonSets",
         "failed to list the AWS CSI's DaemonSets: %w"},
        {"app.kubernetes.io/name=orv-aws-ebs-csi-driver", "Failed to list the Orvane CSI's DaemonSets",
         "failed to list the Orvane CSI's DaemonSets: %w"},
    },
    "Fetching the CSI",
    "Failed to fetch CSI's details",
    "failed to fetch CSI's details: %w",
    "Identified the CSIs successfully",
    &ErrNoRecognizedCSIsFound,
};

base::Result<std::vector<DaemonSet>> identify(const base::Context& ctx, const base::Logger& fileLogger,
                                              const Identification& id) {
  fileLogger.Info(id.fetching);
  auto c = CurrentClient();
  if (!c) return base::Fail(c.error());
  std::vector<DaemonSet> result;
  base::Error err = ExponentialBackoffWithContext(ctx, backoff, [&](const base::Context& ctx) {
    std::vector<base::Error> failures;
    for (const Search& s : id.searches) {
      // The empty namespace lists across all namespaces.
      auto list = (*c)->clientSet->ListDaemonSets(ctx, "", s.labelSelector);
      if (!list) {
        fileLogger.Error(s.logMessage, list.error(), {{"label-selector", s.labelSelector}});
        failures.push_back(base::Errorf(s.errorFormat, list.error()));
        // A failed selector is logged and recorded, and the remaining selectors still run.
        continue;
      }
      for (auto& ds : *list) result.push_back(std::move(ds));
    }
    // The attempt is done once anything matched, even if other selectors failed, or when every
    // list succeeded. Only when nothing matched and some list failed does it return not done, with
    // all failures joined.
    if (!result.empty() || failures.empty()) return std::pair{true, base::Error{}};
    return std::pair{false, base::Join(failures)};
  });
  if (err) {
    fileLogger.Error(id.failedLog, err);
    return base::Fail(base::Errorf(id.failedFormat, err));
  }
  // Reached when every list succeeded but none matched; the caller gets the kind-specific
  // sentinel.
  if (result.empty()) return base::Fail(*id.none);
  fileLogger.Info(id.identified);
  return result;
}

}  // namespace

base::Result<std::vector<DaemonSet>> IdentifyCNI(const base::Context& ctx, const base::Logger& fileLogger) {
  return identify(ctx, fileLogger, kCNI);
}

base::Result<std::vector<DaemonSet>> IdentifyCSI(const base::Context& ctx, const base::Logger& fileLogger) {
  return identify(ctx, fileLogger, kCSI);
}

}  // namespace k8s

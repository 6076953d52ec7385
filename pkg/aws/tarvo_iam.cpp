/*
 * Looks up the controller and worker IAM roles, then their instance profiles, by names built from
 * the cluster name, and gathers what exists into a TarvoIAM. A resource that is not found is only
 * logged and left out of the maps. Any other lookup failure is kept and the loops go on. At the
 * end all such failures are joined into one error, and the partial results are then dropped.
 */
#include "pkg/aws/tarvo_iam.h"

#include "pkg/aws/errors.h"
#include "pkg/base/fmt.h"

namespace aws {

// True only when base::As yields a ServiceError from the IAM service whose code is either spelling
// of NoSuchEntity.
bool IsIAMNoSuchEntityError(const base::Error& err) {
  const ServiceError* se = base::As<ServiceError>(err);
  return se && se->Service == IAMService.ID && (se->Code == "NoSuchEntity" || se->Code == "NoSuchEntityException");
}

base::Result<TarvoIAM> GetTarvoIAM(const base::Context& ctx, const std::string& clusterName) {
  const Client& c = CurrentClient();
  auto consoleLog = c.log.With("cluster-name", clusterName);
  auto fileLog = c.fileLogger.With("cluster-name", clusterName);

  TarvoIAM out;
  std::vector<base::Error> errs;
  fileLog.Info("Fetching tarvo IAM resources");

  for (const auto& kind : tarvoIAMSuffixes) {
    // For cluster "prod" and kind "worker" this gives "prod-zemra-worker"; the same name is used
    // again below for the instance profile.
    std::string name = base::Sprintf("%s-zemra-%s", clusterName, kind);
    auto log = fileLog.With("role", name);
    auto role = model::GetRole(ctx, *c.IAM, name);
    if (!role) {
      if (IsIAMNoSuchEntityError(role.error())) {
        consoleLog.Debug("Role not found. Skipped.", {{"role", name}});
        log.Error("Role not found. Skipped.", role.error());
        continue;
      }
      log.Error("Failed to get role", role.error());
      errs.push_back(role.error());
      continue;
    }
    log.Info("Successfully fetched role", {{"role", model::ToJson(*role)}});
    out.Roles[kind] = std::move(*role);
  }

  for (const auto& kind : tarvoIAMSuffixes) {
    std::string name = base::Sprintf("%s-zemra-%s", clusterName, kind);
    auto log = fileLog.With("instance-profile-name", name);
    auto profile = model::GetInstanceProfile(ctx, *c.IAM, name);
    if (!profile) {
      if (IsIAMNoSuchEntityError(profile.error())) {
        consoleLog.Debug("Instance profile not found. Skipped.", {{"instance-profile", name}});
        log.Error("Instance profile not found. Skipped.", profile.error());
        continue;
      }
      log.Error("Failed to get instance profile", profile.error());
      errs.push_back(profile.error());
      continue;
    }
    log.Info("Successfully fetched instance profile", {{"instance-profile", model::ToJson(*profile)}});
    out.InstanceProfiles[kind] = std::move(*profile);
  }

  // One failure other than not-found fails the whole call, even when every other lookup succeeded.
  if (!errs.empty()) {
    base::Error joined = base::Join(errs);
    fileLog.Error("Failed to fetch tarvo IAM resources", joined);
    return base::Fail(joined);
  }
  fileLog.Info("Successfully fetched tarvo IAM resources");
  return out;
}

}  // namespace aws

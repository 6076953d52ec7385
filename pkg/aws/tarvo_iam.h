// Which of the Tarvo controller and worker roles and instance profiles of a
// cluster exist, found by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/model_iam.h"

namespace aws {

inline const std::vector<std::string> tarvoIAMSuffixes = {"controller", "worker"};

// Kind ("controller", "worker") -> answer; a kind without its resource is absent.
using TarvoRoles = std::map<std::string, model::GetRoleOutput>;
using TarvoInstanceProfiles = std::map<std::string, model::GetInstanceProfileOutput>;

struct TarvoIAM {
  TarvoRoles Roles;
  TarvoInstanceProfiles InstanceProfiles;
};

base::Result<TarvoIAM> GetTarvoIAM(const base::Context& ctx, const std::string& clusterName);

// True when the IAM NoSuchEntity error is anywhere in the chain.
bool IsIAMNoSuchEntityError(const base::Error& err);

}  // namespace aws

// Creating the Terraform module working directories of a cluster.
#pragma once

#include "pkg/base/error.h"
#include "pkg/base/log.h"
#include "pkg/configs/configs.h"

namespace terraform {

// Creates the Zemra, IAM and NuvoKarpenter module directories of `configs`,
// and the infra module directory when `enableInfra` is on, stopping at the
// first that cannot be created.
base::Error InitTerraformModules(const base::Logger& fileLogger, bool enableInfra,
                                 const configs::Configs& configs);

}  // namespace terraform

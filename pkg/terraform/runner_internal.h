// Internal to the runner: the process-wide client that every operation needs.
#pragma once

#include "pkg/base/error.h"
#include "pkg/terraform/client.h"

namespace terraform {

// The client, or an error when InitClient has not filled it yet.
base::Result<const Client*> requireClient();

}  // namespace terraform

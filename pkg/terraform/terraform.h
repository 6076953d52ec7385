// The terraform package: the client, module directories, the runner and outputs.
#pragma once

#include "pkg/terraform/client.h"
#include "pkg/terraform/modules.h"
#include "pkg/terraform/outputs.h"
#include "pkg/terraform/runner.h"

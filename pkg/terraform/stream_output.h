// Internal to the runner: running a prepared child with both of its output
// streams passed on, line by line, to the program's own.
#pragma once

#include "pkg/base/error.h"
#include "pkg/process/cmd.h"

namespace terraform {

base::Error streamOutput(process::Cmd& cmd);

}  // namespace terraform

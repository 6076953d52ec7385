// Running terraform in a module working directory: plan, init and apply,
// output and destroy, each as one child process at a time under the
// caller's context.
#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/terraform/outputs.h"

namespace terraform {

extern const base::Error ErrNoConfigFiles;       // "no terraform configuration files found"
extern const base::Error ErrModuleNotInstalled;  // "terraform module not installed"

// "terraform plan -input=false"; the combined output, or ErrNoConfigFiles
// or ErrModuleNotInstalled as they are, or the failure with the output.
base::Result<std::string> PlanBufferOutput(const base::Context& ctx, const std::string& moduleDir);

// "terraform init -upgrade", then "terraform apply -auto-approve", both
// streamed to standard output and error; apply only runs when init worked.
base::Error Apply(const base::Context& ctx, const std::string& moduleDir);

// The same two commands with their output captured and nothing printed:
// the init command's combined output followed by the apply command's.
base::Result<std::string> ApplyBufferOutput(const base::Context& ctx, const std::string& moduleDir);

// "terraform output -json", decoded.
base::Result<Outputs> Output(const base::Context& ctx, const std::string& moduleDir);

// "terraform destroy -auto-approve -refresh=true", streamed.
base::Error Destroy(const base::Context& ctx, const std::string& module);

}  // namespace terraform

/*
 * Holds the process-wide Terraform client. InitClient looks up the terraform program on the search
 * path on every call, but fills the shared client only on the first call whose lookup succeeds.
 * GetClient returns the client so it can be read.
 */
#include "pkg/terraform/client.h"

#include <mutex>

#include "pkg/base/fmt.h"
#include "pkg/process/lookpath.h"

namespace terraform {

namespace {

constexpr const char* kBinaryName = "terraform";

std::optional<Client> client;
std::once_flag once;

}  // namespace

base::Error InitClient(const base::Logger& logger, const base::Logger& fileLogger) {
  fileLogger.Info("Initializing terraform client");
  auto path = process::LookPath(kBinaryName);
  // A failed lookup returns before call_once runs, so a later call can still set the client.
  if (!path) {
    fileLogger.Error("Failed to look for terraform binary", path.error(),
                     {{"binary-file-name", kBinaryName}});
    return base::Errorf("failed to look for terraform binary with name %q: %w", kBinaryName,
                        path.error());
  }
  fileLogger.Info("Looking for terraform binary's path successful",
                  {{"binary-file-name", kBinaryName}, {"path", *path}});
  // Only the first successful call sets the client, and later successful calls keep its path and
  // loggers.
  std::call_once(once, [&] {
    fileLogger.Info("Initialized terraform client successfully", {{"path", *path}});
    client = Client{*path, logger, fileLogger};
  });
  return {};
}

const std::optional<Client>& GetClient() { return client; }

}  // namespace terraform

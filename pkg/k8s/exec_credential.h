// Bearer tokens from a kubeconfig's exec credential plugin (such as
// "aws eks get-token"): the plugin's ExecCredential is read from its standard
// output and its token reused until its expirationTimestamp.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/k8s/kubeconfig.h"

namespace k8s {

class ExecCredentialProvider {
 public:
  // cluster is handed to the plugin when the kubeconfig asks for it.
  ExecCredentialProvider(ExecConfig config, KubeCluster cluster);

  // The cached token while it is valid, else a fresh one from the plugin.
  base::Result<std::string> Token(const base::Context& ctx);
  // Forgets the cached token (after the server rejected it).
  void Invalidate();

 private:
  base::Result<std::string> run(const base::Context& ctx,
                                std::optional<std::chrono::sys_seconds>& expiry);

  ExecConfig config_;
  KubeCluster cluster_;
  std::mutex mu_;
  std::string token_;
  std::optional<std::chrono::sys_seconds> expiry_;
  bool cached_ = false;
};

// Parses RFC 3339 times as ExecCredential expirations carry them.
// Seconds precision keeps far-future times clear of the clock's range.
base::Result<std::chrono::sys_seconds> ParseRFC3339(const std::string& text);

}  // namespace k8s

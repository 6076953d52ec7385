// The kubeconfig file as the client reads it: clusters, users and contexts by
// name and the current context, with relative file references resolved
// against the file's own directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/error.h"

namespace k8s {

struct ExecEnvVar {
  std::string name;
  std::string value;
};

// A credential plugin that prints an ExecCredential on its standard output.
struct ExecConfig {
  std::string apiVersion;
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  bool provideClusterInfo = false;
  // Directory that a relative command containing "/" is resolved against.
  std::string baseDir;
};

struct KubeCluster {
  std::string server;
  std::string certificateAuthority;      // path
  std::string certificateAuthorityData;  // decoded bytes (PEM)
  bool insecureSkipTLSVerify = false;
  std::string tlsServerName;
  std::string proxyURL;
};

struct KubeUser {
  std::string token;
  std::string tokenFile;
  std::string clientCertificate;      // path
  std::string clientCertificateData;  // decoded bytes (PEM)
  std::string clientKey;              // path
  std::string clientKeyData;          // decoded bytes (PEM)
  std::optional<ExecConfig> exec;
};

struct KubeContext {
  std::string cluster;
  std::string user;
  std::string namespace_;
};

struct KubeConfig {
  std::string path;  // the file it was loaded from
  std::string currentContext;
  std::map<std::string, KubeCluster> clusters;
  std::map<std::string, KubeUser> users;
  std::map<std::string, KubeContext> contexts;
};

// Reads and parses one kubeconfig file (that file only) and checks that its
// current context names a context, cluster and user that exist.
base::Result<KubeConfig> LoadKubeConfig(const std::string& path);

// Parses kubeconfig text; relative paths are resolved against baseDir.
base::Result<KubeConfig> ParseKubeConfig(const std::string& text, const std::string& baseDir);

// The current context's entries; an error when any is missing.
struct ResolvedContext {
  std::string name;
  KubeContext context;
  KubeCluster cluster;
  KubeUser user;
};
base::Result<ResolvedContext> ResolveCurrentContext(const KubeConfig& config);

// The whole content of a file, with Go-like error texts ("open <path>: <reason>").
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace k8s

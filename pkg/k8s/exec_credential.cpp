/*
 * Gets bearer tokens by running a kubeconfig exec plugin and caching its answer. Token checks the
 * cache under a mutex; when the cache is empty or expired, it calls run. run checks the API
 * version, resolves the command path, builds the KUBERNETES_EXEC_INFO JSON and starts the plugin
 * through runChild. It then validates the ExecCredential read from the plugin's standard output
 * and returns its token and optional expiry, parsed by ParseRFC3339. Invalidate empties the cache
 * so the next Token runs the plugin again.
 */
#include "pkg/k8s/exec_credential.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/k8s/base64.h"
#include "pkg/process/cmd.h"
#include "pkg/process/lookpath.h"

namespace k8s {

namespace {

bool supportedAPIVersion(const std::string& v) {
  return v == "client.authentication.k8s.io/v1beta1" || v == "client.authentication.k8s.io/v1";
}

// The spec always sets interactive to false. Cluster details go in only when provideClusterInfo is
// set, and the CA data is re-encoded to Base64 because the cluster holds it as raw PEM.
std::string execInfo(const ExecConfig& config, const KubeCluster& cluster) {
  nlohmann::json spec = {{"interactive", false}};
  if (config.provideClusterInfo) {
    nlohmann::json c = {{"server", cluster.server}};
    if (!cluster.tlsServerName.empty()) c["tls-server-name"] = cluster.tlsServerName;
    if (cluster.insecureSkipTLSVerify) c["insecure-skip-tls-verify"] = true;
    if (!cluster.certificateAuthorityData.empty()) {
      c["certificate-authority-data"] = Base64Encode(cluster.certificateAuthorityData);
    }
    if (!cluster.proxyURL.empty()) c["proxy-url"] = cluster.proxyURL;
    spec["cluster"] = c;
  }
  nlohmann::json info = {{"apiVersion", config.apiVersion}, {"kind", "ExecCredential"}, {"spec", spec}};
  return info.dump();
}

// Tells a Wait that failed because the context ended apart from a failure of the plugin itself.
bool contextEnded(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded);
}

// Runs the plugin with its standard output captured; standard error stays the
// program's own so the plugin can tell the operator what went wrong. A bare
// command name is looked up in this program's $PATH, not in `env`'s.
base::Result<std::string> runChild(const base::Context& ctx, const std::string& command,
                                   const std::vector<std::string>& args, const std::vector<ExecEnvVar>& env,
                                   const std::string& execInfo) {
  std::string path = command;
  // A command containing '/' is used as given; only bare names are searched. A name that is not
  // found is reported with ENOENT's text.
  if (command.find('/') == std::string::npos) {
    auto found = process::LookPath(command);
    if (!found) {
      if (base::Is(found.error(), process::ErrNotFound)) {
        return base::Fail(base::Errorf("exec: %q: %s", command, base::ErrnoText(ENOENT)));
      }
      return base::Fail(found.error());
    }
    path = *found;
  }
  process::Cmd cmd(ctx, path, args);
  cmd.SetArg0(command);
  for (const auto& v : env) cmd.SetEnv(v.name, v.value);
  cmd.SetEnv("KUBERNETES_EXEC_INFO", execInfo);
  if (base::Error err = cmd.InheritStderr()) return base::Fail(err);
  // A plugin the caller stopped waiting for has nothing left to finish.
  cmd.SetGracePeriod(base::Duration::zero());
  auto out = cmd.StdoutPipe();
  if (!out) return base::Fail(out.error());
  if (base::Error err = cmd.Start()) {
    if (const auto* spawn = base::As<process::SpawnError>(err)) {
      return base::Fail(base::Errorf("exec: %q: %s", command, base::ErrnoText(spawn->errnum)));
    }
    return base::Fail(err);
  }
  // Leaving early lets the destructor kill the plugin's group and reap it.
  auto text = out->ReadAll(ctx, std::numeric_limits<std::size_t>::max());
  if (!text) return text;
  out->Close();
  base::Error err = cmd.Wait();
  if (!err) return text;
  // When the context ended, its own error is reported instead of the process error.
  if (contextEnded(err)) return base::Fail(ctx.Err());
  return base::Fail(err);  // the exit status, which run words
}

}  // namespace

base::Result<std::chrono::sys_seconds> ParseRFC3339(const std::string& text) {
  int Y, M, D, h, m, s, consumed = 0;
  // The field widths bound each number, and %n records how far the scan got: a
  // "YYYY-MM-DDThh:mm:ss" prefix consumes 19 characters and leaves the fraction and the zone in
  // rest.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &s, &consumed) != 6) {
    return base::Fail(base::Errorf("parsing time %q: not RFC 3339", text));
  }
  std::string rest = text.substr(static_cast<size_t>(consumed));
  // Fractional seconds are skipped, since the result has whole-second precision.
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    rest = rest.substr(i);
  }
  long offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d", &oh, &om) != 2) {
      return base::Fail(base::Errorf("parsing time %q: bad zone offset", text));
    }
    // An offset of "-05:30" gives -19800 seconds. Subtracting it below moves the local time 5h30m
    // forward to UTC.
    offset = (oh * 3600L + om * 60L) * (rest[0] == '-' ? -1 : 1);
  } else {
    return base::Fail(base::Errorf("parsing time %q: not RFC 3339", text));
  }
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
  std::time_t t = ::timegm(&tm) - offset;
  return std::chrono::sys_seconds(std::chrono::seconds(t));
}

ExecCredentialProvider::ExecCredentialProvider(ExecConfig config, KubeCluster cluster)
    : config_(std::move(config)), cluster_(std::move(cluster)) {}

void ExecCredentialProvider::Invalidate() {
  std::lock_guard<std::mutex> lock(mu_);
  cached_ = false;
  token_.clear();
  expiry_.reset();
}

base::Result<std::string> ExecCredentialProvider::Token(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // A token without an expiry stays cached until Invalidate is called. One with an expiry is
  // reused only while now is strictly before it.
  if (cached_ && (!expiry_ || now < *expiry_)) return token_;
  std::optional<std::chrono::sys_seconds> expiry;
  // The mutex stays held while the plugin runs, so concurrent callers wait for this run instead of
  // starting the plugin again.
  auto token = run(ctx, expiry);
  if (!token) return token;
  token_ = *token;
  expiry_ = expiry;
  cached_ = true;
  return token_;
}

base::Result<std::string> ExecCredentialProvider::run(const base::Context& ctx,
                                                      std::optional<std::chrono::sys_seconds>& expiry) {
  if (!supportedAPIVersion(config_.apiVersion)) {
    return base::Fail(base::Errorf("exec plugin: invalid apiVersion %q", config_.apiVersion));
  }
  std::string command = config_.command;
  // Only relative paths that contain '/' are joined to baseDir. Absolute paths and bare names go
  // to runChild unchanged.
  if (command.find('/') != std::string::npos && command[0] != '/') {
    command = base::JoinPath({config_.baseDir, command});
  }
  auto child = runChild(ctx, command, config_.args, config_.env, execInfo(config_, cluster_));
  if (!child) {
    // A non-zero exit is reported with its exit code only. Other failures are wrapped with %w so
    // their cause stays in the chain.
    if (const auto* st = base::As<process::ExitStatus>(child.error())) {
      return base::Fail(
          base::Errorf("exec: executable %s failed with exit code %d", config_.command, st->code));
    }
    return base::Fail(base::Errorf("exec plugin %q: %w", config_.command, child.error()));
  }
  nlohmann::json cred = nlohmann::json::parse(*child, nullptr, false);
  if (!cred.is_object()) {
    return base::Fail(base::Errorf("exec plugin %q: decoding stdout: not a JSON object", config_.command));
  }
  // A missing kind or apiVersion reads as "", which fails this check like a mismatched one.
  if (cred.value("kind", "") != "ExecCredential" || cred.value("apiVersion", "") != config_.apiVersion) {
    return base::Fail(base::Errorf("exec plugin %q is configured to use API version %s, plugin returned version %s",
                                   config_.command, config_.apiVersion, cred.value("apiVersion", "")));
  }
  const nlohmann::json* status = cred.contains("status") && cred["status"].is_object() ? &cred["status"] : nullptr;
  if (status == nullptr || !status->contains("token") || !(*status)["token"].is_string() ||
      (*status)["token"].get<std::string>().empty()) {
    return base::Fail(base::Errorf("exec plugin %q didn't return a token", config_.command));
  }
  // A timestamp that is not a string is ignored, so the token has no expiry. A string that fails
  // to parse fails the whole call.
  if (status->contains("expirationTimestamp") && (*status)["expirationTimestamp"].is_string()) {
    auto t = ParseRFC3339((*status)["expirationTimestamp"].get<std::string>());
    if (!t) return base::Fail(base::Errorf("exec plugin %q: %w", config_.command, t.error()));
    expiry = *t;
  }
  return (*status)["token"].get<std::string>();
}

}  // namespace k8s

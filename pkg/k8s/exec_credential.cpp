#include "pkg/k8s/exec_credential.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/k8s/base64.h"

extern char** environ;

namespace k8s {

namespace {

bool supportedAPIVersion(const std::string& v) {
  return v == "client.authentication.k8s.io/v1beta1" || v == "client.authentication.k8s.io/v1";
}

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

struct ChildResult {
  int status = 0;
  std::string out;
};

// Runs the plugin with its standard output captured; standard error stays the
// program's own so the plugin can tell the operator what went wrong.
base::Result<ChildResult> runChild(const base::Context& ctx, const std::string& command,
                                   const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return base::Fail(base::Errorf("pipe: %s", base::ErrnoText(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = command.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, command.c_str(), &fa, nullptr, argv.data(), envp.data())
               : ::posix_spawn(&pid, command.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return base::Fail(base::Errorf("exec: %q: %s", command, base::ErrnoText(rc)));
  }

  ChildResult res;
  base::Error ctxErr;
  char buf[8192];
  for (;;) {
    if (ctx.Done()) {
      ctxErr = ctx.Err();
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    int n = ::poll(&p, 1, 50);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t got = ::read(pipefd[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    res.out.append(buf, static_cast<size_t>(got));
  }
  ::close(pipefd[0]);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, ctxErr ? 0 : WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (w == 0 && ctx.WaitFor(std::chrono::milliseconds(20))) {
      ctxErr = ctx.Err();
      ::kill(pid, SIGKILL);
    }
  }
  if (ctxErr) return base::Fail(ctxErr);
  res.status = status;
  return res;
}

}  // namespace

base::Result<std::chrono::sys_seconds> ParseRFC3339(const std::string& text) {
  int Y, M, D, h, m, s, consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &s, &consumed) != 6) {
    return base::Fail(base::Errorf("parsing time %q: not RFC 3339", text));
  }
  std::string rest = text.substr(static_cast<size_t>(consumed));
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
  if (cached_ && (!expiry_ || now < *expiry_)) return token_;
  std::optional<std::chrono::sys_seconds> expiry;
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
  if (command.find('/') != std::string::npos && command[0] != '/') {
    command = base::JoinPath({config_.baseDir, command});
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  auto setEnv = [&env](const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    for (auto& e : env) {
      if (e.compare(0, prefix.size(), prefix) == 0) {
        e = prefix + value;
        return;
      }
    }
    env.push_back(prefix + value);
  };
  for (const auto& v : config_.env) setEnv(v.name, v.value);
  setEnv("KUBERNETES_EXEC_INFO", execInfo(config_, cluster_));

  auto child = runChild(ctx, command, config_.args, env);
  if (!child) return base::Fail(base::Errorf("exec plugin %q: %w", config_.command, child.error()));
  if (!WIFEXITED(child->status) || WEXITSTATUS(child->status) != 0) {
    int code = WIFEXITED(child->status) ? WEXITSTATUS(child->status) : -1;
    return base::Fail(base::Errorf("exec: executable %s failed with exit code %d", config_.command, code));
  }
  nlohmann::json cred = nlohmann::json::parse(child->out, nullptr, false);
  if (!cred.is_object()) {
    return base::Fail(base::Errorf("exec plugin %q: decoding stdout: not a JSON object", config_.command));
  }
  if (cred.value("kind", "") != "ExecCredential" || cred.value("apiVersion", "") != config_.apiVersion) {
    return base::Fail(base::Errorf("exec plugin %q is configured to use API version %s, plugin returned version %s",
                                   config_.command, config_.apiVersion, cred.value("apiVersion", "")));
  }
  const nlohmann::json* status = cred.contains("status") && cred["status"].is_object() ? &cred["status"] : nullptr;
  if (status == nullptr || !status->contains("token") || !(*status)["token"].is_string() ||
      (*status)["token"].get<std::string>().empty()) {
    return base::Fail(base::Errorf("exec plugin %q didn't return a token", config_.command));
  }
  if (status->contains("expirationTimestamp") && (*status)["expirationTimestamp"].is_string()) {
    auto t = ParseRFC3339((*status)["expirationTimestamp"].get<std::string>());
    if (!t) return base::Fail(base::Errorf("exec plugin %q: %w", config_.command, t.error()));
    expiry = *t;
  }
  return (*status)["token"].get<std::string>();
}

}  // namespace k8s

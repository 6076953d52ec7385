/*
 * Turns kubeconfig YAML into KubeConfig maps keyed by entry name, then checks that the current
 * context leads to a context, a cluster with a server and, when one is named, a user.
 * LoadKubeConfig reads the file with ReadFile and hands ParseKubeConfig the text, with the file's
 * directory as baseDir. It records the path and runs ResolveCurrentContext only as a check. The
 * small readers in the anonymous namespace treat an absent or null field as "keep the default" and
 * any other wrong shape as an error that names the entry, so every failure message says which
 * cluster, user or context was bad.
 */
#include "pkg/k8s/kubeconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <yaml-cpp/yaml.h>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/k8s/base64.h"

namespace k8s {

namespace {

// Directory part of a path: "config" gives ".", "/config" gives "/", and "/a/b/config" gives
// "/a/b". The result becomes the baseDir for relative references in the file.
std::string dirOf(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// Absolute and empty references are kept as they are, so an absent field never turns into the
// directory itself. For example, "ca.pem" with baseDir "/home/op/.kube" becomes
// "/home/op/.kube/ca.pem".
std::string resolvePath(const std::string& p, const std::string& baseDir) {
  if (p.empty() || p[0] == '/' || baseDir.empty()) return p;
  return base::JoinPath({baseDir, p});
}

// Reads an optional scalar; a present value of another shape is an error.
base::Error readString(const YAML::Node& map, const char* key, std::string& out, const std::string& where) {
  YAML::Node v = map[key];
  if (!v || v.IsNull()) return {};
  if (!v.IsScalar()) return base::Errorf("%s: field %q must be a string", where, key);
  out = v.Scalar();
  return {};
}

// Only scalars that yaml-cpp's bool conversion accepts are taken. On failure, out keeps its
// earlier value and the error names the field.
base::Error readBool(const YAML::Node& map, const char* key, bool& out, const std::string& where) {
  YAML::Node v = map[key];
  if (!v || v.IsNull()) return {};
  bool b = false;
  if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b)) {
    return base::Errorf("%s: field %q must be a boolean", where, key);
  }
  out = b;
  return {};
}

// Base64 fields are decoded into raw bytes, and an absent or empty field leaves out unchanged. A
// decode error is wrapped with %w so the decoder's error stays in the chain.
base::Error readData(const YAML::Node& map, const char* key, std::string& out, const std::string& where) {
  std::string text;
  if (auto err = readString(map, key, text, where)) return err;
  if (text.empty()) return {};
  auto decoded = Base64Decode(text);
  if (!decoded) return base::Errorf("%s: field %q: %w", where, key, decoded.error());
  out = std::move(*decoded);
  return {};
}

// Walks a named list ("clusters", "users", "contexts") calling fn(name, body).
template <class Fn>
base::Error forEachNamed(const YAML::Node& root, const char* listKey, const char* bodyKey, Fn fn) {
  // A missing or null list is not an error, so a file with no "users" parses to an empty users
  // map.
  YAML::Node list = root[listKey];
  if (!list || list.IsNull()) return {};
  if (!list.IsSequence()) return base::Errorf("field %q must be a list", listKey);
  for (const YAML::Node& entry : list) {
    if (!entry.IsMap()) return base::Errorf("entries of %q must be maps", listKey);
    std::string name;
    // An entry without "name" gets the empty name. The callers store by name, so a later entry
    // with an equal name replaces the earlier one.
    if (auto err = readString(entry, "name", name, listKey)) return err;
    YAML::Node body = entry[bodyKey];
    if (body && !body.IsNull() && !body.IsMap()) {
      return base::Errorf("%s %q: field %q must be a map", listKey, name, bodyKey);
    }
    // A missing body is passed as an empty map, so the callback reads all its fields as absent
    // instead of handling an undefined node.
    if (auto err = fn(name, body ? body : YAML::Node(YAML::NodeType::Map))) return err;
  }
  return {};
}

// Shape errors in scalars, "args" (a list of scalars) or "env" (a list of maps) are returned as
// they are met. The required command and apiVersion are checked only after everything has been
// read.
base::Error parseExec(const YAML::Node& node, const std::string& where, const std::string& baseDir,
                      ExecConfig& exec) {
  if (!node.IsMap()) return base::Errorf("%s: field \"exec\" must be a map", where);
  if (auto err = readString(node, "apiVersion", exec.apiVersion, where)) return err;
  if (auto err = readString(node, "command", exec.command, where)) return err;
  if (auto err = readBool(node, "provideClusterInfo", exec.provideClusterInfo, where)) return err;
  if (YAML::Node args = node["args"]; args && !args.IsNull()) {
    if (!args.IsSequence()) return base::Errorf("%s: exec field \"args\" must be a list", where);
    for (const YAML::Node& a : args) {
      if (!a.IsScalar()) return base::Errorf("%s: exec arguments must be strings", where);
      exec.args.push_back(a.Scalar());
    }
  }
  if (YAML::Node env = node["env"]; env && !env.IsNull()) {
    if (!env.IsSequence()) return base::Errorf("%s: exec field \"env\" must be a list", where);
    for (const YAML::Node& e : env) {
      if (!e.IsMap()) return base::Errorf("%s: exec env entries must be maps", where);
      ExecEnvVar var;
      if (auto err = readString(e, "name", var.name, where)) return err;
      if (auto err = readString(e, "value", var.value, where)) return err;
      exec.env.push_back(std::move(var));
    }
  }
  if (exec.command.empty()) return base::Errorf("%s: exec plugin: command must be specified", where);
  if (exec.apiVersion.empty()) return base::Errorf("%s: exec plugin: apiVersion must be specified", where);
  // baseDir is stored, not applied, so that a relative command can be resolved against the
  // kubeconfig's directory later.
  exec.baseDir = baseDir;
  return {};
}

}  // namespace

// Reads in 8 KiB chunks until read returns 0, and an EINTR retries the read. Any other error
// closes the descriptor and reports "read <path>: <reason>", with errno saved before close can
// change it.
base::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("open %s: %s", path, base::ErrnoText(errno)));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::Fail(base::Errorf("read %s: %s", path, base::ErrnoText(e)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// There are two try blocks: the first turns a syntax error into "invalid YAML", and the second
// turns any yaml-cpp exception raised while reading fields into "invalid kubeconfig". Empty or
// null text yields an empty KubeConfig without error, because checking the current context is left
// to ResolveCurrentContext.
base::Result<KubeConfig> ParseKubeConfig(const std::string& text, const std::string& baseDir) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return base::Fail(base::Errorf("invalid YAML: %s", e.what()));
  }
  KubeConfig cfg;
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) return base::Fail(base::Error::New("kubeconfig must be a YAML map"));

  try {
    // The lists are read in the order clusters, users, contexts, and the first one that fails ends
    // the parse with its error.
    if (auto err = readString(root, "current-context", cfg.currentContext, "kubeconfig")) return base::Fail(err);
    auto err = forEachNamed(root, "clusters", "cluster", [&](const std::string& name, const YAML::Node& b) {
      KubeCluster c;
      std::string where = base::Sprintf("cluster %q", name);
      if (auto e = readString(b, "server", c.server, where)) return e;
      if (auto e = readString(b, "certificate-authority", c.certificateAuthority, where)) return e;
      if (auto e = readData(b, "certificate-authority-data", c.certificateAuthorityData, where)) return e;
      if (auto e = readBool(b, "insecure-skip-tls-verify", c.insecureSkipTLSVerify, where)) return e;
      if (auto e = readString(b, "tls-server-name", c.tlsServerName, where)) return e;
      if (auto e = readString(b, "proxy-url", c.proxyURL, where)) return e;
      // Relative paths are resolved after reading. The *Data fields already hold decoded bytes and
      // need no resolution.
      c.certificateAuthority = resolvePath(c.certificateAuthority, baseDir);
      cfg.clusters[name] = std::move(c);
      return base::Error{};
    });
    if (err) return base::Fail(err);
    err = forEachNamed(root, "users", "user", [&](const std::string& name, const YAML::Node& b) {
      KubeUser u;
      std::string where = base::Sprintf("user %q", name);
      if (auto e = readString(b, "token", u.token, where)) return e;
      if (auto e = readString(b, "tokenFile", u.tokenFile, where)) return e;
      if (auto e = readString(b, "client-certificate", u.clientCertificate, where)) return e;
      if (auto e = readData(b, "client-certificate-data", u.clientCertificateData, where)) return e;
      if (auto e = readString(b, "client-key", u.clientKey, where)) return e;
      if (auto e = readData(b, "client-key-data", u.clientKeyData, where)) return e;
      // "exec" is optional, but when present it must parse fully, or the whole parse fails with
      // this user's name in the message.
      if (YAML::Node ex = b["exec"]; ex && !ex.IsNull()) {
        ExecConfig exec;
        if (auto e = parseExec(ex, where, baseDir, exec)) return e;
        u.exec = std::move(exec);
      }
      u.tokenFile = resolvePath(u.tokenFile, baseDir);
      u.clientCertificate = resolvePath(u.clientCertificate, baseDir);
      u.clientKey = resolvePath(u.clientKey, baseDir);
      cfg.users[name] = std::move(u);
      return base::Error{};
    });
    if (err) return base::Fail(err);
    err = forEachNamed(root, "contexts", "context", [&](const std::string& name, const YAML::Node& b) {
      KubeContext c;
      std::string where = base::Sprintf("context %q", name);
      if (auto e = readString(b, "cluster", c.cluster, where)) return e;
      if (auto e = readString(b, "user", c.user, where)) return e;
      if (auto e = readString(b, "namespace", c.namespace_, where)) return e;
      cfg.contexts[name] = std::move(c);
      return base::Error{};
    });
    if (err) return base::Fail(err);
  } catch (const YAML::Exception& e) {
    return base::Fail(base::Errorf("invalid kubeconfig: %s", e.what()));
  }
  return cfg;
}

// Checks run in the order a client follows them: current-context is set, then its context exists,
// then its cluster, the cluster's server and the user. For example, "current-context: x" with no
// contexts fails at the second step with "...for specified context: x".
base::Result<ResolvedContext> ResolveCurrentContext(const KubeConfig& config) {
  if (config.currentContext.empty()) {
    return base::Fail(base::Error::New("invalid configuration: no current context is set"));
  }
  auto ctxIt = config.contexts.find(config.currentContext);
  if (ctxIt == config.contexts.end()) {
    return base::Fail(base::Errorf("invalid configuration: context was not found for specified context: %s",
                                   config.currentContext));
  }
  ResolvedContext r;
  r.name = ctxIt->first;
  r.context = ctxIt->second;
  auto clIt = config.clusters.find(r.context.cluster);
  if (clIt == config.clusters.end()) {
    return base::Fail(base::Errorf("invalid configuration: cluster %q was not found for context %q",
                                   r.context.cluster, r.name));
  }
  r.cluster = clIt->second;
  if (r.cluster.server.empty()) {
    return base::Fail(base::Errorf("invalid configuration: no server found for cluster %q", r.context.cluster));
  }
  // A context without a user is accepted and leaves r.user default-constructed, with no
  // credentials.
  if (!r.context.user.empty()) {
    auto uIt = config.users.find(r.context.user);
    if (uIt == config.users.end()) {
      return base::Fail(base::Errorf("invalid configuration: user %q was not found for context %q",
                                     r.context.user, r.name));
    }
    r.user = uIt->second;
  }
  return r;
}

// The file's directory, not the working directory, anchors relative paths, so in
// "/home/op/.kube/config" the reference "ca.pem" becomes "/home/op/.kube/ca.pem".
base::Result<KubeConfig> LoadKubeConfig(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto cfg = ParseKubeConfig(*text, dirOf(path));
  if (!cfg) return base::Fail(base::Errorf("error loading config file %q: %w", path, cfg.error()));
  cfg->path = path;
  // The resolved context is discarded, so this step only makes loading fail when the current
  // context is unusable. The returned config keeps every entry.
  if (auto r = ResolveCurrentContext(*cfg); !r) return base::Fail(r.error());
  return cfg;
}

}  // namespace k8s

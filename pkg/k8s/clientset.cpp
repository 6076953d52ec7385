/*
 * Turns the kubeconfig's current context into connection settings and issues apps/v1 DaemonSet and
 * Deployment requests with them. RESTConfigFromKubeConfig resolves the context, normalises the
 * server address, and loads the CA, client certificate, key and token from inline data or from
 * files. ClientSet::New turns that into HTTP client options plus either a static token or an exec
 * credential provider. Every typed method builds its path with resourcePath and goes through send.
 * send adds headers, maps non-2xx answers to status errors and parses the JSON body.
 */
#include "pkg/k8s/clientset.h"

#include "pkg/base/fmt.h"
#include "pkg/k8s/status_error.h"

namespace k8s {

namespace {

// Percent-encodes everything but the unreserved characters.
std::string escape(const std::string& s) {
  // Each byte is handled as unsigned, so bytes above 0x7F also become two hex digits. A space
  // becomes "%20" and '/' becomes "%2F", so a name cannot add path segments.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Namespace "kube-system", resource "daemonsets" and name "aws-node" give
// "/apis/apps/v1/namespaces/kube-system/daemonsets/aws-node". An empty namespace omits the
// namespaces segment, and an empty name addresses the collection.
std::string resourcePath(const std::string& resource, const std::string& ns, const std::string& name) {
  std::string p = "/apis/apps/v1";
  if (!ns.empty()) p += "/namespaces/" + escape(ns);
  p += "/" + resource;
  if (!name.empty()) p += "/" + escape(name);
  return p;
}

// A typed write carries its kind, as the typed clients send it.
nlohmann::json withTypeMeta(nlohmann::json obj, const char* kind) {
  // Values the caller already set are kept; only missing fields are filled.
  if (!obj.contains("apiVersion")) obj["apiVersion"] = "apps/v1";
  if (!obj.contains("kind")) obj["kind"] = kind;
  return obj;
}

// Gives "" when metadata or metadata.name is missing or of the wrong type.
std::string nameOf(const nlohmann::json& obj) {
  if (obj.contains("metadata") && obj["metadata"].is_object()) {
    const auto& md = obj["metadata"];
    if (md.contains("name") && md["name"].is_string()) return md["name"].get<std::string>();
  }
  return "";
}

}  // namespace

base::Result<RestConfig> RESTConfigFromKubeConfig(const KubeConfig& config) {
  auto resolved = ResolveCurrentContext(config);
  if (!resolved) return base::Fail(resolved.error());
  const KubeCluster& cl = resolved->cluster;
  const KubeUser& u = resolved->user;
  RestConfig rc;
  rc.host = cl.server;
  while (!rc.host.empty() && rc.host.back() == '/') rc.host.pop_back();
  if (rc.host.rfind("https://", 0) != 0 && rc.host.rfind("http://", 0) != 0) rc.host = "https://" + rc.host;
  rc.tlsServerName = cl.tlsServerName;
  rc.insecureSkipTLSVerify = cl.insecureSkipTLSVerify;
  rc.proxyURL = cl.proxyURL;
  rc.cluster = cl;
  // Inline data takes precedence over a file path. The client certificate, key and token below
  // follow the same order.
  if (!cl.certificateAuthorityData.empty()) {
    rc.caPem = cl.certificateAuthorityData;
  } else if (!cl.certificateAuthority.empty()) {
    auto ca = ReadFile(cl.certificateAuthority);
    if (!ca) return base::Fail(ca.error());
    rc.caPem = *ca;
  }
  // The two settings contradict each other, so the combination is refused rather than one of them
  // being dropped.
  if (rc.insecureSkipTLSVerify && !rc.caPem.empty()) {
    return base::Fail(base::Error::New(
        "a certificate authority cannot be combined with insecure-skip-tls-verify"));
  }
  if (!u.clientCertificateData.empty()) {
    rc.clientCertPem = u.clientCertificateData;
  } else if (!u.clientCertificate.empty()) {
    auto c = ReadFile(u.clientCertificate);
    if (!c) return base::Fail(c.error());
    rc.clientCertPem = *c;
  }
  if (!u.clientKeyData.empty()) {
    rc.clientKeyPem = u.clientKeyData;
  } else if (!u.clientKey.empty()) {
    auto k = ReadFile(u.clientKey);
    if (!k) return base::Fail(k.error());
    rc.clientKeyPem = *k;
  }
  // Setting exactly one of the certificate and the key is an error.
  if (rc.clientCertPem.empty() != rc.clientKeyPem.empty()) {
    return base::Fail(base::Errorf("invalid configuration: user %q needs both a client certificate and a client key",
                                   resolved->context.user));
  }
  rc.bearerToken = u.token;
  if (rc.bearerToken.empty() && !u.tokenFile.empty()) {
    auto t = ReadFile(u.tokenFile);
    if (!t) return base::Fail(t.error());
    std::string tok = *t;
    while (!tok.empty() && (tok.back() == '\n' || tok.back() == '\r' || tok.back() == ' ')) tok.pop_back();
    rc.bearerToken = tok;
  }
  // A static token from either source wins; the exec plugin is kept only when there is none.
  if (rc.bearerToken.empty()) rc.exec = u.exec;
  return rc;
}

base::Result<std::shared_ptr<ClientSet>> ClientSet::New(const RestConfig& config) {
  if (config.host.empty()) return base::Fail(base::Error::New("host must be set"));
  http::ClientOptions opts;
  if (!config.caPem.empty()) opts.tls.caBundlePem = config.caPem;
  if (!config.clientCertPem.empty()) {
    opts.tls.clientCertPem = config.clientCertPem;
    opts.tls.clientKeyPem = config.clientKeyPem;
  }
  opts.tls.serverName = config.tlsServerName;
  opts.tls.insecureSkipVerify = config.insecureSkipTLSVerify;
  opts.proxyUrl = config.proxyURL;
  std::shared_ptr<ClientSet> cs(new ClientSet());
  cs->host_ = config.host;
  cs->bearerToken_ = config.bearerToken;
  if (config.exec) cs->exec_ = std::make_unique<ExecCredentialProvider>(*config.exec, config.cluster);
  cs->http_ = std::make_unique<http::Client>(std::move(opts));
  return cs;
}

base::Result<nlohmann::json> ClientSet::send(const base::Context& ctx, const std::string& method,
                                             const std::string& path, const std::string& query,
                                             const nlohmann::json* body) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  http::Request req;
  req.method = method;
  req.url = host_ + path + (query.empty() ? "" : "?" + query);
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("User-Agent", "quintor");
  std::string token = bearerToken_;
  // A token is asked for on every request; the provider's cache answers without running the plugin
  // while its token is valid.
  if (exec_) {
    auto t = exec_->Token(ctx);
    if (!t) return base::Fail(base::Errorf("getting credentials: %w", t.error()));
    token = *t;
  }
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (body != nullptr) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body->dump();
  }
  auto resp = http_->Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  // A 401 drops the cached exec token so the next call runs the plugin again; this call still
  // fails with the status error.
  if (resp->status == 401 && exec_) exec_->Invalidate();
  if (resp->status < 200 || resp->status > 299) return base::Fail(NewStatusError(resp->status, resp->body));
  // Parsing without exceptions marks bad JSON as discarded. That applies to every method, DELETE
  // included, so a non-JSON success body is also an error.
  nlohmann::json out = nlohmann::json::parse(resp->body, nullptr, false);
  if (out.is_discarded()) {
    return base::Fail(base::Errorf("%s %q: the server answered with a body that is not JSON", method, req.url));
  }
  return out;
}

base::Result<std::vector<DaemonSet>> ClientSet::ListDaemonSets(const base::Context& ctx, const std::string& namespace_,
                                                               const std::string& labelSelector) {
  std::string query = labelSelector.empty() ? "" : "labelSelector=" + escape(labelSelector);
  auto list = send(ctx, "GET", resourcePath("daemonsets", namespace_, ""), query, nullptr);
  if (!list) return base::Fail(list.error());
  std::vector<DaemonSet> items;
  if (list->contains("items") && (*list)["items"].is_array()) {
    // Items are moved out of the parsed list. A response without an items array yields an empty
    // vector, not an error.
    for (auto& item : (*list)["items"]) items.push_back(std::move(item));
  }
  return items;
}

base::Result<DaemonSet> ClientSet::GetDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                                const std::string& name) {
  return send(ctx, "GET", resourcePath("daemonsets", namespace_, name), "", nullptr);
}

base::Result<DaemonSet> ClientSet::CreateDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                                   const DaemonSet& ds) {
  nlohmann::json body = withTypeMeta(ds, "DaemonSet");
  return send(ctx, "POST", resourcePath("daemonsets", namespace_, ""), "", &body);
}

base::Result<DaemonSet> ClientSet::UpdateDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                                   const DaemonSet& ds) {
  nlohmann::json body = withTypeMeta(ds, "DaemonSet");
  // The URL takes its name from the object and its namespace from the argument, not from
  // metadata.namespace. An unnamed object sends the PUT to the collection path.
  return send(ctx, "PUT", resourcePath("daemonsets", namespace_, nameOf(ds)), "", &body);
}

base::Error ClientSet::DeleteDaemonSet(const base::Context& ctx, const std::string& namespace_,
                                       const std::string& name) {
  // The parsed response is dropped; only a failure is passed on.
  auto r = send(ctx, "DELETE", resourcePath("daemonsets", namespace_, name), "", nullptr);
  if (!r) return r.error();
  return {};
}

base::Result<Deployment> ClientSet::GetDeployment(const base::Context& ctx, const std::string& namespace_,
                                                  const std::string& name) {
  return send(ctx, "GET", resourcePath("deployments", namespace_, name), "", nullptr);
}

}  // namespace k8s

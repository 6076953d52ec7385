#include "test/peers/kube-apiserver/kube_apiserver_peer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pkg/base/context.h"
#include "pkg/base/fmt.h"
#include "pkg/process/cmd.h"
#include "pkg/process/lookpath.h"

namespace peers {

namespace {

// A missing file reads as an empty string, and the port-file wait depends on that.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a program found on PATH and waits for it. On failure the error holds the command line, the
// cause and the combined output. On success it returns an empty Error, which tests false in the
// callers' if statements.
base::Error run(const std::string& program, const std::vector<std::string>& args) {
  auto path = process::LookPath(program);
  if (!path) return path.error();
  process::Cmd cmd(base::Context::Background(), *path, args);
  auto out = cmd.CombinedOutput();
  if (out.err) return base::Errorf("%s: %w: %s", cmd.String(), out.err, out.output);
  return {};
}

}  // namespace

base::Result<TestPKI> TestPKI::Create() {
  // mkdtemp replaces the XXXXXX in place, so tmpl becomes the directory's real path.
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/kube-apiserver-pki-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(base::Errorf("mkdtemp %s failed", tmpl));
  TestPKI pki;
  pki.dir_ = tmpl;
  // owned_ makes the destructor remove the directory, and a move passes this on.
  pki.owned_ = true;
  pki.caPath_ = pki.dir_ + "/ca.pem";
  pki.caKeyPath_ = pki.dir_ + "/ca.key";
  // A self-signed P-256 CA valid for two days, with an unencrypted key (-nodes) and the CA basic
  // constraint, so it can sign the certificates made in issue.
  if (auto err = run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", pki.caKeyPath_, "-out", pki.caPath_, "-days", "2", "-subj",
                                 "/CN=quintor-test-ca", "-addext", "basicConstraints=critical,CA:TRUE",
                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) {
    return base::Fail(err);
  }
  pki.caPem_ = readText(pki.caPath_);
  return pki;
}

TestPKI::TestPKI(TestPKI&& o) noexcept
    : dir_(std::move(o.dir_)), caPath_(std::move(o.caPath_)), caKeyPath_(std::move(o.caKeyPath_)),
      caPem_(std::move(o.caPem_)), owned_(o.owned_) {
  // Only the moved-to object removes the directory.
  o.owned_ = false;
}

TestPKI::~TestPKI() {
  if (owned_ && !dir_.empty()) {
    // The command's result is ignored, so a failed removal goes unreported.
    process::Cmd rm(base::Context::Background(), "/bin/rm", {"-rf", dir_});
    (void)rm.Output();
  }
}

base::Result<TestPKI::Issued> TestPKI::issue(const std::string& name, const std::string& subject,
                                             const std::string& ext) {
  Issued out;
  out.certPath = dir_ + "/" + name + ".pem";
  out.keyPath = dir_ + "/" + name + ".key";
  std::string csr = dir_ + "/" + name + ".csr";
  std::string extPath = dir_ + "/" + name + ".ext";
  {
    std::ofstream f(extPath);
    f << ext;
  }
  if (auto err = run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", out.keyPath, "-out", csr, "-subj", subject})) {
    return base::Fail(err);
  }
  // Signs the CSR with the CA. -CAcreateserial writes a serial file next to the CA in the same
  // directory.
  if (auto err = run("openssl", {"x509", "-req", "-in", csr, "-CA", caPath_, "-CAkey", caKeyPath_,
                                 "-CAcreateserial", "-out", out.certPath, "-days", "2", "-extfile", extPath})) {
    return base::Fail(err);
  }
  out.certPem = readText(out.certPath);
  out.keyPem = readText(out.keyPath);
  return out;
}

base::Result<TestPKI::Issued> TestPKI::IssueServer(const std::string& name, const std::vector<std::string>& dnsNames) {
  std::string san = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  for (const auto& d : dnsNames) san += ",DNS:" + d;
  return issue(name, "/CN=" + name, san + "\nextendedKeyUsage=serverAuth\n");
}

base::Result<TestPKI::Issued> TestPKI::IssueClient(const std::string& user) {
  return issue("client-" + user, "/CN=" + user, "extendedKeyUsage=clientAuth\n");
}

base::Result<std::unique_ptr<KubeAPIServer>> KubeAPIServer::Start(KubeAPIServerOptions options) {
  auto pki = TestPKI::Create();
  if (!pki) return base::Fail(pki.error());
  // "kubernetes" is a name the certificate holds but 127.0.0.1 does not, for
  // tests of tls-server-name.
  auto serverCert = pki->IssueServer("kube-apiserver", {"kubernetes"});
  if (!serverCert) return base::Fail(serverCert.error());
  auto python = process::LookPath("python3");
  if (!python) return base::Fail(python.error());

  // The PKI moves into the server, so any early return below destroys the server. Its destructor
  // stops the process first; then pki_, the first member, is destroyed last and removes the
  // directory and the port file.
  std::unique_ptr<KubeAPIServer> s(new KubeAPIServer(std::move(*pki)));
  std::string portFile = s->pki_.Dir() + "/port";
  // Port 0 makes the script pick its own port and write it to portFile.
  std::vector<std::string> args = {*python,     KUBE_APISERVER_SCRIPT, "--host",        "127.0.0.1", "--port",
                                   "0",         "--port-file",         portFile,        "--cert",    serverCert->certPath,
                                   "--key",     serverCert->keyPath,   "--client-ca",   s->pki_.CAPath()};
  for (const auto& [token, user] : options.tokens) {
    args.push_back("--token");
    // Each token goes on the command line as "token=user".
    args.push_back(token + "=" + user);
  }
  if (!options.stsURL.empty()) {
    args.push_back("--sts-url");
    args.push_back(options.stsURL);
  }
  if (!options.eksCluster.empty()) {
    args.push_back("--eks-cluster");
    args.push_back(options.eksCluster);
  }
  args.push_back("--parent-pid");
  args.push_back(std::to_string(::getpid()));
  SpawnOptions spawn;
  spawn.argv = std::move(args);
  spawn.verbose = std::getenv("QUINTOR_KUBE_APISERVER_VERBOSE") != nullptr;
  if (spawn.verbose) spawn.argv.push_back("--verbose");
  // The script watches --parent-pid itself.
  spawn.dieWithParent = false;
  // The script is asked to stop with SIGINT and gets 2 s before SIGKILL.
  spawn.stopSignal = SIGINT;
  spawn.stopGrace = std::chrono::seconds(2);
  auto process = PeerProcess::Spawn(spawn);
  if (!process) return base::Fail(process.error());
  s->process_ = std::move(*process);

  // It binds port 0 and writes the port it got to the port file.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // The port counts as ready as soon as the file is non-empty. For example, "43121\n" gives port_
  // 43121 through atoi.
  auto listening = [&] {
    std::string port = readText(portFile);
    if (port.empty()) return false;
    s->port_ = std::atoi(port.c_str());
    return true;
  };
  switch (WaitReady(s->process_, deadline, std::chrono::milliseconds(25), listening, &status)) {
    case Readiness::kReady:
      break;
    case Readiness::kExited:
      return base::Fail(base::Errorf("kube_apiserver.py exited at start with status %d", status));
    case Readiness::kTimedOut:
      return base::Fail(base::Error::New("kube_apiserver.py did not start listening within 30s"));
  }
  // The URL is fixed before the health wait so the probe can use it.
  s->url_ = "https://127.0.0.1:" + std::to_string(s->port_);
  http::ClientOptions opts;
  opts.tls.caBundlePem = s->pki_.CAPem();
  s->http_ = std::make_unique<http::Client>(std::move(opts));
  // Each probe has its own 2 s limit, so a hung connection cannot use up the shared deadline.
  auto healthy = [&] {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
    auto r = s->http_->Do(ctx, http::Request{"GET", s->url_ + "/healthz", {}, ""});
    cancel();
    return r && r->status == 200;
  };
  // The second wait keeps the deadline from the first, so the whole start takes at most about 30
  // s.
  switch (WaitReady(s->process_, deadline, std::chrono::milliseconds(25), healthy, &status)) {
    case Readiness::kReady:
      return s;
    case Readiness::kExited:
      return base::Fail(base::Errorf("kube_apiserver.py exited at start with status %d", status));
    case Readiness::kTimedOut:
      break;
  }
  return base::Fail(base::Errorf("kube_apiserver.py on port %d did not answer within 30s", s->port_));
}

KubeAPIServer::~KubeAPIServer() { Stop(); }

void KubeAPIServer::Stop() { process_.Stop(); }

// A null body sends no body and no Content-Type. Any status outside 200 to 299 is an error that
// carries the reply body.
base::Result<nlohmann::json> KubeAPIServer::Hook(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body) {
  http::Request req;
  req.method = method;
  req.url = url_ + path;
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers.emplace_back("Content-Type", "application/json");
  }
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  auto r = http_->Do(ctx, req);
  cancel();
  if (!r) return base::Fail(r.error());
  if (r->status < 200 || r->status > 299) {
    return base::Fail(base::Errorf("test hook %s %s: status %d: %s", method, path, r->status, r->body));
  }
  return nlohmann::json::parse(r->body);
}

base::Error KubeAPIServer::SetDaemonSetStatus(const std::string& ns, const std::string& name,
                                              const nlohmann::json& status) {
  auto r = Hook("POST", "/_test/status", {{"namespace", ns}, {"name", name}, {"status", status}});
  return r ? base::Error{} : r.error();
}

base::Error KubeAPIServer::InjectFailure(const nlohmann::json& failure) {
  auto r = Hook("POST", "/_test/fail", failure);
  return r ? base::Error{} : r.error();
}

base::Error KubeAPIServer::Reset() {
  // An empty object, not null, so the hook gets a "{}" JSON body.
  auto r = Hook("POST", "/_test/reset", nlohmann::json::object());
  return r ? base::Error{} : r.error();
}

base::Result<std::vector<nlohmann::json>> KubeAPIServer::Requests() {
  auto r = Hook("GET", "/_test/requests");
  if (!r) return base::Fail(r.error());
  return (*r)["requests"].get<std::vector<nlohmann::json>>();
}

base::Result<std::vector<nlohmann::json>> KubeAPIServer::Objects() {
  auto r = Hook("GET", "/_test/objects");
  if (!r) return base::Fail(r.error());
  return (*r)["items"].get<std::vector<nlohmann::json>>();
}

// Scans every object for a match. value() falls back to "", so an object whose metadata has no
// namespace matches an empty ns.
base::Result<nlohmann::json> KubeAPIServer::Object(const std::string& ns, const std::string& name) {
  auto all = Objects();
  if (!all) return base::Fail(all.error());
  for (auto& o : *all) {
    if (o["metadata"].value("namespace", "") == ns && o["metadata"].value("name", "") == name) return o;
  }
  return base::Fail(base::Errorf("no object %s/%s", ns, name));
}

}  // namespace peers

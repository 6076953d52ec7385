// Starts the Kubernetes API test server (kube_apiserver.py) on 127.0.0.1 on a
// free port with a test CA made by openssl, waits until it answers, drives its
// test hooks, and stops it cleanly when dropped.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"
#include "pkg/http/client.h"
#include "test/peers/common/launcher.h"

namespace peers {

// A CA and certificates it signed, in a temporary directory of their own.
class TestPKI {
 public:
  static base::Result<TestPKI> Create();
  TestPKI(TestPKI&& o) noexcept;
  TestPKI& operator=(TestPKI&&) = delete;
  ~TestPKI();

  const std::string& Dir() const { return dir_; }
  const std::string& CAPath() const { return caPath_; }
  const std::string& CAPem() const { return caPem_; }

  struct Issued {
    std::string certPath, keyPath, certPem, keyPem;
  };
  // A server certificate for 127.0.0.1, localhost and the extra DNS names.
  base::Result<Issued> IssueServer(const std::string& name, const std::vector<std::string>& dnsNames);
  // A client certificate whose common name is the user.
  base::Result<Issued> IssueClient(const std::string& user);

 private:
  TestPKI() = default;
  base::Result<Issued> issue(const std::string& name, const std::string& subject, const std::string& ext);
  std::string dir_, caPath_, caKeyPath_, caPem_;
  bool owned_ = false;
};

struct KubeAPIServerOptions {
  // Bearer tokens accepted, each with the user it names.
  std::vector<std::pair<std::string, std::string>> tokens;
  // A loopback STS endpoint (the AWS test peer) that redeems EKS tokens.
  std::string stsURL;
  std::string eksCluster;
};

class KubeAPIServer {
 public:
  static base::Result<std::unique_ptr<KubeAPIServer>> Start(KubeAPIServerOptions options);
  ~KubeAPIServer();
  KubeAPIServer(const KubeAPIServer&) = delete;
  KubeAPIServer& operator=(const KubeAPIServer&) = delete;

  // "https://127.0.0.1:<port>"
  const std::string& URL() const { return url_; }
  int Port() const { return port_; }
  TestPKI& PKI() { return pki_; }

  // The test hooks (see kube_apiserver.py).
  base::Result<nlohmann::json> Hook(const std::string& method, const std::string& path,
                                    const nlohmann::json& body = nullptr);
  base::Result<nlohmann::json> Seed(const nlohmann::json& object) { return Hook("POST", "/_test/seed", object); }
  base::Error SetDaemonSetStatus(const std::string& ns, const std::string& name, const nlohmann::json& status);
  // failure: {"method", "path", "labelSelector", "code", "reason", "message", "count"} (count -1: always).
  base::Error InjectFailure(const nlohmann::json& failure);
  base::Error Reset();
  // Requests to the API so far: {"method", "path", "query", "user"}.
  base::Result<std::vector<nlohmann::json>> Requests();
  // Every stored object, as the server holds it.
  base::Result<std::vector<nlohmann::json>> Objects();
  base::Result<nlohmann::json> Object(const std::string& ns, const std::string& name);

  // Stops the server and waits for it; safe to call more than once.
  void Stop();

 private:
  explicit KubeAPIServer(TestPKI pki) : pki_(std::move(pki)) {}
  TestPKI pki_;
  PeerProcess process_;
  int port_ = 0;
  std::string url_;
  std::unique_ptr<http::Client> http_;
};

}  // namespace peers

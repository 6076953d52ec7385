// One Kubernetes API test server (and the AWS test peer, for EKS tokens) per
// test binary; each test starts from an empty server and its own kubeconfig.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/k8s/base64.h"
#include "pkg/k8s/k8s.h"
#include "pkg/k8s/test_log.h"
#include "test/peers/kube-apiserver/kube_apiserver_peer.h"
#include "test/peers/moto/moto_peer.h"

namespace k8s::testing {

inline const std::string kAdminToken = "admin-token-Zq81";

class PeerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { StartPeers(false); }
  // withMoto: the AWS test peer too, for suites that redeem EKS tokens.
  static void StartPeers(bool withMoto) {
    peers::KubeAPIServerOptions opts;
    opts.tokens = {{kAdminToken, "admin"}};
    if (withMoto) {
      auto m = peers::MotoServer::Start();
      ASSERT_TRUE(m) << m.error().Message();
      moto = new peers::MotoServer(std::move(*m));
      opts.stsURL = moto->Endpoint();
      opts.eksCluster = "demo";
    }
    auto s = peers::KubeAPIServer::Start(opts);
    ASSERT_TRUE(s) << s.error().Message();
    server = s->release();
    std::string t = ::testing::TempDir() + "k8s-peer-XXXXXX";
    dir = ::mkdtemp(t.data());
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete moto;
    moto = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
  }

 protected:
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_FALSE(server->Reset());
  }
  void TearDown() override {
    EXPECT_EQ(log.sink->All().find(kAdminToken), std::string::npos) << "a bearer token reached the log";
  }

  // A kubeconfig for the server with the given user body (YAML, indented
  // four blanks) and extra cluster fields; returns its path.
  static std::string Kubeconfig(const std::string& name, const std::string& user,
                                const std::string& clusterExtra = "", const std::string& server_url = "") {
    std::string path = dir + "/" + name;
    std::ofstream out(path);
    out << "apiVersion: v1\nkind: Config\ncurrent-context: arn:aws:eks:us-east-1:111122223333:cluster/demo\n"
        << "clusters:\n- name: test\n  cluster:\n    server: " << (server_url.empty() ? server->URL() : server_url)
        << "\n" << clusterExtra << "users:\n- name: u\n  user:\n" << user
        << "contexts:\n- name: arn:aws:eks:us-east-1:111122223333:cluster/demo\n  context: {cluster: test, user: u}\n";
    return path;
  }
  static std::string CAData() {
    return "    certificate-authority-data: " + Base64Encode(server->PKI().CAPem()) + "\n";
  }
  // Builds the process-wide client against the server with the admin token.
  void UseAdmin() {
    std::string path = Kubeconfig("admin", "    token: " + kAdminToken + "\n", CAData());
    ASSERT_FALSE(InitClient(log.logger, path));
  }
  static nlohmann::json Seed(const nlohmann::json& obj) {
    auto r = server->Seed(obj);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r ? *r : nlohmann::json();
  }
  // The API requests made so far with the given method.
  static int CountRequests(const std::string& method) {
    auto reqs = server->Requests();
    EXPECT_TRUE(reqs);
    int n = 0;
    for (const auto& r : *reqs) n += r["method"] == method;
    return n;
  }

  static inline peers::MotoServer* moto = nullptr;
  static inline peers::KubeAPIServer* server = nullptr;
  static inline std::string dir;
  CapturedLogger log;
};

}  // namespace k8s::testing

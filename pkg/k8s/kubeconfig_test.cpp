/*
 * Tests kubeconfig parsing and resolution, the base64 helpers they rely on, and the client setup
 * and current-context check that read a kubeconfig from disk. The parse tests feed YAML text with
 * a fixed baseDir. The InitClient and CheckCurrentContext tests write real files into a temporary
 * directory and inspect the returned errors and captured JSON log lines.
 */
#include "pkg/k8s/kubeconfig.h"

#include <gtest/gtest.h>

#include "pkg/k8s/base64.h"
#include "pkg/k8s/client.h"
#include "pkg/k8s/test_log.h"

namespace k8s {
namespace {

// Inputs of length 1, 2 and 3 need two, one and no "=" respectively, "" and "abcd" cover the empty
// and multi-group cases, and the last input adds a newline and non-ASCII bytes.
TEST(Base64, RoundTripsEveryPaddingLength) {
  for (std::string s : {"", "a", "ab", "abc", "abcd", "-----BEGIN CERTIFICATE-----\n\x01\xff"}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  // Decoding is strict: it fails on a missing "=" ("YWI" is "ab" unpadded), on "=" before the end,
  // and on a character outside the alphabet.
  EXPECT_FALSE(Base64Decode("YWI"));
  EXPECT_FALSE(Base64Decode("Y=WI"));
  EXPECT_FALSE(Base64Decode("YW!="));
}

TEST(ParseKubeConfig, ReadsEveryFieldOfTheCurrentContext) {
  // The data fields are built with Base64Encode, so the expected values below are the plain texts
  // "CA-PEM" and "KEY".
  const std::string text = R"(apiVersion: v1
kind: Config
current-context: ctx
clusters:
- name: c
  cluster:
    server: https://127.0.0.1:6443
    certificate-authority: ca.pem
    certificate-authority-data: )" + Base64Encode("CA-PEM") + R"(
    insecure-skip-tls-verify: false
    tls-server-name: kubernetes
    proxy-url: http://127.0.0.1:3128
users:
- name: u
  user:
    token: "0123"
    tokenFile: /abs/token
    client-certificate: certs/c.pem
    client-key-data: )" + Base64Encode("KEY") + R"(
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: aws
      args: [eks, get-token, --cluster-name, demo]
      env:
      - name: AWS_PROFILE
        value: "true"
contexts:
- name: ctx
  context: {cluster: c, user: u, namespace: ns}
)";
  auto cfg = ParseKubeConfig(text, "/home/op/.kube");
  ASSERT_TRUE(cfg) << cfg.error().Message();
  auto r = ResolveCurrentContext(*cfg);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->cluster.server, "https://127.0.0.1:6443");
  // Relative references are joined to the baseDir given to ParseKubeConfig, while the absolute
  // tokenFile stays as written.
  EXPECT_EQ(r->cluster.certificateAuthority, "/home/op/.kube/ca.pem");
  EXPECT_EQ(r->cluster.certificateAuthorityData, "CA-PEM");
  EXPECT_EQ(r->cluster.tlsServerName, "kubernetes");
  EXPECT_EQ(r->cluster.proxyURL, "http://127.0.0.1:3128");
  EXPECT_EQ(r->user.token, "0123");  // quoted digits stay text
  EXPECT_EQ(r->user.tokenFile, "/abs/token");
  EXPECT_EQ(r->user.clientCertificate, "/home/op/.kube/certs/c.pem");
  EXPECT_EQ(r->user.clientKeyData, "KEY");
  ASSERT_TRUE(r->user.exec);
  EXPECT_EQ(r->user.exec->command, "aws");
  EXPECT_EQ(r->user.exec->args, (std::vector<std::string>{"eks", "get-token", "--cluster-name", "demo"}));
  ASSERT_EQ(r->user.exec->env.size(), 1u);
  // The quoted "true" stays text, because readString takes the scalar without converting it.
  EXPECT_EQ(r->user.exec->env[0].value, "true");
  EXPECT_EQ(r->context.namespace_, "ns");
}

// Each case needs its want text only somewhere in the message, so prefixes added by wrapping do
// not break the test.
TEST(ParseKubeConfig, RejectsBrokenFiles) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // part of the error text
  } cases[] = {
      {"not YAML", "clusters: [\n", "invalid YAML"},
      {"not a map", "- a\n- b\n", "must be a YAML map"},
      {"bad CA data", "clusters:\n- name: c\n  cluster:\n    certificate-authority-data: '@@@@'\n", "illegal base64"},
      {"exec without command", "users:\n- name: u\n  user:\n    exec:\n      apiVersion: v1\n", "command must be specified"},
  };
  for (const auto& c : cases) {
    auto cfg = ParseKubeConfig(c.text, "/x");
    ASSERT_FALSE(cfg) << c.name;
    EXPECT_NE(cfg.error().Message().find(c.want), std::string::npos) << c.name << ": " << cfg.error().Message();
  }
}

// Every case parses without error, which shows these problems are caught only by
// ResolveCurrentContext. Each case adds just enough to get one step further than the case before
// it.
TEST(ResolveCurrentContext, NamesWhatIsMissing) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"no current context", "contexts: []\n", "no current context"},
      {"unknown context", "current-context: x\n", "context was not found for specified context: x"},
      {"unknown cluster", "current-context: x\ncontexts:\n- name: x\n  context: {cluster: c}\n", "cluster \"c\" was not found"},
      {"no server", "current-context: x\ncontexts:\n- name: x\n  context: {cluster: c}\nclusters:\n- name: c\n  cluster: {}\n",
       "no server"},
      {"unknown user",
       "current-context: x\ncontexts:\n- name: x\n  context: {cluster: c, user: u}\nclusters:\n- name: c\n  cluster: {server: "
       "https://h}\n",
       "user \"u\" was not found"},
  };
  for (const auto& c : cases) {
    auto cfg = ParseKubeConfig(c.text, "/x");
    ASSERT_TRUE(cfg) << c.name;
    auto r = ResolveCurrentContext(*cfg);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << c.name << ": " << r.error().Message();
  }
}

// mkdtemp replaces the XXXXXX suffix and creates the directory, and the destructor deletes it
// along with everything written inside.
class TempDir {
 public:
  TempDir() {
    std::string t = ::testing::TempDir() + "k8s-XXXXXX";
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Both a missing file and one with a YAML syntax error must fail with the "failed to build config
// from flags: " prefix and log the matching message.
TEST(InitClient, MissingOrBrokenKubeconfigFailsToBuildConfigFromFlags) {
  TempDir dir;
  writeFile(dir.path + "/broken", "clusters: [\n");
  for (const std::string& path : {dir.path + "/missing", dir.path + "/broken"}) {
    testing::CapturedLogger log;
    base::Error err = InitClient(log.logger, path);
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.Message().rfind("failed to build config from flags: ", 0), 0u) << err.Message();
    EXPECT_NE(log.sink->All().find("\"message\":\"Failed to build config from flags\""), std::string::npos);
  }
}

// A working kubeconfig is loaded first, and then InitClient fails on a missing path. The later
// CheckCurrentContext success shows that the client from the first call is still in effect.
TEST(InitClient, FailureKeepsTheEarlierClient) {
  TempDir dir;
  const std::string good = dir.path + "/good";
  writeFile(good, "current-context: arn:aws:eks:us-east-1:111122223333:cluster/demo\n"
                  "contexts:\n- name: arn:aws:eks:us-east-1:111122223333:cluster/demo\n  context: {cluster: c}\n"
                  "clusters:\n- name: c\n  cluster: {server: 'https://127.0.0.1:1'}\n");
  testing::CapturedLogger log;
  ASSERT_FALSE(InitClient(log.logger, good));
  ASSERT_TRUE(InitClient(log.logger, dir.path + "/missing"));
  EXPECT_FALSE(CheckCurrentContext(log.logger, "demo"));
}

// The expected rule: the text between the first and second "/" must equal the cluster exactly, so
// "Demo" fails and "a/demo/extra" passes for "demo" but not for "extra". A context with no "/" is
// a format error without the sentinel.
TEST(CheckCurrentContext, ComparesOnlyTheSecondPart) {
  TempDir dir;
  struct Case {
    std::string currentContext;
    std::string cluster;
    bool ok;
    bool sentinel;  // ErrIncorrectClusterSetInKubeCurrentContext in the chain
  } cases[] = {
      {"arn:aws:eks:us-east-1:111122223333:cluster/demo", "demo", true, false},
      {"arn:aws:eks:us-east-1:111122223333:cluster/demo", "other", false, true},
      {"arn:aws:eks:us-east-1:111122223333:cluster/demo", "Demo", false, true},
      {"plain-name", "plain-name", false, false},
      {"a/demo/extra", "demo", true, false},
      {"a/demo/extra", "extra", false, true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path + "/kc";
    // Names are single-quoted so the colons and slashes of an ARN stay part of one scalar.
    writeFile(path, "current-context: '" + c.currentContext + "'\ncontexts:\n- name: '" + c.currentContext +
                        "'\n  context: {cluster: c}\nclusters:\n- name: c\n  cluster: {server: 'https://127.0.0.1:1'}\n");
    testing::CapturedLogger log;
    ASSERT_FALSE(InitClient(log.logger, path));
    base::Error err = CheckCurrentContext(log.logger, c.cluster);
    EXPECT_EQ(!err, c.ok) << c.currentContext << " vs " << c.cluster;
    EXPECT_EQ(base::Is(err, ErrIncorrectClusterSetInKubeCurrentContext), c.sentinel) << c.currentContext;
    // A format error has a fixed message showing the expected ARN shape. A mismatch names both
    // values and ends with the sentinel's text.
    if (err && !c.sentinel) {
      EXPECT_EQ(err.Message(), "invalid current-context \"" + c.currentContext +
                                   "\" format for EKS cluster. Expected "
                                   "format:arn:aws:eks:<AWS-region>:<AWS-account-ID>:cluster/<cluster-name>");
    }
    if (c.sentinel) {
      EXPECT_EQ(err.Message(), "current-context \"" + c.currentContext + "\" is not set to the cluster \"" +
                                   c.cluster + "\": incorrect cluster set in current-context");
    }
  }
}

}  // namespace
}  // namespace k8s

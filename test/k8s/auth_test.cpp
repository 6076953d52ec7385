// Every way a kubeconfig can authenticate and verify the server, against the
// Kubernetes API test server.
#include <fstream>

#include "test/k8s/peer_fixture.h"

namespace k8s::testing {
namespace {

// Starts the Kubernetes test server and its peers once for the suite; each case then writes its
// own kubeconfig and re-creates the client.
class Auth : public PeerTest {
 public:
  static void SetUpTestSuite() { StartPeers(true); }

 protected:
  // Lists DaemonSets once and returns the user the server saw, or the error.
  base::Result<std::string> whoAmI() {
    auto c = CurrentClient();
    if (!c) return base::Fail(c.error());
    auto r = (*c)->clientSet->ListDaemonSets(base::Context::Background(), "", "");
    if (!r) return base::Fail(r.error());
    auto reqs = server->Requests();
    if (!reqs || reqs->empty()) return base::Fail(base::Error::New("no request recorded"));
    return reqs->back()["user"].is_string() ? reqs->back()["user"].get<std::string>() : std::string("<none>");
  }
};

// Each case pairs a user block with a cluster block, both indented YAML fragments, and expects the
// identity the server recorded; the token file is written beside the kubeconfig so the relative
// tokenFile path resolves to it.
TEST_F(Auth, EveryCredentialAndTLSFormReachesTheServer) {
  auto client = server->PKI().IssueClient("cert-user");
  ASSERT_TRUE(client) << client.error().Message();
  {
    std::ofstream(dir + "/token-file") << kAdminToken << "\n";
  }
  // The same CA given as a file path, as opposed to the inline data CAData() supplies.
  const std::string caFile = "    certificate-authority: " + server->PKI().CAPath() + "\n";
  struct Case {
    const char* name;
    std::string user;
    std::string cluster;
    std::string wantUser;
  } cases[] = {
      {"token with CA data", "    token: " + kAdminToken + "\n", CAData(), "admin"},
      {"token with CA file", "    token: " + kAdminToken + "\n", caFile, "admin"},
      {"token file relative to the kubeconfig", "    tokenFile: token-file\n", caFile, "admin"},
      {"client certificate data",
       "    client-certificate-data: " + Base64Encode(client->certPem) + "\n    client-key-data: " +
           Base64Encode(client->keyPem) + "\n",
       CAData(), "cert-user"},
      {"client certificate files",
       "    client-certificate: " + client->certPath + "\n    client-key: " + client->keyPath + "\n", CAData(),
       "cert-user"},
      {"tls-server-name", "    token: " + kAdminToken + "\n", CAData() + "    tls-server-name: kubernetes\n", "admin"},
      {"insecure-skip-tls-verify", "    token: " + kAdminToken + "\n", "    insecure-skip-tls-verify: true\n",
       "admin"},
  };
  for (const auto& c : cases) {
    // Reset clears the recorded requests so whoAmI reads only this case's request; it returns an
    // error, so success is false.
    ASSERT_FALSE(server->Reset());
    ASSERT_FALSE(InitClient(log.logger, Kubeconfig("auth", c.user, c.cluster))) << c.name;
    auto who = whoAmI();
    ASSERT_TRUE(who) << c.name << ": " << who.error().Message();
    EXPECT_EQ(*who, c.wantUser) << c.name;
  }
}

// The first two cases fail in the TLS handshake and so carry no StatusError; the last two reach
// the server, which answers 401 Unauthorized.
TEST_F(Auth, UnverifiedServerOrUnknownCredentialsFail) {
  struct Case {
    const char* name;
    std::string user;
    std::string cluster;
    bool unauthorized;  // a 401 Status error rather than a TLS failure
  } cases[] = {
      {"no CA: the system roots do not know the test CA", "    token: " + kAdminToken + "\n", "", false},
      {"a server name the certificate lacks", "    token: " + kAdminToken + "\n",
       CAData() + "    tls-server-name: not-in-cert\n", false},
      {"unknown token", "    token: wrong\n", CAData(), true},
      {"no credentials", "    {}\n", CAData(), true},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(InitClient(log.logger, Kubeconfig("bad", c.user, c.cluster))) << c.name;
    auto who = whoAmI();
    ASSERT_FALSE(who) << c.name;
    const StatusError* se = base::As<StatusError>(who.error());
    EXPECT_EQ(se != nullptr && se->reason == "Unauthorized" && se->code == 401, c.unauthorized)
        << c.name << ": " << who.error().Message();
  }
}

// A CA together with insecure-skip-tls-verify is rejected while building the client, before any
// request, with the conversion prefix at the very start of the message.
TEST_F(Auth, CertificateAuthorityWithInsecureIsRejected) {
  base::Error err = InitClient(
      log.logger, Kubeconfig("both", "    token: x\n", CAData() + "    insecure-skip-tls-verify: true\n"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed to convert raw kubeConfig to REST config: ", 0), 0u) << err.Message();
}

// A plugin that counts its runs and answers with the given expiry.
std::string writePlugin(const std::string& dir, const std::string& expiry) {
  // Each run appends one line to COUNT_FILE; the script exits 3 unless KUBERNETES_EXEC_INFO says
  // "interactive":false, and otherwise prints an ExecCredential holding PLUGIN_TOKEN and the given
  // expiry.
  std::string path = dir + "/plugin.sh";
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "echo run >> \"$COUNT_FILE\"\n"
      << "case \"$KUBERNETES_EXEC_INFO\" in *'\"interactive\":false'*) ;; *) exit 3;; esac\n"
      << "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
      << "\"status\":{\"token\":\"%s\",\"expirationTimestamp\":\"" << expiry << "\"}}' \"$PLUGIN_TOKEN\"\n";
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

// Counts the lines of a file; a missing file gives 0.
int lines(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// With a far-future expiry the token is cached and two requests run the plugin once; an expiry in
// the past, given with a +01:00 offset, forces a run for each request.
TEST_F(Auth, ExecPluginTokenIsCachedUntilItExpires) {
  struct Case {
    const char* name;
    std::string expiry;
    int wantRuns;  // for two requests
  } cases[] = {
      {"valid for long", "2999-01-01T00:00:00Z", 1},
      {"already expired", "2000-01-01T00:00:00+01:00", 2},
  };
  for (const auto& c : cases) {
    // The pointer difference gives the case's index, 0 or 1, so each case counts into its own
    // file; plugin.sh is rewritten per case and found through the relative ./plugin.sh command.
    std::string countFile = dir + "/count-" + std::to_string(&c - cases);
    writePlugin(dir, c.expiry);
    std::string user = "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: ./plugin.sh\n"
                       "      env:\n      - name: COUNT_FILE\n        value: " + countFile +
                       "\n      - name: PLUGIN_TOKEN\n        value: " + kAdminToken + "\n";
    ASSERT_FALSE(InitClient(log.logger, Kubeconfig("exec", user, CAData()))) << c.name;
    for (int i = 0; i < 2; ++i) {
      auto who = whoAmI();
      ASSERT_TRUE(who) << c.name << ": " << who.error().Message();
      EXPECT_EQ(*who, "admin");
    }
    EXPECT_EQ(lines(countFile), c.wantRuns) << c.name;
  }
}

TEST_F(Auth, FailingExecPluginFailsTheRequest) {
  // The command false exits with status 1 and prints nothing, so the request must fail with an
  // error naming that exit code.
  std::string user = "    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n      command: false\n";
  ASSERT_FALSE(InitClient(log.logger, Kubeconfig("exec-false", user, CAData())));
  auto who = whoAmI();
  ASSERT_FALSE(who);
  EXPECT_NE(who.error().Message().find("exit code 1"), std::string::npos) << who.error().Message();
}

// The form "aws eks update-kubeconfig" writes, with the real aws CLI as the
// plugin; the test server redeems the token at the AWS test peer as EKS does.
TEST_F(Auth, AwsEksGetTokenPluginInBothAPIVersions) {
  // Runs once per API version with the aws CLI as plugin; /dev/null for both AWS files keeps the
  // CLI from reading the user's own configuration, and the endpoint points it at moto.
  for (const std::string version : {"client.authentication.k8s.io/v1beta1", "client.authentication.k8s.io/v1"}) {
    ASSERT_FALSE(server->Reset());
    std::string user = "    exec:\n      apiVersion: " + version +
                       "\n      command: aws\n      args:\n      - --region\n      - us-east-1\n      - eks\n"
                       "      - get-token\n      - --cluster-name\n      - demo\n      env:\n"
                       "      - name: AWS_ACCESS_KEY_ID\n        value: testing\n"
                       "      - name: AWS_SECRET_ACCESS_KEY\n        value: testing\n"
                       "      - name: AWS_SESSION_TOKEN\n        value: testing\n"
                       "      - name: AWS_CONFIG_FILE\n        value: /dev/null\n"
                       "      - name: AWS_SHARED_CREDENTIALS_FILE\n        value: /dev/null\n"
                       "      - name: AWS_ENDPOINT_URL\n        value: " + moto->Endpoint() + "\n";
    ASSERT_FALSE(InitClient(log.logger, Kubeconfig("eks", user, CAData()))) << version;
    auto who = whoAmI();
    ASSERT_TRUE(who) << version << ": " << who.error().Message();
    EXPECT_NE(who->find("arn:aws:"), std::string::npos) << version << ": the server saw " << *who;
    // The whole log is searched for the token's prefix, so a token written anywhere in the log
    // fails the case.
    EXPECT_EQ(log.sink->All().find("k8s-aws-v1."), std::string::npos) << "the EKS token reached the log";
  }
}

}  // namespace
}  // namespace k8s::testing

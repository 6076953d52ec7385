// Each credential source of the chain against moto or, where moto has no
// such endpoint, a local server: what is sent, and what comes back.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "pkg/aws/sts.h"
#include "pkg/aws/url.h"
#include "test/aws/harness.h"
#include "test/aws/local_server.h"
#include "test/peers/moto/moto_peer.h"

namespace {

using namespace awstest;

// Asks the loaded config's credential chain for credentials once.
base::Result<aws::Credentials> retrieve(const std::shared_ptr<const aws::Config>& c) {
  return c->Credentials->Retrieve(base::Context::Background());
}

class WithMoto : public testing::Test {
 protected:
  // One moto server is started for the whole suite and deleted after its last test.
  static void SetUpTestSuite() {
    auto m = peers::MotoServer::Start();
    ASSERT_TRUE(m) << m.error().Message();
    moto_ = new peers::MotoServer(std::move(*m));
  }
  static void TearDownTestSuite() { delete moto_; }
  static peers::MotoServer* moto_;
};
peers::MotoServer* WithMoto::moto_ = nullptr;

TEST_F(WithMoto, CredentialProcess) {
  std::string home = TempHome();
  // The "proc" profile's command prints credentials as JSON, while the "broken" profile's command
  // exits with status 3.
  WriteFile(home + "/.aws/config",
            "[profile proc]\nregion = us-east-1\ncredential_process = printf '{\"Version\": 1, \"AccessKeyId\": "
            "\"AKPROC\", \"SecretAccessKey\": \"S\", \"Expiration\": \"2999-01-01T00:00:00Z\"}'\n"
            "[profile broken]\ncredential_process = exit 3\n");
  aws::LoadOptions o;
  o.Profile = "proc";
  auto cfg = Load(BaseEnv(moto_->Endpoint()), home, o);
  auto c = retrieve(cfg);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "AKPROC");
  // A process result that includes an Expiration gives credentials with an expiry set.
  EXPECT_TRUE(c->Expires.has_value());
  EXPECT_TRUE(aws::STSClient(cfg).GetCallerIdentity(base::Context::Background()));

  o.Profile = "broken";
  auto bad = retrieve(Load(BaseEnv(moto_->Endpoint()), home, o));
  ASSERT_FALSE(bad);
  // The failing command's exit status appears in the error.
  EXPECT_NE(bad.error().Message().find("status 3"), std::string::npos);
}

TEST_F(WithMoto, AssumeRoleWithSourceProfileAndCredentialSource) {
  std::string home = TempHome();
  WriteFile(home + "/.aws/credentials", "[base]\naws_access_key_id = AKBASE\naws_secret_access_key = S\n");
  WriteFile(home + "/.aws/config",
            "[profile admin]\nrole_arn = arn:aws:iam::123456789012:role/admin\nsource_profile = base\n"
            "role_session_name = ops\nregion = us-east-1\n"
            "[profile fromenv]\nrole_arn = arn:aws:iam::123456789012:role/env\ncredential_source = Environment\n"
            "[profile loop1]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = loop2\n"
            "[profile loop2]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = loop1\n");
  aws::LoadOptions o;
  o.Profile = "admin";
  auto cfg = Load(BaseEnv(moto_->Endpoint()), home, o);
  auto c = retrieve(cfg);
  ASSERT_TRUE(c) << c.error().Message();
  // Assuming the role replaces the base keys with temporary ones, which include a session token.
  EXPECT_NE(c->AccessKeyID, "AKBASE");
  EXPECT_FALSE(c->SessionToken.empty());
  auto id = aws::STSClient(cfg).GetCallerIdentity(base::Context::Background());
  ASSERT_TRUE(id) << id.error().Message();
  // The caller's ARN carries the role name and the configured session name.
  EXPECT_NE(id->Arn.find("assumed-role/admin/ops"), std::string::npos) << id->Arn;

  EnvMap env = BaseEnv(moto_->Endpoint());
  env["AWS_ACCESS_KEY_ID"] = "AKENV";
  env["AWS_SECRET_ACCESS_KEY"] = "S";
  o.Profile = "fromenv";
  auto e = retrieve(Load(env, home, o));
  ASSERT_TRUE(e) << e.error().Message();
  // credential_source = Environment takes the environment keys as the source for the role, and the
  // result is assumed-role keys.
  EXPECT_NE(e->AccessKeyID, "AKENV");

  o.Profile = "loop1";
  o.Env = MapEnv(BaseEnv(moto_->Endpoint()));
  o.HomeDir = home;
  // The profile loop is rejected while the config is loaded, before any retrieval, so the error is
  // read from LoadDefaultConfig itself.
  auto loop = aws::LoadDefaultConfig(base::Context::Background(), o);
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().Message().find("cycle"), std::string::npos);
}

const char* kWebIdentityAnswer =
    "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
    "<AccessKeyId>ASIAWEB</AccessKeyId><SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken>"
    "<Expiration>2999-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleWithWebIdentityResult>"
    "</AssumeRoleWithWebIdentityResponse>";

TEST(CredentialSources, WebIdentityFromEnvironmentIsSentUnsigned) {
  // Answers every request with the canned web-identity XML and records what it received.
  testpeer::LocalServer sts([](const testpeer::Received&) { return testpeer::Reply{200, {}, kWebIdentityAnswer}; });
  std::string home = TempHome();
  WriteFile(home + "/token", "eyJ.token.sig\n");
  EnvMap env = BaseEnv("http://127.0.0.1:1");
  env["AWS_ENDPOINT_URL_STS"] = sts.URL();
  env["AWS_WEB_IDENTITY_TOKEN_FILE"] = home + "/token";
  env["AWS_ROLE_ARN"] = "arn:aws:iam::123456789012:role/web";
  env["AWS_ROLE_SESSION_NAME"] = "pod";
  auto c = retrieve(Load(env, home));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "ASIAWEB");
  ASSERT_EQ(sts.Count(), 1u);
  auto req = sts.Requests()[0];
  // AssumeRoleWithWebIdentity is sent without an Authorization header, so it is not signed.
  EXPECT_EQ(req.Header("Authorization"), "");
  std::map<std::string, std::string> form;
  for (auto& [k, v] : aws::ParseQuery(req.body)) form[k] = v;
  EXPECT_EQ(form["Action"], "AssumeRoleWithWebIdentity");
  // The token's trailing newline from the file is not sent.
  EXPECT_EQ(form["WebIdentityToken"], "eyJ.token.sig");
  EXPECT_EQ(form["RoleArn"], "arn:aws:iam::123456789012:role/web");
  EXPECT_EQ(form["RoleSessionName"], "pod");
}

// Hex SHA-1 of s. The SSO token cache names each file by the hash of the session name, or of the
// start URL for profiles with no session.
std::string sha1Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha1(), nullptr);
  return aws::Hex(std::string_view(reinterpret_cast<char*>(md), len));
}

TEST(CredentialSources, SSOWithCachedToken) {
  testpeer::LocalServer portal([](const testpeer::Received&) {
    return testpeer::Reply{200, {},
                           R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"S",)"
                           R"("sessionToken":"T","expiration":32503680000000}})"};
  });
  std::string home = TempHome();
  WriteFile(home + "/.aws/config",
            "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Admin\n"
            "[sso-session corp]\nsso_region = eu-west-1\nsso_start_url = https://corp.awsapps.com/start\n"
            "[profile expired]\nsso_start_url = https://old.awsapps.com/start\nsso_region = eu-west-1\n"
            "sso_account_id = 1\nsso_role_name = R\n");
  // The "sso" profile's token is cached under the hash of session name "corp". The "expired"
  // profile's token is cached under the hash of its start URL.
  WriteFile(home + "/.aws/sso/cache/" + sha1Hex("corp") + ".json",
            R"({"accessToken":"bearer-abc","expiresAt":"2999-01-01T00:00:00Z"})");
  WriteFile(home + "/.aws/sso/cache/" + sha1Hex("https://old.awsapps.com/start") + ".json",
            R"({"accessToken":"old","expiresAt":"2001-01-01T00:00:00Z"})");
  EnvMap env = BaseEnv("http://127.0.0.1:1");
  env["AWS_ENDPOINT_URL_SSO"] = portal.URL();
  aws::LoadOptions o;
  o.Profile = "sso";
  auto c = retrieve(Load(env, home, o));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "ASIASSO");
  ASSERT_EQ(portal.Count(), 1u);
  auto req = portal.Requests()[0];
  // The cached access token is sent as the SSO bearer header, and the account and role go in the
  // query.
  EXPECT_EQ(req.Header("x-amz-sso_bearer_token"), "bearer-abc");
  EXPECT_EQ(req.target, "/federation/credentials?account_id=111122223333&role_name=Admin");

  o.Profile = "expired";
  auto e = retrieve(Load(env, home, o));
  ASSERT_FALSE(e);
  // An expired cached token gives an error that mentions aws sso login, and the portal count stays
  // at 1, so no request was made.
  EXPECT_NE(e.error().Message().find("aws sso login"), std::string::npos);
  EXPECT_EQ(portal.Count(), 1u);
}

TEST(CredentialSources, ContainerEndpointWithAuthorizationFile) {
  testpeer::LocalServer agent([](const testpeer::Received&) {
    return testpeer::Reply{200, {},
                           R"({"AccessKeyId":"ASIACONT","SecretAccessKey":"S","Token":"T",)"
                           R"("Expiration":"2999-01-01T00:00:00Z"})"};
  });
  std::string home = TempHome();
  // The authorization file ends in a newline, which is not part of the header sent.
  WriteFile(home + "/auth", "secret-auth\n");
  EnvMap env = BaseEnv("http://127.0.0.1:1");
  env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = agent.URL() + "/creds";
  env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = home + "/auth";
  auto c = retrieve(Load(env, home));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "ASIACONT");
  EXPECT_EQ(agent.Requests()[0].Header("Authorization"), "secret-auth");

  // Plain HTTP to any other host would hand the token to whoever answers.
  env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = "http://example.com/creds";
  auto off = retrieve(Load(env, home));
  ASSERT_FALSE(off);
  // The count shows no second request reached the local agent.
  EXPECT_EQ(agent.Count(), 1u);
}

TEST(CredentialSources, InstanceMetadataV2) {
  // Serves the IMDSv2 flow: a PUT to get a session token, then GETs that must carry it or get a
  // 401. One lists the role name and the other returns that role's credentials.
  testpeer::LocalServer imds([](const testpeer::Received& r) {
    if (r.method == "PUT" && r.target == "/latest/api/token") return testpeer::Reply{200, {}, "imds-token"};
    if (r.Header("X-aws-ec2-metadata-token") != "imds-token") return testpeer::Reply{401, {}, ""};
    if (r.target == "/latest/meta-data/iam/security-credentials/") return testpeer::Reply{200, {}, "node-role"};
    if (r.target == "/latest/meta-data/iam/security-credentials/node-role") {
      return testpeer::Reply{200, {},
                             R"({"Code":"Success","AccessKeyId":"ASIAIMDS","SecretAccessKey":"S","Token":"T",)"
                             R"("Expiration":"2999-01-01T00:00:00Z"})"};
    }
    return testpeer::Reply{404, {}, ""};
  });
  std::string home = TempHome();
  EnvMap env = BaseEnv("http://127.0.0.1:1");
  // BaseEnv sets this variable, so it is removed to let the metadata source run.
  env.erase("AWS_EC2_METADATA_DISABLED");
  env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.URL();
  auto c = retrieve(Load(env, home));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->AccessKeyID, "ASIAIMDS");
  EXPECT_EQ(c->Source, "EC2RoleProvider");
  // Three requests: the token PUT, the role list and the role's credentials.
  EXPECT_EQ(imds.Count(), 3u);
  // The token request asks for a TTL of 21600 seconds.
  EXPECT_EQ(imds.Requests()[0].Header("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
}

}  // namespace

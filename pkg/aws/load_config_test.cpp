/*
 * Tests ParseIni, the precedence rules, failures and endpoint overrides of LoadDefaultConfig, the
 * partition rules of ResolveEndpoint, and the refresh timing of CredentialsCache. The LoadConfig
 * fixture gives each test its own temporary directory as home and an in-memory environment with
 * the metadata source disabled. As a result, the user's own AWS files are never read and the
 * metadata source never enters the chain.
 */
#include "pkg/aws/load_config.h"

#include <fstream>

#include <gtest/gtest.h>

#include "pkg/aws/ini.h"

namespace {

// Keys absent from the map read as unset.
aws::EnvLookup mapEnv(std::map<std::string, std::string> m) {
  return [m = std::move(m)](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

class LoadConfig : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = testing::TempDir() + "/lc.XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
    dir_ = mkdtemp(t.data());
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  base::Result<aws::Config> load(std::map<std::string, std::string> env, aws::LoadOptions o = {}) {
    // emplace leaves in place any AWS_EC2_METADATA_DISABLED value the test set itself.
    env.emplace("AWS_EC2_METADATA_DISABLED", "true");
    o.Env = mapEnv(std::move(env));
    // Default file paths then point inside the temporary directory, where only files the test
    // writes exist.
    o.HomeDir = dir_;
    return aws::LoadDefaultConfig(base::Context::Background(), o);
  }
  aws::Credentials creds(const aws::Config& c) {
    auto r = c.Credentials->Retrieve(base::Context::Background());
    // EXPECT is used rather than ASSERT, so a failed retrieve returns empty Credentials and the
    // test goes on.
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : aws::Credentials{};
  }
  std::string dir_;
};

// Covers three cases: a run of blanks in a header collapsing to "profile dev", mixed-case keys
// being lower-cased, and "s3 =" followed by an indented line becoming "s3.max". The bad inputs are
// an unclosed header, a key before any section, and a line without "=".
TEST(ParseIni, SectionsCommentsAndSubKeys) {
  auto s = aws::ParseIni(
      "# comment\n[default]\nregion = eu-west-1\n; other\n[profile  dev]\nAWS_Access_Key_ID=AK\ns3 =\n  max = 10\n",
      "f");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)["default"]["region"], "eu-west-1");
  EXPECT_EQ((*s)["profile dev"]["aws_access_key_id"], "AK");
  EXPECT_EQ((*s)["profile dev"]["s3.max"], "10");
  for (const char* bad : {"[default\nregion=x\n", "region = x\n", "[default]\njust words\n"}) {
    EXPECT_FALSE(aws::ParseIni(bad, "f")) << bad;
  }
}

// AWS_DEFAULT_REGION beats the profile's region, and an option region beats AWS_REGION. With
// nothing set, the region is empty but the load still succeeds.
TEST_F(LoadConfig, EnvironmentKeysAndRegionPrecedence) {
  auto c = load({{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "S"}, {"AWS_SESSION_TOKEN", "T"},
                 {"AWS_DEFAULT_REGION", "eu-west-2"}, {"AWS_CONFIG_FILE", write("c", "[default]\nregion = ap-south-1\n")}});
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Region, "eu-west-2");
  EXPECT_EQ(creds(*c).AccessKeyID, "AKENV");
  EXPECT_EQ(creds(*c).SessionToken, "T");

  auto fromProfile = load({{"AWS_CONFIG_FILE", write("c2", "[default]\nregion = ap-south-1\n")}});
  ASSERT_TRUE(fromProfile);
  EXPECT_EQ(fromProfile->Region, "ap-south-1");
  aws::LoadOptions o;
  o.Region = "us-west-1";
  auto given = load({{"AWS_REGION", "eu-north-1"}}, o);
  EXPECT_EQ(given->Region, "us-west-1");
  auto none = load({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Region, "");
}

// Environment keys are ignored because a profile was given. The region comes from the config
// section, since the credentials section does not set one.
TEST_F(LoadConfig, GivenProfileWinsOverEnvironmentKeys) {
  std::string cred = write("creds", "[dev]\naws_access_key_id = AKDEV\naws_secret_access_key = S\n");
  std::string conf = write("conf", "[profile dev]\nregion = eu-central-1\naws_access_key_id = AKCONF\n");
  aws::LoadOptions o;
  o.Profile = "dev";
  o.SharedConfigFiles = {conf};
  o.SharedCredentialsFiles = {cred};
  auto c = load({{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "S"}}, o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Region, "eu-central-1");
  // The credentials file wins over the config file.
  EXPECT_EQ(creds(*c).AccessKeyID, "AKDEV");
}

// The option list replaces AWS_CONFIG_FILE, the missing middle file is skipped, and b, read last,
// sets the region.
TEST_F(LoadConfig, GivenFilesReplaceDefaultsAndLaterFilesWin) {
  write("default-config", "[default]\nregion = us-east-2\n");
  std::string a = write("a", "[default]\nregion = eu-west-1\n[profile x]\nregion = x-1\n");
  std::string b = write("b", "[default]\nregion = eu-west-3\n");
  aws::LoadOptions o;
  o.SharedConfigFiles = {a, dir_ + "/missing", b};
  auto c = load({{"AWS_CONFIG_FILE", dir_ + "/default-config"}}, o);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Region, "eu-west-3");
}

// Both ways of naming an unknown profile fail. A parse error names the file, and an unreadable CA
// bundle fails the load.
TEST_F(LoadConfig, LoadFailures) {
  aws::LoadOptions unknown;
  unknown.Profile = "nope";
  auto c = load({}, unknown);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "failed to get shared config profile, nope");
  ASSERT_NE(base::As<aws::ProfileNotExistError>(c.error()), nullptr);

  EXPECT_FALSE(load({{"AWS_PROFILE", "nope"}}));

  aws::LoadOptions broken;
  broken.SharedCredentialsFiles = {write("broken", "[default\naws_access_key_id=x\n")};
  auto b = load({}, broken);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().Message().find("broken"), std::string::npos);

  EXPECT_FALSE(load({{"AWS_CA_BUNDLE", dir_ + "/no-such-bundle.pem"}}));
}

// With no source at all the load succeeds, and the failure comes from Retrieve.
TEST_F(LoadConfig, MissingCredentialsFailTheFirstCallNotTheLoad) {
  auto c = load({});
  ASSERT_TRUE(c) << c.error().Message();
  auto r = c->Credentials->Retrieve(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), aws::ErrNoCredentials));
}

TEST_F(LoadConfig, EndpointOverrides) {
  std::string conf = write("conf", "[default]\nendpoint_url = http://127.0.0.1:1\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string wantEKS, wantEC2;
  } cases[] = {
      {{}, "http://127.0.0.1:1", "http://127.0.0.1:1"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:2"}}, "http://127.0.0.1:2", "http://127.0.0.1:2"},
      {{{"AWS_ENDPOINT_URL_EKS", "http://127.0.0.1:3"}}, "http://127.0.0.1:3", "http://127.0.0.1:1"},
      {{{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"AWS_ENDPOINT_URL_EKS", "http://127.0.0.1:3"}},
       "https://eks.eu-west-1.amazonaws.com",
       "https://ec2.eu-west-1.amazonaws.com"},
  };
  // Each case adds the profile file and the region. The last case shows that ignoring configured
  // endpoints drops both the profile's endpoint_url and the EKS override, leaving the default
  // hosts.
  for (auto& tc : cases) {
    tc.env["AWS_CONFIG_FILE"] = conf;
    tc.env["AWS_REGION"] = "eu-west-1";
    auto c = load(tc.env);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(aws::ResolveEndpoint(aws::EKSService, c->Region, c->Endpoints)->URL, tc.wantEKS);
    EXPECT_EQ(aws::ResolveEndpoint(aws::EC2Service, c->Region, c->Endpoints)->URL, tc.wantEC2);
  }
}

// IAM resolves to its partition's global host and signing region: eu-west-1 gives
// iam.amazonaws.com signed in us-east-1, and cn-northwest-1 signs in cn-north-1.
TEST(ResolveEndpoint, PartitionsAndGlobalIAM) {
  aws::EndpointOverrides none;
  struct Case {
    const aws::ServiceInfo* svc;
    std::string region, url, signing;
  } cases[] = {
      {&aws::EKSService, "us-west-2", "https://eks.us-west-2.amazonaws.com", "us-west-2"},
      {&aws::AutoScalingService, "eu-west-1", "https://autoscaling.eu-west-1.amazonaws.com", "eu-west-1"},
      {&aws::STSService, "cn-north-1", "https://sts.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {&aws::IAMService, "eu-west-1", "https://iam.amazonaws.com", "us-east-1"},
      {&aws::IAMService, "cn-northwest-1", "https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {&aws::IAMService, "us-gov-east-1", "https://iam.us-gov.amazonaws.com", "us-gov-west-1"},
      {&aws::EC2Service, "us-gov-west-1", "https://ec2.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
  };
  for (const auto& c : cases) {
    auto e = aws::ResolveEndpoint(*c.svc, c.region, none);
    ASSERT_TRUE(e) << c.region;
    EXPECT_EQ(e->URL, c.url);
    EXPECT_EQ(e->SigningRegion, c.signing);
  }
  // An empty region fails with ErrMissingRegion, and a region holding host or path characters is
  // rejected.
  auto missing = aws::ResolveEndpoint(aws::EKSService, "", none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), aws::ErrMissingRegion));
  EXPECT_FALSE(aws::ResolveEndpoint(aws::EKSService, "evil.example.com/x", none));
}

TEST(CredentialsCache, FetchesLazilyAndRefreshesBeforeExpiry) {
  struct Counting : aws::CredentialsProvider {
    int calls = 0;
    std::chrono::system_clock::time_point expires;
    base::Result<aws::Credentials> Retrieve(const base::Context&) override {
      ++calls;
      return aws::Credentials{"AK" + std::to_string(calls), "S", "", expires, "t"};
    }
  };
  // The clock lambda captures now by reference, so advancing now moves the cache's time.
  auto now = std::chrono::system_clock::from_time_t(1700000000);
  auto inner = std::make_shared<Counting>();
  inner->expires = now + std::chrono::minutes(30);
  aws::CredentialsCache cache(inner, [&] { return now; });
  // Construction alone fetches nothing.
  EXPECT_EQ(inner->calls, 0);
  EXPECT_EQ(cache.Retrieve(base::Context::Background())->AccessKeyID, "AK1");
  // At 20 minutes, 10 minutes remain, so the cached AK1 is served; at 26 minutes only 4 remain,
  // and a second fetch gives AK2.
  now += std::chrono::minutes(20);
  EXPECT_EQ(cache.Retrieve(base::Context::Background())->AccessKeyID, "AK1");
  now += std::chrono::minutes(6);  // inside the five-minute window before expiry
  EXPECT_EQ(cache.Retrieve(base::Context::Background())->AccessKeyID, "AK2");
}

}  // namespace

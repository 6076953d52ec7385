/*
 * Tests token creation against a fixed clock and fixed credentials, then decodes the token and
 * checks the presigned URL's query. The config helper reads the clock through a pointer, so a test
 * can move time and observe a new signature. A capturing log sink shows that the expected messages
 * are written and that no part of the token or signature reaches the logs. The second test covers
 * the endpoint override, an empty session token, a duplicated step, a step that fails and a
 * credentials provider that fails.
 */
#include "pkg/aws/eks_token.h"

#include <gtest/gtest.h>

#include "pkg/aws/url.h"

namespace {

// Appends every written log line to one string, so tests can search the log output.
struct Captured : base::LogSink {
  std::string all;
  void Write(std::string_view line) override { all.append(line); }
};

// The clock lambda reads *now on each call, so changing the caller's time point changes the
// signing time.
std::shared_ptr<const aws::Config> config(std::string token, std::chrono::system_clock::time_point* now) {
  auto c = std::make_shared<aws::Config>();
  c->Region = "eu-west-1";
  c->Credentials = std::make_shared<aws::StaticProvider>(aws::Credentials{"AKID", "SECRET", token, {}, "t"});
  c->HTTP = std::make_shared<http::Client>();
  c->Clock = [now] { return *now; };
  return c;
}

std::string decode(const std::string& token) {
  // Skips the 11-character "k8s-aws-v1." prefix before decoding.
  auto d = aws::DecodeBase64(token.substr(11));
  EXPECT_TRUE(d);
  return d ? *d : "";
}

TEST(EKSToken, PresignedCallerIdentityWithSignedClusterHeader) {
  auto now = std::chrono::system_clock::from_time_t(1704164645);
  auto sink = std::make_shared<Captured>();
  base::Logger log(sink, base::Level::Debug);
  aws::STSClient sts(config("SESSIONTOKEN/x+y=", &now));
  auto tok = aws::MakeEKSToken(base::Context::Background(), sts, log, "prod");
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(tok->rfind("k8s-aws-v1.", 0), 0u);
  // Checks that the token body uses the URL-safe alphabet without padding.
  EXPECT_EQ(tok->substr(11).find_first_of("=+/"), std::string::npos);

  auto u = aws::ParseURL(decode(*tok));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "sts.eu-west-1.amazonaws.com");
  std::map<std::string, std::string> q;
  for (auto& [k, v] : aws::ParseQuery(u->query)) q[k] = v;
  EXPECT_EQ(q["Action"], "GetCallerIdentity");
  EXPECT_EQ(q["X-Amz-Expires"], "60");
  EXPECT_EQ(q["X-Amz-SignedHeaders"], "host;x-k8s-aws-id");
  // The session token appears decoded from the query, special characters intact.
  EXPECT_EQ(q["X-Amz-Security-Token"], "SESSIONTOKEN/x+y=");
  EXPECT_EQ(q["X-Amz-Credential"], "AKID/20240102/eu-west-1/sts/aws4_request");
  // A hex-encoded SHA-256 signature is 64 characters.
  EXPECT_EQ(q["X-Amz-Signature"].size(), 64u);

  EXPECT_NE(sink->all.find("Fetching EKS token"), std::string::npos);
  EXPECT_NE(sink->all.find("Fetched EKS token successfully"), std::string::npos);
  // A 40-character slice of the token body must not appear in the log.
  EXPECT_EQ(sink->all.find(tok->substr(11, 40)), std::string::npos);
  EXPECT_EQ(sink->all.find(q["X-Amz-Signature"]), std::string::npos);

  // One second later the signing time changes, so the signature and therefore the token must
  // differ.
  now += std::chrono::seconds(1);
  auto later = aws::MakeEKSToken(base::Context::Background(), sts, log, "prod");
  ASSERT_TRUE(later);
  EXPECT_NE(*later, *tok);
}

TEST(EKSToken, EndpointOverrideAndBuildStepFailures) {
  auto now = std::chrono::system_clock::from_time_t(1704164645);
  // A copy of the shared config, so the endpoint override applies only to this test.
  auto cfg = std::make_shared<aws::Config>(*config("", &now));
  cfg->Endpoints.Services["STS"] = "https://127.0.0.1:4443";
  aws::STSClient sts(cfg);
  auto tok = aws::MakeEKSToken(base::Context::Background(), sts, base::Logger(), "c");
  ASSERT_TRUE(tok);
  EXPECT_EQ(decode(*tok).rfind("https://127.0.0.1:4443/?", 0), 0u);
  // With an empty session token, no security token parameter is added.
  EXPECT_EQ(decode(*tok).find("X-Amz-Security-Token"), std::string::npos);

  aws::PresignClient p(sts);
  // Two EKS steps share the step ID, so the second AddFront fails.
  auto dup = p.PresignGetCallerIdentity(base::Context::Background(), {aws::addEKSHeader("a"), aws::addEKSHeader("b")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message().rfind("failed to add middleware to list: ", 0), 0u);

  auto failing = [](aws::BuildSteps& s) {
    return s.AddFront({"Fail", [](http::Request&, const aws::BuildHandler&) { return base::Error::New("boom"); }});
  };
  // "Fail" is added to the front first, then AddEKSId goes in front of it, so the EKS step runs
  // first and wraps Fail's error as "failed to handle build: boom".
  auto r = p.PresignGetCallerIdentity(base::Context::Background(), {failing, aws::addEKSHeader("a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to handle build: boom");

  auto noCreds = std::make_shared<aws::Config>(*cfg);
  noCreds->Credentials = std::make_shared<aws::FailingProvider>(aws::ErrNoCredentials);
  aws::STSClient sts2(noCreds);
  auto e = aws::MakeEKSToken(base::Context::Background(), sts2, base::Logger(), "c");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message().rfind("failed to generate HTTP request: ", 0), 0u);
  // The credentials error stays in the chain through both wrappings.
  EXPECT_TRUE(base::Is(e.error(), aws::ErrNoCredentials));
}

}  // namespace

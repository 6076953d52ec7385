// The signer against botocore's own: same credentials, time and request
// must give the same canonical request, string to sign and signature.
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/aws/sigv4.h"
#include "pkg/aws/url.h"

namespace {

const auto kTime = std::chrono::system_clock::from_time_t(1704164645);  // 2024-01-02T03:04:05Z

// Writes the spec to a file named by process id, feeds it on stdin to the Python script and parses
// everything it prints as JSON; a non-zero exit fails the test and shows the output.
nlohmann::json botocoreSign(const nlohmann::json& spec) {
  // One file per process: ctest runs the cases in parallel.
  std::string in = testing::TempDir() + "/botocore_sign_in." + std::to_string(getpid()) + ".json";
  std::ofstream(in) << spec.dump();
  std::string cmd = std::string("python3 ") + QUINTOR_SOURCE_DIR + "/test/aws/botocore_sign.py < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  return nlohmann::json::parse(out);
}

struct Case;
void PrintTo(const Case& c, std::ostream* os);

// One signing scenario; an empty token means no session token, and presign chooses query-string
// signing instead of an Authorization header.
struct Case {
  std::string name;
  std::string method;
  std::string url;
  http::Headers headers;
  std::string body;
  std::string service;
  std::string region;
  std::string token;
  bool presign = false;
};

// Makes gtest print a parameter as its case name instead of dumping every field.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SignerMatchesBotocore : public testing::TestWithParam<Case> {};

TEST_P(SignerMatchesBotocore, SameCanonicalRequestAndSignature) {
  const Case& c = GetParam();
  aws::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token, std::nullopt, "test"};
  // The signer's clock is fixed to kTime, the same instant passed to the script as its time
  // string, so both sides sign at one moment.
  aws::Signer signer([] { return kTime; });
  // The signer changes req in place: the presigned URL and the Authorization header are read back
  // from it below.
  http::Request req{c.method, c.url, c.headers, c.body};
  // Presigned URLs are given a 15-minute lifetime here; the cases' URLs also carry their own
  // X-Amz-Expires parameter.
  auto d = c.presign ? signer.Presign(req, creds, c.service, c.region, std::chrono::minutes(15))
                     : signer.Sign(req, creds, c.service, c.region);
  ASSERT_TRUE(d) << d.error().Message();

  nlohmann::json spec{{"method", c.method}, {"url", c.url},          {"body", c.body},
                      {"access_key", creds.AccessKeyID},            {"secret_key", creds.SecretAccessKey},
                      {"token", c.token},  {"service", c.service},   {"region", c.region},
                      {"time", "20240102T030405Z"},                 {"presign", c.presign}};
  spec["headers"] = nlohmann::json::array();
  for (const auto& [k, v] : c.headers) spec["headers"].push_back({k, v});
  auto ref = botocoreSign(spec);

  // The canonical request and the string to sign are compared before the signature, so a mismatch
  // shows which step diverged.
  EXPECT_EQ(d->CanonicalRequest, ref["canonical_request"].get<std::string>());
  EXPECT_EQ(d->StringToSign, ref["string_to_sign"].get<std::string>());
  EXPECT_EQ(d->Signature, ref["signature"].get<std::string>());
  if (c.presign) {
    // Same parameters, whatever their order in the URL.
    auto ours = aws::ParseQuery(aws::ParseURL(req.url)->query);
    auto theirs = aws::ParseQuery(aws::ParseURL(ref["url"].get<std::string>())->query);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
  } else {
    std::string auth;
    // Takes the value of the last header named exactly "Authorization".
    for (const auto& [k, v] : req.headers) {
      if (k == "Authorization") auth = v;
    }
    EXPECT_EQ(auth, ref["authorization"].get<std::string>());
  }
}

// The cases cover a form-encoded query POST, a REST GET with encoded query values, a path with
// percent-encoded characters, a session token with a header value holding repeated spaces, and
// presigning with and without a token; each case's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignerMatchesBotocore,
    testing::Values(
        Case{"QueryPost",
             "POST",
             "https://ec2.eu-west-1.amazonaws.com/",
             {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"User-Agent", "quintor"}},
             "Action=DescribeSubnets&Version=2016-11-15&SubnetId.1=subnet-1&Filter.1.Name=vpc-id&Filter.1.Value.1=vpc%2Fx",
             "ec2",
             "eu-west-1",
             "",
             false},
        Case{"RestGetWithPathAndQuery",
             "GET",
             "https://eks.us-west-2.amazonaws.com/clusters/my-cluster/node-groups?nextToken=a%2Bb%3D&maxResults=10",
             {{"Accept", "application/json"}},
             "",
             "eks",
             "us-west-2",
             "",
             false},
        Case{"PathNeedingEncoding",
             "GET",
             "https://eks.us-west-2.amazonaws.com/clusters/a%20b/access-entries/arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fx",
             {},
             "",
             "eks",
             "us-west-2",
             "",
             false},
        Case{"SessionTokenAndFoldedHeaderValue",
             "POST",
             "https://sts.us-east-1.amazonaws.com/",
             {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"X-Custom", "  a   b  "}},
             "Action=GetCallerIdentity&Version=2011-06-15",
             "sts",
             "us-east-1",
             "FwoGZXIvYXdzEJr//////////wEaDtoken+with/odd=chars",
             false},
        Case{"PresignWithClusterHeader",
             "GET",
             "https://sts.eu-central-1.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15&X-Amz-Expires=60",
             {{"x-k8s-aws-id", "prod-cluster"}},
             "",
             "sts",
             "eu-central-1",
             "",
             true},
        Case{"PresignWithSessionToken",
             "GET",
             "https://sts.us-east-1.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15&X-Amz-Expires=60",
             {{"x-k8s-aws-id", "c1"}},
             "",
             "sts",
             "us-east-1",
             "IQoJb3JpZ2luX2VjE/token=",
             true}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace

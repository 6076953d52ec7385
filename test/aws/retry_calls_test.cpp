// Retries against a local server that answers with faults: throttling is
// retried up to the eighth attempt, client errors are not, and a deadline or
// a cancellation ends a transfer and a back-off promptly.
#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/aws/ec2.h"
#include "pkg/aws/sts.h"
#include "test/aws/harness.h"
#include "test/aws/local_server.h"
#include "test/peers/moto/moto_peer.h"

namespace {

using namespace awstest;

// A query-protocol error body whose code is a throttling code; the tests answer it with status 503
// so the retryer treats each attempt as retryable.
const char* kThrottled =
    "<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>Request limit exceeded.</Message></Error>"
    "</Errors><RequestID>req-1</RequestID></Response>";

// Builds a config with eight attempts and a 5-second back-off cap; jitter is fixed so waits are
// predictable: 0.0 where attempts should follow without waiting, 1.0 where the full capped wait is
// wanted.
std::shared_ptr<const aws::Config> cfgFor(const std::string& endpoint, double jitter) {
  EnvMap env = BaseEnv(endpoint);
  env["AWS_ACCESS_KEY_ID"] = "AK";
  env["AWS_SECRET_ACCESS_KEY"] = "S";
  aws::LoadOptions o;
  o.RetryMaxAttempts = 8;
  o.RetryMaxBackoff = std::chrono::seconds(5);
  o.Jitter = [jitter] { return jitter; };
  return Load(env, TempHome(), o);
}

// Every attempt fails the same way, so the server sees exactly eight requests and the returned
// error carries the last response's code under the attempts prefix.
TEST(Retries, ThrottlingIsRetriedAndTheEighthFailureReturned) {
  testpeer::LocalServer srv([](const testpeer::Received&) { return testpeer::Reply{503, {}, kThrottled}; });
  aws::EC2Client ec2(cfgFor(srv.URL(), 0.0));
  auto r = ec2.DescribeSubnets(base::Context::Background(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(srv.Count(), 8u);
  EXPECT_EQ(aws::ErrorCode(r.error()), "RequestLimitExceeded");
  EXPECT_EQ(r.error().Message().rfind("exceeded maximum number of attempts, 8, ", 0), 0u) << r.error().Message();
  // Each attempt is signed afresh.
  for (const auto& req : srv.Requests()) EXPECT_FALSE(req.Header("Authorization").empty());
}

// Three 500 replies and then a 200 mean four requests in all; a 400 is not retried, so the second
// server sees exactly one.
TEST(Retries, RecoversAfterTransientFaultsAndStopsOnClientErrors) {
  std::atomic<int> n{0};
  testpeer::LocalServer srv([&](const testpeer::Received&) {
    if (++n <= 3) return testpeer::Reply{500, {}, "<ErrorResponse><Error><Code>InternalError</Code></Error></ErrorResponse>"};
    return testpeer::Reply{200, {},
                           "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>1</Account>"
                           "</GetCallerIdentityResult></GetCallerIdentityResponse>"};
  });
  auto id = aws::STSClient(cfgFor(srv.URL(), 0.0)).GetCallerIdentity(base::Context::Background());
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->Account, "1");
  EXPECT_EQ(srv.Count(), 4u);

  testpeer::LocalServer bad([](const testpeer::Received&) {
    return testpeer::Reply{400, {},
                           "<ErrorResponse><Error><Code>ValidationError</Code><Message>no</Message></Error>"
                           "<RequestId>r</RequestId></ErrorResponse>"};
  });
  auto r = aws::STSClient(cfgFor(bad.URL(), 0.0)).GetCallerIdentity(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(bad.Count(), 1u);
  EXPECT_EQ(aws::ErrorCode(r.error()), "ValidationError");
}

TEST(Retries, ConnectionErrorsAreRetried) {
  // A port nothing listens on, so every connect is refused; the refusal must be retried until all
  // eight attempts are spent.
  auto port = peers::FreeLoopbackPort();
  ASSERT_TRUE(port);
  auto r = aws::STSClient(cfgFor("http://127.0.0.1:" + std::to_string(*port), 0.0))
               .GetCallerIdentity(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("exceeded maximum number of attempts, 8"), std::string::npos)
      << r.error().Message();
}

// The handler blocks up to 20 s while the context allows 200 ms, so the call must end on the
// deadline well before the reply; releasing the handler afterwards keeps the server's destructor
// from waiting out the 20 s in join.
TEST(Retries, DeadlineEndsATransferAndCancelEndsABackoff) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  testpeer::LocalServer slow([&](const testpeer::Received&) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return release; });
    return testpeer::Reply{200, {}, ""};
  });
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto r = aws::STSClient(cfgFor(slow.URL(), 0.0)).GetCallerIdentity(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_LT(took, std::chrono::seconds(10));

  // Full 5-second waits between attempts; the cancel cuts the first one short.
  testpeer::LocalServer throttling([](const testpeer::Received&) { return testpeer::Reply{503, {}, kThrottled}; });
  auto [cctx, ccancel] = base::Context::WithCancel(base::Context::Background());
  // The cancel function is copied into the lambda by an init-capture because a structured binding
  // cannot be captured directly.
  std::thread interrupter([c = ccancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c();
  });
  start = std::chrono::steady_clock::now();
  auto r2 = aws::STSClient(cfgFor(throttling.URL(), 1.0)).GetCallerIdentity(cctx);
  took = std::chrono::steady_clock::now() - start;
  interrupter.join();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(base::Is(r2.error(), base::ErrCanceled)) << r2.error().Message();
  // Only the first attempt reaches the server: the cancel at 300 ms falls inside the first
  // 5-second back-off, and the call must return long before that wait would end.
  EXPECT_EQ(throttling.Count(), 1u);
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(Paginator, FollowsTokensUntilAPageHasNone) {
  // Reads NextToken from the form body: none gives subnet-1 and "p2", "p2" gives subnet-2 and
  // "p3", "p3" gives subnet-3 and an empty token, which ends paging after three requests.
  testpeer::LocalServer srv([](const testpeer::Received& r) {
    std::string tok;
    for (auto& [k, v] : aws::ParseQuery(r.body)) {
      if (k == "NextToken") tok = v;
    }
    std::string next = tok.empty() ? "p2" : tok == "p2" ? "p3" : "";
    std::string id = tok.empty() ? "subnet-1" : tok == "p2" ? "subnet-2" : "subnet-3";
    return testpeer::Reply{200, {},
                           "<DescribeSubnetsResponse><subnetSet><item><subnetId>" + id +
                               "</subnetId></item></subnetSet><nextToken>" + next +
                               "</nextToken></DescribeSubnetsResponse>"};
  });
  aws::EC2Client ec2(cfgFor(srv.URL(), 0.0));
  auto p = aws::NewDescribeSubnetsPaginator(ec2, {});
  std::vector<std::string> ids;
  while (p.HasMorePages()) {
    auto page = p.NextPage(base::Context::Background());
    ASSERT_TRUE(page) << page.error().Message();
    for (const auto& s : page->Subnets) ids.push_back(s.SubnetId);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"subnet-1", "subnet-2", "subnet-3"}));
  EXPECT_EQ(srv.Count(), 3u);
}

}  // namespace

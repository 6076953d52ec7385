/*
 * Checks the back-off bounds under a fixed jitter, and the retry decision over a table of codes
 * and statuses.
 */
#include "pkg/aws/retry.h"

#include <gtest/gtest.h>

namespace {

TEST(Backoff, FullJitterUnderTheCap) {
  aws::RetryPolicy p;
  p.MaxBackoff = std::chrono::seconds(5);
  p.Jitter = [] { return 0.999; };
  // Retry 1 has a 2s ceiling (the 1s base doubled), so jitter 0.999 gives 1.998s, just under 2s.
  EXPECT_LT(aws::Backoff(p, 1), std::chrono::seconds(2));
  EXPECT_GT(aws::Backoff(p, 1), std::chrono::milliseconds(1990));
  // From retry 3 on, the 8s ceiling is above the 5s cap, so each wait stays at or below 5s, even
  // past the 30-bit shift limit.
  for (int r = 3; r < 40; ++r) EXPECT_LE(aws::Backoff(p, r), std::chrono::seconds(5));
  p.Jitter = [] { return 0.0; };
  EXPECT_EQ(aws::Backoff(p, 7), base::Duration(0));
}

TEST(IsRetryableServiceError, ThrottlingAndServerFaultsOnly) {
  struct Case {
    std::string code;
    long status;
    bool retry;
  } cases[] = {{"Throttling", 400, true},         {"RequestLimitExceeded", 503, true},
               {"ThrottlingException", 400, true}, {"TooManyRequestsException", 429, true},
               {"InternalError", 500, true},       {"", 502, true},
               {"RequestTimeout", 400, true},      {"InvalidParameterValue", 400, false},
               {"AccessDenied", 403, false},       {"ResourceNotFoundException", 404, false}};
  for (const auto& c : cases) {
    aws::ServiceError e;
    e.Code = c.code;
    e.StatusCode = c.status;
    EXPECT_EQ(aws::IsRetryableServiceError(e), c.retry) << c.code << " " << c.status;
  }
}

}  // namespace

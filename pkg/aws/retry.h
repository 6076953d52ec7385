// The retry policy of every AWS call: which failures are retried and how
// long to wait (exponential back-off with full jitter under a cap).
#pragma once

#include <functional>

#include "pkg/aws/errors.h"
#include "pkg/base/duration.h"

namespace aws {

struct RetryPolicy {
  int MaxAttempts = 3;                                   // first try included
  base::Duration MaxBackoff = std::chrono::seconds(20);  // cap of one wait
  base::Duration BaseDelay = std::chrono::seconds(1);    // ceiling of the first wait is 2x this
  // Uniform in [0, 1); the jitter source, replaceable in tests.
  std::function<double()> Jitter;
};

// Throttling codes, 5xx answers and request time-outs are retryable; so is
// a transport failure (connection refused or reset, a transfer time-out)
// while the caller's context is still live.
bool IsRetryableServiceError(const ServiceError& e);

// The wait before retry number `retry` (1 for the wait after the first try).
base::Duration Backoff(const RetryPolicy& p, int retry);

}  // namespace aws

/*
 * Decides which failures are retried and how long to wait for AWS calls. ServiceClient::Send calls
 * IsRetryableServiceError after each failed answer and Backoff before each later attempt. The two
 * code sets are built once, on first use, and the default jitter comes from a generator held per
 * thread.
 */
#include "pkg/aws/retry.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace aws {

namespace {

const std::set<std::string>& throttlingCodes() {
  static const std::set<std::string> codes = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException",
  };
  return codes;
}

const std::set<std::string>& transientCodes() {
  static const std::set<std::string> codes = {"RequestTimeout", "RequestTimeoutException", "InternalError",
                                              "InternalFailure", "ServiceUnavailable"};
  return codes;
}

double defaultJitter() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

bool IsRetryableServiceError(const ServiceError& e) {
  // Any 5xx or 429 is retryable whatever its code; other statuses are retryable only by code.
  if (e.StatusCode >= 500 || e.StatusCode == 429) return true;
  return throttlingCodes().count(e.Code) > 0 || transientCodes().count(e.Code) > 0;
}

base::Duration Backoff(const RetryPolicy& p, int retry) {
  double jitter = p.Jitter ? p.Jitter() : defaultJitter();
  // The ceiling doubles with each retry: a 1s base gives 2s for retry 1 and 4s for retry 2. The
  // shift stops at 30 so it stays inside 64 bits.
  double ceiling = static_cast<double>(p.BaseDelay.count()) * static_cast<double>(1LL << std::min(retry, 30));
  ceiling = std::min(ceiling, static_cast<double>(p.MaxBackoff.count()));
  // The wait is uniform between zero and the ceiling: jitter 0.5 under a 20s cap gives 10s.
  return base::Duration(static_cast<base::Duration::rep>(jitter * ceiling));
}

}  // namespace aws

// Waiting with exponential back-off under a context, and retrying writes that
// met a conflict.
#pragma once

#include <functional>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/duration.h"
#include "pkg/base/error.h"

namespace k8s {

struct Backoff {
  base::Duration duration;  // first pause
  double factor;            // growth of the pause after each attempt
  double jitter;            // each pause is multiplied by a random factor in [1, 1+jitter)
  int steps;                // attempts
};

// The shared schedule: up to 10 attempts, pauses from 2 s doubling, jitter 1.
extern const Backoff backoff;

// The wait's result once every attempt found the condition not done.
extern const base::Error ErrWaitTimeout;  // "timed out waiting for the condition"

// A condition answers (done, error); an error ends the wait at once.
using Condition = std::function<std::pair<bool, base::Error>(const base::Context&)>;

// Runs condition on the schedule until it is done, fails, the attempts run
// out, or ctx ends (which also cuts a pause short).
base::Error ExponentialBackoffWithContext(const base::Context& ctx, const Backoff& schedule,
                                          const Condition& condition);

// Up to 5 attempts of fn, pausing about 10 ms after each conflict; any other
// error ends it at once. The pauses do not watch a context; fn's requests do.
base::Error RetryOnConflict(const std::function<base::Error()>& fn);

}  // namespace k8s

/*
 * Implements two retry loops. One is an exponential back-off under a context that polls a
 * condition; the other retries, with fixed short pauses, a write that failed on a conflict. Both
 * loops stretch each pause by a random factor through jittered. Both grow the pause by the
 * schedule's factor after each pause, and neither pauses after its last attempt.
 */
#include "pkg/k8s/wait.h"

#include <random>
#include <thread>

#include "pkg/k8s/status_error.h"

namespace k8s {

// The base pauses are 2, 4, 8 … 512 s, nine of them between ten attempts, and each is then
// stretched by a factor in [1, 2).
const Backoff backoff{std::chrono::seconds(2), 2.0, 1.0, 10};
const base::Error ErrWaitTimeout = base::Error::New("timed out waiting for the condition");

namespace {

// Factor 1 keeps every base pause at 10 ms; with jitter 0.1, each of the four pauses lands in [10,
// 11) ms.
const Backoff conflictBackoff{std::chrono::milliseconds(10), 1.0, 0.1, 5};

// Example: d = 2 s, jitter 1 and a draw of 0.25 give f = 1.25 and a 2.5 s pause. The thread_local
// engine lets concurrent callers draw without a lock.
base::Duration jittered(base::Duration d, double jitter) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  double f = 1.0 + jitter * dist(rng);
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double, std::nano>(d.count() * f));
}

}  // namespace

base::Error ExponentialBackoffWithContext(const base::Context& ctx, const Backoff& schedule,
                                          const Condition& condition) {
  base::Duration delay = schedule.duration;
  // With steps of 0 or less, the loop never runs and the result is ErrWaitTimeout without a single
  // call to condition.
  for (int attempt = 1; attempt <= schedule.steps; ++attempt) {
    if (ctx.Done()) return ctx.Err();
    auto [done, err] = condition(ctx);
    if (err) return err;
    if (done) return {};
    // Skips the pause after the final attempt, so a schedule that runs out ends as soon as its
    // last check does.
    if (attempt == schedule.steps) break;
    // A context that ends during the pause ends the wait with the error Sleep returns.
    if (auto err = base::Sleep(ctx, jittered(delay, schedule.jitter))) return err;
    delay = std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double, std::nano>(delay.count() * schedule.factor));
  }
  return ErrWaitTimeout;
}

base::Error RetryOnConflict(const std::function<base::Error()>& fn) {
  base::Duration delay = conflictBackoff.duration;
  base::Error last;
  for (int attempt = 1; attempt <= conflictBackoff.steps; ++attempt) {
    last = fn();
    // Success, and any error IsConflict rejects, return at once; only conflicts go round again.
    // After the fifth conflict, that conflict itself is returned.
    if (!last || !IsConflict(last)) return last;
    if (attempt == conflictBackoff.steps) break;
    std::this_thread::sleep_for(jittered(delay, conflictBackoff.jitter));
    delay = std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double, std::nano>(delay.count() * conflictBackoff.factor));
  }
  return last;
}

}  // namespace k8s

/*
 * Checks the context-aware back-off, the conflict retry and the parsing of status errors. A fast
 * schedule lets loops that run to the end finish in milliseconds. Conditions and functions count
 * their calls to show how many attempts each path makes. The conflict cases wrap a status error
 * the way an update would, to show that both the retry and base::Is look through the wrapping.
 */
#include "pkg/k8s/wait.h"

#include <gtest/gtest.h>

#include "pkg/base/fmt.h"
#include "pkg/k8s/status_error.h"

namespace k8s {
namespace {

// Starts at 1 ms and doubles over 4 attempts: three pauses of at most 2, 4 and 8 ms with jitter 1,
// under 14 ms in all.
const Backoff fast{std::chrono::milliseconds(1), 2.0, 1.0, 4};

// Pins the shared schedule's values, so any change to them shows up here.
TEST(ExponentialBackoff, SharedScheduleIsTenAttemptsFromTwoSeconds) {
  EXPECT_EQ(backoff.steps, 10);
  EXPECT_EQ(backoff.duration, std::chrono::seconds(2));
  EXPECT_EQ(backoff.factor, 2.0);
  EXPECT_EQ(backoff.jitter, 1.0);
}

TEST(ExponentialBackoff, EndsOnDoneErrorOrAttempts) {
  int calls = 0;
  // Never done and never failing, so all 4 attempts run and the timeout error comes back.
  auto never = [&](const base::Context&) { ++calls; return std::pair{false, base::Error{}}; };
  base::Error err = ExponentialBackoffWithContext(base::Context::Background(), fast, never);
  EXPECT_TRUE(base::Is(err, ErrWaitTimeout));
  EXPECT_EQ(err.Message(), "timed out waiting for the condition");
  EXPECT_EQ(calls, 4);

  calls = 0;
  base::Error boom = base::Error::New("boom");
  // An error from the condition ends the wait after the first call and is returned as is.
  err = ExponentialBackoffWithContext(base::Context::Background(), fast, [&](const base::Context&) {
    ++calls;
    return std::pair{false, boom};
  });
  EXPECT_TRUE(base::Is(err, boom));
  EXPECT_EQ(calls, 1);

  calls = 0;
  // Done on the third call: two pauses, then success with no error.
  err = ExponentialBackoffWithContext(base::Context::Background(), fast, [&](const base::Context&) {
    return std::pair{++calls == 3, base::Error{}};
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 3);
}

TEST(ExponentialBackoff, DoneContextEndsBeforeAttemptAndCutsPauseShort) {
  auto [done, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the call, so the check before the first attempt returns ErrCanceled and the
  // condition never runs.
  cancel();
  int calls = 0;
  base::Error err = ExponentialBackoffWithContext(done, backoff, [&](const base::Context&) {
    ++calls;
    return std::pair{true, base::Error{}};
  });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
  EXPECT_EQ(calls, 0);

  // The first pause of the shared schedule is at least 2 s; the deadline ends it.
  auto [ctx, cancel2] = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  // The first attempt runs. The deadline then cuts the following pause of 2 s or more at about 50
  // ms, so the call ends well under a second.
  err = ExponentialBackoffWithContext(ctx, backoff, [&](const base::Context&) { return std::pair{false, base::Error{}}; });
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  cancel2();
}

// Builds a status error with a JSON Status body carrying the given code and reason, with message
// "m".
base::Error statusErr(int code, const std::string& reason) {
  nlohmann::json s = {{"kind", "Status"}, {"code", code}, {"reason", reason}, {"message", "m"}};
  return NewStatusError(code, s.dump());
}

TEST(RetryOnConflict, RepeatsConflictsUpToFiveAttempts) {
  struct Case {
    const char* name;
    int conflicts;  // conflicts before success
    base::Error conflict;
    int wantCalls;
    bool wantErr;
  } cases[] = {
      {"four conflicts then success", 4, statusErr(409, "Conflict"), 5, false},
      {"five conflicts", 5, statusErr(409, "Conflict"), 5, true},
      {"unknown reason with 409 is a conflict", 4, statusErr(409, "SomethingNew"), 5, false},
      {"AlreadyExists is no conflict", 1, statusErr(409, "AlreadyExists"), 1, true},
      {"other errors end at once", 1, statusErr(500, "InternalError"), 1, true},
  };
  // Four conflicts then success use all 5 attempts; five conflicts exhaust them and return the
  // fifth. The test expects a 409 with an unknown reason to count as a conflict. It expects
  // AlreadyExists and a 500 to end after one call.
  for (const auto& c : cases) {
    int calls = 0;
    base::Error err = RetryOnConflict([&]() -> base::Error {
      ++calls;
      if (calls <= c.conflicts) return base::Errorf("failed to update DaemonSets in namespace %q: %w", "ns", c.conflict);
      return {};
    });
    EXPECT_EQ(calls, c.wantCalls) << c.name;
    EXPECT_EQ(bool(err), c.wantErr) << c.name;
    // When the attempts end in an error, base::Is must still find the original status error
    // through the %w wrapping.
    if (err) {
      EXPECT_TRUE(base::Is(err, c.conflict)) << c.name;
    }
  }
}

TEST(StatusError, ParsesStatusBodiesAndBareCodes) {
  // The message comes from the body's message field, and the reason check looks through %w
  // wrapping.
  base::Error nf = NewStatusError(404, R"({"kind":"Status","code":404,"reason":"NotFound","message":"daemonsets.apps \"x\" not found"})");
  EXPECT_EQ(nf.Message(), "daemonsets.apps \"x\" not found");
  EXPECT_TRUE(HasStatusReason(base::Errorf("wrapped: %w", nf), "NotFound", 404));

  // The test expects a 404 whose body is not a Status, or whose reason is unknown, still to count
  // as NotFound by its code. A different known reason such as Forbidden is expected to override
  // the code.
  base::Error bare = NewStatusError(404, "<html>no</html>");
  EXPECT_TRUE(HasStatusReason(bare, "NotFound", 404));
  base::Error odd = NewStatusError(404, R"({"kind":"Status","code":404,"reason":"Vanished","message":"gone"})");
  EXPECT_TRUE(HasStatusReason(odd, "NotFound", 404));
  base::Error forbidden = NewStatusError(404, R"({"kind":"Status","code":404,"reason":"Forbidden","message":"no"})");
  EXPECT_FALSE(HasStatusReason(forbidden, "NotFound", 404));
  // Formatting with %v keeps only the text, so the test expects the reason no longer to be found.
  EXPECT_FALSE(HasStatusReason(base::Errorf("text only: %v", nf), "NotFound", 404));
}

}  // namespace
}  // namespace k8s

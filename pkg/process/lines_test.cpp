/*
 * Tests the readers through real pipes fed from a second thread, so data arrives in pipe-sized
 * pieces and the writer blocks whenever the reader stops draining. The ReadLines cases check line
 * splitting and carriage-return handling at and one byte over the length bound. The ReadAll cases
 * check whole output, the size limit, and that a context ends a read whose writer never closes its
 * end.
 */
#include "pkg/process/lines.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the callbacks received; errors are kept as their message text, so tests compare wording.
struct Read {
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

// Feeds `input` through a real pipe from another thread, as a child would.
Read readThroughPipe(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Runs beside the reader because several inputs exceed a pipe's buffer; it loops over partial
  // writes, and closing the write end gives the reader its end of stream.
  std::thread writer([&] {
    const char* p = input.data();
    size_t left = input.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  Read r;
  process::ReadLines(
      fds[0], [&](std::string_view l) { r.lines.emplace_back(l); },
      [&](const base::Error& e) { r.errors.push_back(e.Message()); });
  // ReadLines returns only at end of stream, which follows the writer's close, so this join does
  // not wait long.
  writer.join();
  close(fds[0]);
  return r;
}

TEST(ReadLines, SplitsLines) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> want;
  };
  // Exactly kMaxLineLength bytes: the longest line still passed on, with or without a line feed
  // after it.
  const std::string max(process::kMaxLineLength, 'x');
  const Case cases[] = {
      {"carriage return before line feed dropped", "a\r\nb\n", {"a", "b"}},
      {"carriage return elsewhere kept", "a\rb\n", {"a\rb"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"carriage return at the very end dropped", "a\r", {"a"}},
      {"empty lines", "\n\n", {"", ""}},
      {"nothing", "", {}},
      {"longest line with its line feed", max + "\nnext\n", {max, "next"}},
      {"longest line at the end without line feed", max, {max}},
  };
  for (const Case& c : cases) {
    Read r = readThroughPipe(c.input);
    EXPECT_EQ(r.lines, c.want) << c.name;
    EXPECT_TRUE(r.errors.empty()) << c.name;
  }
}

TEST(ReadLines, LineTooLongIsReportedOnceAndTheRestDrained) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> want;
  };
  // One byte beyond the bound, the smallest line refused.
  const std::string over(process::kMaxLineLength + 1, 'x');
  // The tail is far larger than a pipe's buffer: the writer only finishes
  // when the reader keeps draining after giving up on the stream.
  const std::string tail = "after\n" + std::string(4 << 20, 'y') + "\nlast\n";
  // In each case only lines finished before the oversized one come through, here "first"; "after"
  // and "last" are swallowed by draining. The carriage-return case fails because the bound is
  // checked before emit would strip it: kMaxLineLength bytes plus "\r" is one too many.
  const Case cases[] = {
      {"one byte over with line feed", "first\n" + over + "\n" + tail, {"first"}},
      {"one byte over without line feed", over, {}},
      {"carriage return counts toward the bound", std::string(process::kMaxLineLength, 'x') + "\r\n" + tail, {}},
      {"70,000 characters", std::string(70000, 'z') + "\n" + tail, {}},
  };
  for (const Case& c : cases) {
    Read r = readThroughPipe(c.input);
    EXPECT_EQ(r.lines, c.want) << c.name;
    EXPECT_EQ(r.errors, std::vector<std::string>{"line too long"}) << c.name;
  }
}

TEST(ReadAll, ReadsEverything) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input(1 << 20, 'q');
  input += "\r\nend";
  std::thread writer([&] {
    // A single 1 MiB write blocks until the reader has taken most of it, hence the separate
    // thread.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
  });
  auto got = process::ReadAll(fds[0]);
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, input);
}

TEST(ReadAll, LimitOnTheOutput) {
  struct Case {
    std::string name;
    size_t size;
    size_t limit;
    bool wantTooLarge;
  };
  // "nothing" shows that a limit of 0 still accepts empty output; "far over" fails at the first
  // read that would pass 100 bytes.
  const Case cases[] = {
      {"nothing", 0, 0, false},
      {"exactly the limit", 1 << 20, 1 << 20, false},
      {"one byte over", (1 << 20) + 1, 1 << 20, true},
      {"far over, in many reads", 4 << 20, 100, true},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string input(c.size, 'q');
    std::thread writer([&] {
      EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      close(fds[1]);
    });
    auto got = process::ReadAll(fds[0], base::Context::Background(), c.limit);
    // Drained so that the writer can finish.
    (void)process::ReadAll(fds[0]);
    writer.join();
    close(fds[0]);
    if (c.wantTooLarge) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(base::Is(got.error(), process::ErrOutputTooLarge)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, input) << c.name;
    }
  }
}

// The writer never closes its end, as a descendant that left the child's
// process group might not: the context alone ends the reading.
TEST(ReadAll, ContextEndsAReadThatWouldNeverEnd) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    bool deadline;
    base::Error want;
  };
  const Case cases[] = {
      {"cancelled", false, base::ErrCanceled},
      {"deadline", true, base::ErrDeadlineExceeded},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Seven bytes arrive and then nothing, while the write end stays open, so ReadAll never sees
    // an end of stream and keeps polling until the context ends.
    ASSERT_EQ(write(fds[1], "partial", 7), 7);
    auto [ctx, cancel] = c.deadline ? base::Context::WithTimeout(base::Context::Background(), milliseconds(200))
                                    : base::Context::WithCancel(base::Context::Background());
    std::thread canceller;
    if (!c.deadline) {
      // The canceller is copied into the thread's capture, so the thread holds its own copy.
      canceller = std::thread([&, cancel = cancel] {
        std::this_thread::sleep_for(milliseconds(200));
        cancel();
      });
    }
    auto start = std::chrono::steady_clock::now();
    auto got = process::ReadAll(fds[0], ctx, 1 << 20);
    auto took = std::chrono::steady_clock::now() - start;
    if (canceller.joinable()) canceller.join();
    cancel();
    close(fds[0]);
    close(fds[1]);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.name << ": " << got.error().Message();
    // The lower bound shows the read did not end before the context did; the upper bound shows the
    // 50 ms polling noticed the context rather than hanging.
    EXPECT_GE(took, milliseconds(150)) << c.name;
    EXPECT_LT(took, milliseconds(2000)) << c.name;
  }
}

}  // namespace

#include "pkg/process/lines.h"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Read {
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

// Feeds `input` through a real pipe from another thread, as a child would.
Read readThroughPipe(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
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
  const std::string over(process::kMaxLineLength + 1, 'x');
  // The tail is far larger than a pipe's buffer: the writer only finishes
  // when the reader keeps draining after giving up on the stream.
  const std::string tail = "after\n" + std::string(4 << 20, 'y') + "\nlast\n";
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
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
  });
  auto got = process::ReadAll(fds[0]);
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, input);
}

}  // namespace

/*
 * Tests the logger's JSON line output through an in-memory sink: member order with context
 * inherited through With, level filtering, the caller member, replacement of invalid UTF-8, whole
 * lines under concurrent writers, and local RFC 3339 timestamps. The helpers member and stable
 * pull one string member out of a line and swap the time and caller values for fixed text, so
 * whole lines can be compared exactly.
 */
#include "pkg/base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "pkg/base/fmt.h"

namespace {

// Sink that keeps every written line in order; the mutex serializes appends when several threads
// log through one logger.
class MemorySink : public base::LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard l(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// The string value of member `key` in a line.
std::string member(const std::string& line, const std::string& key) {
  // Only string members match, since the pattern ends in a quote; a member such as "count":8 gives
  // "".
  size_t at = line.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  // The value starts after the quote, key, quote, colon and quote, so key.size() + 4: for key
  // "time" found at position 10, the value starts at 18.
  size_t start = at + key.size() + 4;
  return line.substr(start, line.find('"', start) - start);
}

// The line without the variable "time" and "caller" values.
std::string stable(std::string line) {
  for (const auto& [key, stand] : {std::pair{"time", "T"}, std::pair{"caller", "C"}}) {
    std::string v = member(line, key);
    // The value is searched for only from the key's own position on, so the same text earlier in
    // the line, in another member, is left alone.
    line.replace(line.find(v, line.find(std::string("\"") + key + "\":")), v.size(), stand);
  }
  return line;
}

TEST(Logger, MemberOrderContextInheritanceAndTypes) {
  auto sink = std::make_shared<MemorySink>();
  base::Logger root(sink, base::Level::Debug);
  // Each With returns a new logger that carries the parent's members plus one more; an empty value
  // such as "" still shows up in the output.
  base::Logger child = root.With("build-version", "").With("root-command", "quintor");
  base::Logger grandchild = child.With("command", "precheck");

  grandchild.Error("Failed to create root configuration directory", base::Error::New("mkdir /x: permission denied"),
                   {{"config-root", "/x"},
                    {"flags", std::vector<std::string>{"a", "b"}},
                    {"enabled", true},
                    {"count", 8},
                    {"record", base::Json{{"b", 1}, {"a", 2}}}});
  child.Info("Ran root command successfully");

  ASSERT_EQ(sink->lines.size(), 2u);
  // The expected order is level, the inherited members in the order they were added, error, the
  // call's members in the order given, then time, caller and message last; the nested object keeps
  // "b" before "a".
  EXPECT_EQ(stable(sink->lines[0]),
            R"({"level":"error","build-version":"","root-command":"quintor","command":"precheck",)"
            R"("error":"mkdir /x: permission denied","config-root":"/x","flags":["a","b"],"enabled":true,)"
            R"("count":8,"record":{"b":1,"a":2},"time":"T","caller":"C","message":"Failed to create root )"
            R"(configuration directory"})"
            "\n");
  EXPECT_EQ(stable(sink->lines[1]),
            R"({"level":"info","build-version":"","root-command":"quintor","time":"T","caller":"C",)"
            R"("message":"Ran root command successfully"})"
            "\n");
}

TEST(Logger, CallerIsThisFileAndLine) {
  auto sink = std::make_shared<MemorySink>();
  base::Logger log(sink, base::Level::Info);
  // The Info call is on the next line, so the expected caller is this file's path and that line
  // number.
  int line = __LINE__ + 1;
  log.Info("x");
  EXPECT_EQ(member(sink->lines[0], "caller"), "pkg/base/log_test.cpp:" + std::to_string(line));
}

TEST(Logger, MinimumLevelAndEmptyError) {
  auto sink = std::make_shared<MemorySink>();
  base::Logger console(sink, base::Level::Info);
  console.Debug("never shown");
  console.Warn("shown", base::Error());
  ASSERT_EQ(sink->lines.size(), 1u);
  // An empty base::Error adds no error member at all.
  EXPECT_EQ(sink->lines[0].find("\"error\""), std::string::npos);
  EXPECT_NE(sink->lines[0].find("\"level\":\"warn\""), std::string::npos);
  base::Logger empty;
  empty.Error("nowhere");  // an empty logger writes nothing and does not crash
}

TEST(Logger, InvalidUtf8IsReplacedNotThrown) {
  auto sink = std::make_shared<MemorySink>();
  base::Logger log(sink, base::Level::Debug);
  log.Info("bad \xff text", {{"text", "chunk \xc3"}});
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_TRUE(base::Json::accept(sink->lines[0]));
  // The expected bytes are the UTF-8 encoding of U+FFFD, the replacement character.
  EXPECT_NE(sink->lines[0].find("\xef\xbf\xbd"), std::string::npos);
}

TEST(Logger, ConcurrentWritersNeverInterleave) {
  // mkstemp replaces the X's with a unique suffix and opens the file, returning its descriptor.
  char path[] = "/tmp/quintor-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The logger lives in this inner scope, so it is destroyed before the file is opened again for
    // reading.
    base::Logger log(base::FdSink(fd, true), base::Level::Debug);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&, t] {
        // Four threads of 500 lines each make 2000 lines, each over 300 bytes but well under the
        // 4096-byte read buffer, so each fgets reads one whole line.
        for (int i = 0; i < 500; ++i) log.Info("line", {{"text", std::string(300, static_cast<char>('a' + t))}});
      });
    }
    for (auto& t : ts) t.join();
  }
  FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char buf[4096];
  int n = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    // A line parses as JSON only when no other thread's write landed inside it.
    EXPECT_TRUE(base::Json::accept(buf));
    ++n;
  }
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(n, 2000);
}

TEST(RFC3339Local, OffsetOrZ) {
  // TZ is saved here and restored at the end; tzset makes the C library read TZ again after each
  // change.
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(base::RFC3339Local(0), "1970-01-01T00:00:00Z");
  setenv("TZ", "CET-1", 1);
  tzset();
  // 1738339509 is 16:05:09 UTC on 2025-01-31; the POSIX zone "CET-1" is one hour east of UTC,
  // giving 17:05:09+01:00.
  EXPECT_EQ(base::RFC3339Local(1738339509), "2025-01-31T17:05:09+01:00");
  setenv("TZ", "<-0530>5:30", 1);
  tzset();
  // The zone "<-0530>5:30" is five and a half hours west of UTC, so epoch 0 reads 18:30 on the
  // previous day with offset -05:30.
  EXPECT_EQ(base::RFC3339Local(0), "1969-12-31T18:30:00-05:30");
  if (saved.empty()) unsetenv("TZ"); else setenv("TZ", saved.c_str(), 1);
  tzset();
}

}  // namespace

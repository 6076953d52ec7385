/*
 * Table tests that pin the formatter, quoting and duration code to Go's output. They cover verbs
 * with matched, missing and mismatched arguments, and Quote's escapes for quotes, controls,
 * invalid bytes and non-printable code points. Duration parsing is checked for single and compound
 * values with exact error messages, and duration printing across every unit branch.
 */
#include "pkg/base/fmt.h"

#include <gtest/gtest.h>

#include "pkg/base/duration.h"

namespace {

TEST(Sprintf, GoVerbs) {
  using V = std::vector<std::string>;
  EXPECT_EQ(base::Sprintf("%s and %d", "a", 42), "a and 42");
  EXPECT_EQ(base::Sprintf("%t/%t", true, false), "true/false");
  EXPECT_EQ(base::Sprintf("%v", V{"a", "b"}), "[a b]");
  EXPECT_EQ(base::Sprintf("%v", V{}), "[]");
  EXPECT_EQ(base::Sprintf("%q", V{"a", "b"}), "[\"a\" \"b\"]");
  // %% consumes no argument, so no EXTRA marker follows.
  EXPECT_EQ(base::Sprintf("100%%"), "100%");
  EXPECT_EQ(base::Sprintf("%v", base::Duration(std::chrono::minutes(2))), "2m0s");
  EXPECT_EQ(base::Sprintf("%v", base::Error()), "<nil>");
  // The second %s finds no argument left and gets the MISSING marker.
  EXPECT_EQ(base::Sprintf("%s %s", "only"), "only %!s(MISSING)");
  // A string under %d is a wrong verb, shown with its plain value.
  EXPECT_EQ(base::Sprintf("%d", "x"), "%!d(x)");
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  // The input is streamed on failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.want) << c.in;
}

TEST(Duration, ParsesGoSyntax) {
  using namespace std::chrono;
  struct Case {
    std::string in;
    nanoseconds want;
  } cases[] = {
      {"90s", seconds(90)},       {"5m", minutes(5)},         {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},      {"300ms", milliseconds(300)}, {"2m0s", minutes(2)},
      {"0", nanoseconds(0)},      {"-2m", -minutes(2)},       {"1us", microseconds(1)},
      {"1\xc2\xb5s", microseconds(1)}, {".5s", milliseconds(500)}, {"1h2m3s4ms", hours(1) + minutes(2) + seconds(3) + milliseconds(4)},
  };
  for (const auto& c : cases) {
    auto d = base::ParseDuration(c.in);
    // ASSERT stops at the first parse failure and shows its message, since dereferencing a failed
    // result is not allowed.
    ASSERT_TRUE(d) << c.in << ": " << d.error().Message();
    EXPECT_EQ(*d, c.want) << c.in;
  }
}

// Cases cover each error path: empty input, no digits, no unit, an unknown unit, a dot with no
// unit after it, a dot with no digits, and a value beyond the int64 nanosecond range.
TEST(Duration, RejectsWithGoMessages) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"10", "time: missing unit in duration \"10\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"1.", "time: missing unit in duration \"1.\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
  };
  for (const auto& c : cases) {
    auto d = base::ParseDuration(c.in);
    ASSERT_FALSE(d) << c.in;
    // The message text must match Go's wording exactly, quotes included.
    EXPECT_EQ(d.error().Message(), c.want);
  }
}

// Cases cover each unit branch of FormatDuration, a negative value, and a small fraction carried
// past zero minutes under hours.
TEST(Duration, PrintsLikeGo) {
  using namespace std::chrono;
  struct Case {
    nanoseconds in;
    std::string want;
  } cases[] = {
      {nanoseconds(0), "0s"},         {minutes(2), "2m0s"},        {minutes(30), "30m0s"},
      {minutes(90), "1h30m0s"},       {milliseconds(1500), "1.5s"}, {milliseconds(300), "300ms"},
      {microseconds(2), "2\xc2\xb5s"}, {nanoseconds(7), "7ns"},     {-seconds(5), "-5s"},
      {hours(2) + milliseconds(1), "2h0m0.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::FormatDuration(c.in), c.want);
}

}  // namespace

/*
 * Converts between Go's duration text and a signed nanosecond count. ParseDuration strips an
 * optional sign, then reads repeated number-and-unit pairs (an integer part, an optional fraction
 * and a unit looked up in unitOf) and sums them in an unsigned total capped at the int64 maximum.
 * FormatDuration picks the unit by magnitude. It uses fmtFrac to peel the fractional digits off
 * the count in place, then builds hours, minutes and seconds from the whole seconds that remain.
 */
#include "pkg/base/duration.h"

#include <cstdint>
#include <limits>

#include "pkg/base/fmt.h"

namespace base {

namespace {

// Every generic failure quotes the whole original input, sign included, not the remainder still
// being parsed.
Error invalid(std::string_view orig) {
  return Error::New("time: invalid duration " + Quote(orig));
}

// Unit sizes in nanoseconds, as Go accepts them.
std::uint64_t unitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000ULL;
  if (u == "m") return 60ULL * 1000000000ULL;
  if (u == "h") return 3600ULL * 1000000000ULL;
  // Zero marks an unknown unit; the caller turns it into the unknown-unit error.
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero needs no unit; "-0" and "+0" also reach here once the sign is stripped.
  if (s == "0") return Duration(0);
  if (s.empty()) return Fail(invalid(orig));

  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(invalid(orig));
    // Integer part.
    std::uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Overflow is only flagged here, so every digit is still consumed before failing; the bound
      // keeps v*10+9 within the int64 maximum.
      if (v > (limit - 9) / 10) overflow = true;
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      ++i;
    }
    if (overflow) return Fail(invalid(orig));
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction.
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      i = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits that would push frac past the limit are skipped but still consumed, so very long
        // fractions lose precision instead of failing.
        if (frac < limit / 10) {
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // A lone dot has neither part, so ".s" is invalid while ".5s" is accepted.
    if (!pre && !post) return Fail(invalid(orig));
    // Unit.
    i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    // Reached when digits are followed by nothing, as in "10" or "1.".
    if (i == 0) return Fail(Error::New("time: missing unit in duration " + Quote(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = unitOf(u);
    if (unit == 0) {
      return Fail(Error::New("time: unknown unit " + Quote(u) + " in duration " + Quote(orig)));
    }
    // Checked before multiplying so that v*unit cannot wrap around.
    if (v > limit / unit) return Fail(invalid(orig));
    v *= unit;
    if (frac > 0) {
      // The fraction is scaled in double: for "1.5h", frac 5, scale 10 and unit 3600e9 add 1800e9
      // ns to the 3600e9 already in v.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > limit) return Fail(invalid(orig));
    }
    total += v;
    // Keeping total within the int64 maximum makes the final cast exact, so the most negative
    // int64 count is not accepted as text.
    if (total > limit) return Fail(invalid(orig));
  }
  auto n = static_cast<std::int64_t>(total);
  return Duration(neg ? -n : n);
}

namespace {

// Writes v/10^prec with its fraction, trailing zeros dropped (Go's fmtFrac).
std::string fmtFrac(std::uint64_t& v, int prec) {
  // v is divided by 10^prec in place so the caller keeps the integer part; trailing zeros are
  // skipped until the first non-zero digit, so 1500000 with prec 6 yields ".5" and leaves v at 1.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}

}  // namespace

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating n+1 and adding one back avoids overflowing on the int64 minimum, whose magnitude
  // still fits in uint64.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  // Below one second the unit follows the size: 1500 ns takes prec 3, giving "1" with ".5" and the
  // micro unit.
  if (u < 1000000000ULL) {
    int prec = 0;
    std::string unit;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fmtFrac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // From one second up the fraction is always in seconds, and zero minutes appear only when
    // hours follow, e.g. 2h plus 1ms gives "2h0m0.001s".
    std::string frac = fmtFrac(u, 9);
    std::uint64_t secs = u % 60;
    u /= 60;
    out = std::to_string(secs) + frac + "s";
    if (u > 0) {
      std::uint64_t mins = u % 60;
      u /= 60;
      out = std::to_string(mins) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace base

/*
 * Implements the credential cache and an RFC 3339 time parser for credential expiry times.
 * CredentialsCache::Retrieve holds its mutex across the inner fetch, so concurrent callers wait
 * for one retrieval and then reuse its result.
 */
#include "pkg/aws/credentials.h"

#include <algorithm>
#include <ctime>

namespace aws {

const base::Error ErrNoCredentials = base::Error::New(
    "no valid credential sources found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or configure a profile");

WallClock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

CredentialsCache::CredentialsCache(std::shared_ptr<CredentialsProvider> inner, WallClock clock,
                                   std::chrono::seconds refreshWindow)
    : inner_(std::move(inner)), clock_(std::move(clock)), window_(refreshWindow) {}

base::Result<Credentials> CredentialsCache::Retrieve(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  // Reuses the cached value when it has no expiry or when now plus the window is still before
  // expiry. With a 5-minute window and expiry at 12:00, a call at 11:54 reuses it and one at 11:55
  // fetches again. A failed fetch returns the error and keeps the old value.
  if (cached_ && (!cached_->Expires || clock_() + window_ < *cached_->Expires)) return *cached_;
  auto c = inner_->Retrieve(ctx);
  if (!c) return c;
  cached_ = *c;
  return c;
}

std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text) {
  // 2024-01-02T03:04:05Z, with optional fractional seconds and a zone offset.
  std::tm tm{};
  int y, mo, d, h, mi, s;
  char tail[64] = {0};
  std::string str(text);
  // All six numeric fields must parse; whatever follows the seconds (a fraction, Z or an offset)
  // lands in tail, up to 63 characters.
  int n = std::sscanf(str.c_str(), "%d-%d-%dT%d:%d:%d%63s", &y, &mo, &d, &h, &mi, &s, tail);
  if (n < 6) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t t = timegm(&tm);
  std::string rest(tail);
  // Fractional seconds are skipped, not added to the result.
  if (!rest.empty() && rest[0] == '.') {
    size_t k = 1;
    while (k < rest.size() && isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    rest = rest.substr(k);
  }
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    int oh = 0, om = 0;
    // For +02:00 the offset is 7200 seconds, subtracted to reach UTC; -05:30 adds 19800. Z or no
    // suffix leaves t as UTC.
    if (std::sscanf(rest.c_str() + 1, "%d:%d", &oh, &om) >= 1) {
      long off = oh * 3600L + om * 60L;
      t += rest[0] == '+' ? -off : off;
    }
  }
  // The clock counts nanoseconds and ends in 2262; far-future times are clamped.
  constexpr std::time_t kMax = 7258118400;  // 2200-01-01
  return std::chrono::system_clock::from_time_t(std::min(t, kMax));
}

}  // namespace aws

// AWS credentials, the providers that fetch them, and the cache that fetches
// lazily on first use and again shortly before they expire.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace aws {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock SystemClock();

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  // Absent for credentials that do not expire.
  std::optional<std::chrono::system_clock::time_point> Expires;
  // Which provider produced them ("EnvConfigCredentials", "SharedConfigCredentials", ...).
  std::string Source;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual base::Result<Credentials> Retrieve(const base::Context& ctx) = 0;
};

// Fails every retrieval with the given error (a source that was configured
// but cannot work is reported at the first call, not at load time).
class FailingProvider : public CredentialsProvider {
 public:
  explicit FailingProvider(base::Error err) : err_(std::move(err)) {}
  base::Result<Credentials> Retrieve(const base::Context&) override { return base::Fail(err_); }

 private:
  base::Error err_;
};

class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials c) : creds_(std::move(c)) {}
  base::Result<Credentials> Retrieve(const base::Context&) override { return creds_; }

 private:
  Credentials creds_;
};

// Shares one retrieval among concurrent callers and keeps the result until
// `refreshWindow` before its expiry.
class CredentialsCache : public CredentialsProvider {
 public:
  explicit CredentialsCache(std::shared_ptr<CredentialsProvider> inner, WallClock clock = SystemClock(),
                            std::chrono::seconds refreshWindow = std::chrono::minutes(5));
  base::Result<Credentials> Retrieve(const base::Context& ctx) override;

 private:
  std::shared_ptr<CredentialsProvider> inner_;
  WallClock clock_;
  std::chrono::seconds window_;
  std::mutex mu_;
  std::optional<Credentials> cached_;
};

// The error of the chain when no source yields credentials.
extern const base::Error ErrNoCredentials;

// Parses RFC 3339 / ISO 8601 UTC times as the credential sources send them.
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text);

}  // namespace aws

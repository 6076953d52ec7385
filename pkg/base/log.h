// Structured logger: one JSON object per line, members in a fixed order
// ("level", context fields, event fields, "time", "caller", "message").
// Loggers are values; With() makes a child that writes to the same output.
#pragma once

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"

namespace base {

using Json = nlohmann::ordered_json;

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

std::string_view LevelName(Level level);

// One key and value of a log event or of a logger's context.
struct Field {
  std::string key;
  Json value;

  Field(std::string k, Json v) : key(std::move(k)), value(std::move(v)) {}
};

// Builds the "error" member of an event (nothing when the error is empty).
Field ErrField(const Error& err);

// Where a logger's lines go: each line is handed over in one write.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
  // Called before the process ends on a fatal event.
  virtual void Close() {}
};

// A sink over a file descriptor it does or does not own.
std::shared_ptr<LogSink> FdSink(int fd, bool owned);

using Fields = std::vector<Field>;

class Logger {
 public:
  // An empty logger: it writes nothing. Must not be relied on for output.
  Logger() = default;
  Logger(std::shared_ptr<LogSink> sink, Level minLevel) : sink_(std::move(sink)), min_(minLevel) {}

  // A child with one more context field (a later field of the same key is
  // written as well, after the earlier one, as a JSON line may repeat keys).
  Logger With(std::string key, Json value) const;
  Logger With(const Fields& fields) const;

  bool Enabled(Level level) const { return sink_ && level >= min_; }

  void Log(Level level, std::string_view message, const Fields& fields,
           std::source_location loc = std::source_location::current()) const;

  void Debug(std::string_view msg, const Fields& f = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Debug, msg, f, loc);
  }
  void Info(std::string_view msg, const Fields& f = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Info, msg, f, loc);
  }
  void Warn(std::string_view msg, const Fields& f = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Warn, msg, f, loc);
  }
  void Error(std::string_view msg, const Fields& f = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Error, msg, f, loc);
  }
  // With the error as the event's first field.
  void Debug(std::string_view msg, const base::Error& err, const Fields& f = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Debug, msg, withErr(err, f), loc);
  }
  void Info(std::string_view msg, const base::Error& err, const Fields& f = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Info, msg, withErr(err, f), loc);
  }
  void Warn(std::string_view msg, const base::Error& err, const Fields& f = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Warn, msg, withErr(err, f), loc);
  }
  void Error(std::string_view msg, const base::Error& err, const Fields& f = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Error, msg, withErr(err, f), loc);
  }
  // Writes the event, closes the output and ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, const base::Error& err, const Fields& f = {},
                          std::source_location loc = std::source_location::current()) const;

  // The line Log would write, without the trailing line feed; for tests and sinks.
  std::string Format(Level level, std::string_view message, const Fields& fields,
                     std::source_location loc) const;

 private:
  static Fields withErr(const base::Error& err, const Fields& f);

  std::shared_ptr<LogSink> sink_;
  Level min_ = Level::Debug;
  // The context fields, serialised once when added: a field such as the
  // release manifest would otherwise be encoded again for every event.
  std::string context_;
};

// The local time in RFC 3339 form to the second, with the zone offset or Z.
std::string RFC3339Local(std::time_t t);

// Serialises JSON for a log line; invalid UTF-8 is replaced, never thrown on.
std::string DumpJson(const Json& j);

}  // namespace base

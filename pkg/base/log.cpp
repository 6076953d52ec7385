/*
 * Builds JSON log lines by string concatenation. Each Logger keeps its context already serialised,
 * With copies the logger and appends to that text, and Format stitches level, context, event
 * fields, time, caller and message into one object. Log passes the finished line to a sink shared
 * by every copy. The file-descriptor sink writes under a mutex, and for Fatal it is synced and
 * closed before the process exits without running destructors.
 */
#include "pkg/base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

namespace base {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  // Fallback for a value outside the enum.
  return "info";
}

// Only the message is logged; causes and payloads are not walked.
Field ErrField(const Error& err) { return Field("error", err.Message()); }

namespace {

class FdLogSink : public LogSink {
 public:
  FdLogSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdLogSink() override {
    // Only an owned descriptor is closed, so a sink over a descriptor it does not own leaves it
    // open.
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  void Write(std::string_view line) override {
    // One write per line keeps lines of concurrent writers whole; the lock
    // covers the rare short write that needs a second call.
    std::lock_guard lock(mu_);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        // Interrupted writes are retried; any other error drops the rest of the line without
        // reporting it.
        if (errno == EINTR) continue;
        return;
      }
      // A short write resumes from where the previous call stopped.
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  void Close() override {
    std::lock_guard lock(mu_);
    if (owned_ && fd_ >= 0) {
      ::fsync(fd_);
      ::close(fd_);
      // Resetting fd_ keeps the destructor from closing it a second time; later writes fail on the
      // invalid descriptor and are dropped.
      fd_ = -1;
    }
  }

 private:
  std::mutex mu_;
  int fd_;
  bool owned_;
};

}  // namespace

std::shared_ptr<LogSink> FdSink(int fd, bool owned) { return std::make_shared<FdLogSink>(fd, owned); }

std::string RFC3339Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Seconds east of UTC; e.g. -19800 gives "-05:30".
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

// An indent of -1 gives compact single-line output, and ensure_ascii false leaves valid UTF-8
// unescaped.
std::string DumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// Appends ,"key":value (the comma is dropped again for the first member of a line).
void appendMember(std::string& out, std::string_view key, const Json& value) {
  out += ',';
  out += DumpJson(Json(std::string(key)));
  out += ':';
  out += DumpJson(value);
}

}  // namespace

Logger Logger::With(std::string key, Json value) const {
  Logger child = *this;
  // The copy shares the sink pointer, so parent and child write to the same sink; only their
  // context text differs.
  appendMember(child.context_, key, value);
  return child;
}

Logger Logger::With(const Fields& fields) const {
  Logger child = *this;
  for (const Field& f : fields) appendMember(child.context_, f.key, f.value);
  return child;
}

Fields Logger::withErr(const base::Error& err, const Fields& f) {
  Fields out;
  out.reserve(f.size() + 1);
  // An empty error adds no field; otherwise the error leads the event's fields.
  if (err) out.push_back(ErrField(err));
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

std::string Logger::Format(Level level, std::string_view message, const Fields& fields,
                           std::source_location loc) const {
  // Built by hand so that the member order (and any repeated key) is kept exactly.
  std::string out = "{\"level\":\"";
  out += LevelName(level);
  out += '"';
  // The context text already starts with the comma appendMember wrote, which fits because "level"
  // always comes before it.
  out += context_;
  for (const Field& f : fields) appendMember(out, f.key, f.value);
  // The time is taken when the line is formatted, to the second.
  appendMember(out, "time", Json(RFC3339Local(std::time(nullptr))));
  appendMember(out, "caller", Json(std::string(loc.file_name()) + ":" + std::to_string(loc.line())));
  // An empty message leaves out the "message" member entirely.
  if (!message.empty()) appendMember(out, "message", Json(std::string(message)));
  out += '}';
  return out;
}

void Logger::Log(Level level, std::string_view message, const Fields& fields,
                 std::source_location loc) const {
  // Checked before formatting so a disabled level costs no serialisation; a logger without a sink
  // is never enabled.
  if (!Enabled(level)) return;
  sink_->Write(Format(level, message, fields, loc) + "\n");
}

void Logger::Fatal(std::string_view msg, const base::Error& err, const Fields& f,
                   std::source_location loc) const {
  Log(Level::Fatal, msg, withErr(err, f), loc);
  // The sink is closed only after the event is written; a logger without a sink writes nothing and
  // closes nothing.
  if (sink_) sink_->Close();
  // Standard output and all C streams are flushed by hand because _Exit skips destructors and exit
  // handlers.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace base

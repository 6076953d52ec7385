// A logger whose lines the tests can read back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/base/log.h"

namespace k8s::testing {

// Keeps every line written to it, under a mutex, so a test can read back what a logger wrote from
// any thread.
class CapturingSink : public base::LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
  }
  // Returns a copy taken under the lock, so the caller can iterate over it while writers go on.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Joins the lines exactly as written, with no separator added between them.
  std::string All() {
    std::string out;
    for (const auto& l : Lines()) out += l;
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct CapturedLogger {
  // Declared before logger, so it is built first and logger can take it; the logger runs at Debug
  // level.
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
  base::Logger logger{sink, base::Level::Debug};
};

}  // namespace k8s::testing

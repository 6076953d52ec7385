// Shared set-up for the tests against the real terraform: an isolated home
// and CLI configuration, the process-wide client with in-memory loggers,
// local module archives, and capture of the program's printed output.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/log.h"

namespace tftest {

// A log output kept in memory.
class MemorySink : public base::LogSink {
 public:
  void Write(std::string_view line) override;
  std::string Text();
  void Clear();

 private:
  std::mutex mu_;
  std::string text_;
};

struct Env {
  std::string root;                     // scratch directory of this test process
  std::string tfBinPath;                // what InitClient found
  std::shared_ptr<MemorySink> console;  // the client's console logger (info and up)
  std::shared_ptr<MemorySink> file;     // the client's file logger (debug and up)
  std::string initLog;                  // what InitClient logged there
};

// Sets up the environment once per process: HOME, the terraform CLI
// configuration and plugin cache in the scratch directory, version checks
// off, any proxy pointed at a closed loopback port, and InitClient called.
const Env& TheEnv();

// A new empty directory under the scratch directory.
std::string NewDir(const std::string& name);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// Packs `mainTf` as the only file of a module archive "<name>-<version>.tar.gz"
// in `dir`; returns the archive's absolute path.
std::string PackModule(const std::string& dir, const std::string& name, const std::string& version,
                       const std::string& mainTf);

// Sends base::Print and base::PrintErr to files while it lives.
class PrintCapture {
 public:
  PrintCapture();
  ~PrintCapture();
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
  std::string Out() const;
  std::string Err() const;

 private:
  int out_ = -1;
  int err_ = -1;
};

// Number of times `needle` occurs in `haystack`.
size_t Count(std::string_view haystack, std::string_view needle);

}  // namespace tftest

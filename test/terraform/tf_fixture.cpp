/*
 * Builds one scratch environment per test process on first use. It creates a temporary root with
 * its own home, CLI configuration and plugin cache. It sets variables that turn off version
 * checks, send proxies to a closed loopback port and clear terraform CLI overrides, then
 * initializes the shared terraform client with two in-memory log sinks. NewDir, PackModule and
 * PrintCapture all call TheEnv, so whichever runs first triggers that set-up, and an exit handler
 * deletes the root.
 */
#include "test/terraform/tf_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "pkg/base/print.h"
#include "pkg/process/cmd.h"
#include "pkg/terraform/client.h"

namespace tftest {

void MemorySink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  text_ += line;
}

std::string MemorySink::Text() {
  std::lock_guard lock(mu_);
  return text_;
}

void MemorySink::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

namespace {

void mustMkdir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir);
}

// Uses pread from offset zero so reading neither depends on nor moves the descriptor's file
// position, which printing advances. It stops at end of file or on error and returns what it has
// read.
std::string readFd(int fd) {
  std::string out;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

Env* setUp() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quintor-tf-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  auto* env = new Env();
  env->root = tmpl;
  // A captureless lambda cannot hold env, so it reaches the root through TheEnv, whose static is
  // set by the time the process exits. The single quotes keep the path as one shell word.
  std::atexit([] {
    std::string cmd = "rm -rf '" + TheEnv().root + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("cleanup");
  });

  // Nothing of the real home or CLI configuration takes part, and nothing
  // leaves the machine: the modules are local archives, terraform_data is
  // built in, and a stray request would meet a closed loopback port.
  mustMkdir(env->root + "/home");
  mustMkdir(env->root + "/plugin-cache");
  // An empty terraformrc means no CLI configuration settings apply.
  WriteFile(env->root + "/terraformrc", "");
  setenv("HOME", (env->root + "/home").c_str(), 1);
  setenv("TF_CLI_CONFIG_FILE", (env->root + "/terraformrc").c_str(), 1);
  setenv("TF_PLUGIN_CACHE_DIR", (env->root + "/plugin-cache").c_str(), 1);
  setenv("CHECKPOINT_DISABLE", "1", 1);
  for (const char* proxy : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    setenv(proxy, "http://127.0.0.1:9", 1);
  }
  // These would inject extra CLI arguments, move the data directory, pick a workspace, or change
  // logging and prompting.
  for (const char* v : {"NO_PROXY", "no_proxy", "TF_CLI_ARGS", "TF_CLI_ARGS_init", "TF_CLI_ARGS_plan",
                        "TF_CLI_ARGS_apply", "TF_CLI_ARGS_output", "TF_CLI_ARGS_destroy", "TF_DATA_DIR",
                        "TF_WORKSPACE", "TF_LOG", "TF_LOG_PATH", "TF_INPUT"}) {
    unsetenv(v);
  }

  env->console = std::make_shared<MemorySink>();
  env->file = std::make_shared<MemorySink>();
  base::Error err = terraform::InitClient(base::Logger(env->console, base::Level::Info),
                                          base::Logger(env->file, base::Level::Debug));
  if (err) throw std::runtime_error("InitClient: " + err.Message());
  env->tfBinPath = terraform::GetClient()->tfBinPath;
  // Snapshots the debug log right after InitClient, before tests add lines or clear the sink.
  env->initLog = env->file->Text();
  return env;
}

}  // namespace

const Env& TheEnv() {
  // The function-local static runs setUp once, and a throwing setUp is retried on the next call.
  // The Env is never freed, so the exit handler can still read root.
  static Env* env = setUp();
  return *env;
}

std::string NewDir(const std::string& name) {
  static int n = 0;
  // The counter keeps names distinct, for example NewDir("ws") twice gives ws-1 then ws-2. mkdir
  // throws if the directory exists.
  std::string dir = TheEnv().root + "/" + name + "-" + std::to_string(++n);
  mustMkdir(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
  // The stream state covers both a failed open and a failed write.
  if (!f) throw std::runtime_error("write " + path);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string PackModule(const std::string& dir, const std::string& name, const std::string& version,
                       const std::string& mainTf) {
  std::string src = NewDir("src-" + name);
  WriteFile(src + "/main.tf", mainTf);
  std::string archive = dir + "/" + name + "-" + version + ".tar.gz";
  // With -C into a fresh source directory, the archive holds main.tf as its only, unprefixed
  // entry.
  process::Cmd tar(base::Context::Background(), "/bin/tar", {"-C", src, "-czf", archive, "main.tf"});
  process::Captured run = tar.CombinedOutput();
  if (run.err) throw std::runtime_error("tar: " + run.err.Message() + ": " + run.output);
  return archive;
}

PrintCapture::PrintCapture() {
  static int n = 0;
  std::string base = TheEnv().root + "/print-" + std::to_string(++n);
  // O_TRUNC starts each capture empty, and O_CLOEXEC keeps these descriptors out of child
  // processes such as terraform.
  out_ = ::open((base + ".out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  err_ = ::open((base + ".err").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_ < 0 || err_ < 0) throw std::runtime_error("open " + base);
  base::RedirectPrint(out_, err_);
}

PrintCapture::~PrintCapture() {
  // Printing goes back to descriptors 1 and 2 before the files close, so it never targets a closed
  // descriptor.
  base::RedirectPrint(1, 2);
  ::close(out_);
  ::close(err_);
}

std::string PrintCapture::Out() const { return readFd(out_); }
std::string PrintCapture::Err() const { return readFd(err_); }

size_t Count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  // Resuming at at + 1 counts overlapping matches, so "aa" occurs twice in "aaa". An empty needle
  // counts haystack.size() + 1.
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace tftest

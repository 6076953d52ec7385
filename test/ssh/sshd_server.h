// A real OpenSSH server on 127.0.0.1 for the tests, started and stopped
// through test/peers/sshd/sshd-peer, with helpers for keys and temp dirs.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sshtest {

// Runs a shell command and returns its standard output; throws when it fails.
inline std::string Sh(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command + "\n" + out);
  return out;
}

// Single-quotes a text for the shell.
inline std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string CurrentUser() {
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) throw std::runtime_error("no user name for the current uid");
  return pw->pw_name;
}

// A fresh directory under the system's temp dir, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quintor-ssh-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One sshd with its state in `dir`; public keys in dir/authorized_keys may log in.
class Sshd {
 public:
  explicit Sshd(std::string dir) : dir_(std::move(dir)) {}
  ~Sshd() {
    try {
      Stop();
    } catch (...) {
    }
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  static std::string Launcher() { return std::string(QUINTOR_SOURCE_DIR) + "/test/peers/sshd/sshd-peer"; }

  // Starts the server; `args` go to the launcher (--port, --new-host-key, ...).
  void Start(const std::string& args = "") {
    std::string out = Sh("bash " + Q(Launcher()) + " start " + Q(dir_) + " " + args);
    port_ = std::stoi(out);
  }
  void Stop() { Sh("bash " + Q(Launcher()) + " stop " + Q(dir_)); }
  // The same port again with a host key of `keyType` made anew.
  void RestartWithNewHostKey(const std::string& keyType) {
    Stop();
    Start("--port " + std::to_string(port_) + " --new-host-key --host-key-type " + keyType);
  }

  void Authorize(const std::string& publicKeyFile) {
    std::ofstream(dir_ + "/authorized_keys", std::ios::app) << ReadFile(publicKeyFile);
  }
  // The server's host public key, "type base64 comment".
  std::string HostPublicKey() const { return ReadFile(dir_ + "/host_key.pub"); }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int port_ = 0;
};

}  // namespace sshtest

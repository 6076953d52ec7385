// The ssh package against a real OpenSSH server on loopback.
#include "pkg/ssh/client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "test/ssh/sshd_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using sshtest::Q;
using sshtest::ReadFile;
using sshtest::Sh;

class CaptureSink : public base::LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<base::Json> Events() {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& l : lines_) out.push_back(base::Json::parse(l));
    return out;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(e["message"]);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string ErrText(const base::Error& err) { return err.Message(); }

// Open file descriptors of this process: a connection that is given up
// must not leave its socket behind.
size_t OpenFds() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// OpenFds() once it is back to `want`, or after a second. A context that
// ends by its deadline runs its callbacks on the timer's thread, which may
// still hold the wake-up pipe for a moment after the wait returned.
size_t SettledOpenFds(size_t want) {
  auto until = std::chrono::steady_clock::now() + 1s;
  size_t n = OpenFds();
  while (n != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    n = OpenFds();
  }
  return n;
}

std::string ReadAll(std::istream& in) {
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

// Client keys, made once for the whole suite. The encrypted ones carry a pass
// phrase and are authorized too, so that only the pass phrase stands in the way.
struct Keys {
  std::map<std::string, std::string> good;       // name -> private key file
  std::map<std::string, std::string> encrypted;  // name -> private key file
  std::string unauthorized;
};

class SshClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<sshtest::TempDir>();
    // The known-hosts file lives under $HOME; the operator's own stays untouched.
    const char* oldHome = std::getenv("HOME");
    oldHome_ = oldHome ? std::make_unique<std::string>(oldHome) : nullptr;
    home_ = *tmp_ / "home";
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);

    std::string kd = *tmp_ / "keys";
    std::filesystem::create_directories(kd);
    auto keygen = [&](const std::string& name, const std::string& args, const std::string& pass) {
      std::string path = kd + "/" + name;
      Sh("ssh-keygen -q " + args + " -N " + Q(pass) + " -C " + name + " -f " + Q(path) + " </dev/null");
      return path;
    };
    // The same key rewritten in another format or with a pass phrase; one
    // RSA key serves for all RSA cases, as making one takes a while.
    auto rewrite = [&](const std::string& from, const std::string& name, const std::string& format,
                       const std::string& pass) {
      std::string path = kd + "/" + name;
      std::filesystem::copy_file(from, path);
      std::filesystem::copy_file(from + ".pub", path + ".pub");
      Sh("ssh-keygen -q -p -P '' -N " + Q(pass) + " -m " + format + " -f " + Q(path) + " </dev/null");
      return path;
    };
    std::string rsa = keygen("openssh-rsa", "-t rsa -b 2048", "");
    keys_.good["openssh-rsa"] = rsa;
    keys_.good["pem-rsa"] = rewrite(rsa, "pem-rsa", "PEM", "");
    keys_.good["pkcs8-rsa"] = rewrite(rsa, "pkcs8-rsa", "PKCS8", "");
    keys_.good["openssh-ecdsa"] = keygen("openssh-ecdsa", "-t ecdsa -b 256", "");
    keys_.good["pem-ecdsa"] = keygen("pem-ecdsa", "-t ecdsa -b 384 -m PEM", "");
    keys_.good["openssh-ed25519"] = keygen("openssh-ed25519", "-t ed25519", "");
    keys_.encrypted["openssh-ed25519"] = keygen("enc-openssh-ed25519", "-t ed25519", "secret");
    keys_.encrypted["pem-rsa"] = rewrite(rsa, "enc-pem-rsa", "PEM", "secret");
    keys_.encrypted["pkcs8-ecdsa"] = keygen("enc-pkcs8-ecdsa", "-t ecdsa -m PKCS8", "secret");
    keys_.unauthorized = keygen("unauthorized", "-t ed25519", "");

    sshd_ = std::make_unique<sshtest::Sshd>(*tmp_ / "sshd");
    sshd_->Start();
    for (const auto& [name, file] : keys_.good) sshd_->Authorize(file + ".pub");
    for (const auto& [name, file] : keys_.encrypted) sshd_->Authorize(file + ".pub");
  }

  static void TearDownTestSuite() {
    ssh::Close();
    sshd_.reset();
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    tmp_.reset();
  }

  void SetUp() override {
    sink_ = std::make_shared<CaptureSink>();
    logger_ = base::Logger(sink_, base::Level::Debug);
  }

  static std::string KnownHosts() { return home_ + "/.zemra/known_hosts"; }
  static std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

  base::Error Init(const std::string& keyFile, int port, const base::Context& ctx = base::Context::Background()) {
    return ssh::InitClient(ctx, user_, keyFile, "127.0.0.1", port, logger_);
  }
  base::Error InitGood() { return Init(keys_.good.at("openssh-ed25519"), sshd_->port()); }

  static inline std::unique_ptr<sshtest::TempDir> tmp_;
  static inline std::unique_ptr<std::string> oldHome_;
  static inline std::string home_;
  static inline Keys keys_;
  static inline std::unique_ptr<sshtest::Sshd> sshd_;
  static inline const std::string user_ = sshtest::CurrentUser();

  std::shared_ptr<CaptureSink> sink_;
  base::Logger logger_;
};

TEST_F(SshClientTest, LogsInWithEveryUnencryptedKeyFormat) {
  ASSERT_FALSE(InitGood());  // the slot holds a connection before the loop as after it
  ssh::Close();
  size_t fds = OpenFds();
  for (const auto& [name, file] : keys_.good) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(Init(file, sshd_->port())) << name;
    auto out = ssh::Output(base::Context::Background(), "echo logged-in");
    ASSERT_TRUE(out) << ErrText(out.error());
    EXPECT_EQ(ReadAll(*out), "logged-in\n");
    EXPECT_FALSE(ssh::Close());
  }
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(SshClientTest, InitClientLogsItsStepsWithTheConnectionFields) {
  std::string key = keys_.good.at("openssh-ed25519");
  ASSERT_FALSE(Init(key, sshd_->port()));
  auto events = sink_->Events();
  std::vector<std::string> messages = sink_->Messages();
  EXPECT_EQ(messages, (std::vector<std::string>{"Initializing SSH client", "Reading private key file successful",
                                                "Parsing private key file successful",
                                                "Dailing to address successful"}));
  for (const auto& e : events) {
    EXPECT_EQ(e["level"], "info");
    EXPECT_EQ(e["username"], user_);
    EXPECT_EQ(e["private-key-file"], key);
    EXPECT_EQ(e["host"], "127.0.0.1");
    EXPECT_EQ(e["port"], sshd_->port());
  }
  // The key's content never reaches the log.
  for (const auto& e : events) EXPECT_THAT(e.dump(), ::testing::Not(HasSubstr("PRIVATE KEY")));
  ssh::Close();
}

TEST_F(SshClientTest, MissingKeyFileFailsBeforeAnyConnection) {
  std::string missing = *tmp_ / "keys/does-not-exist";
  // A port nobody listens on: a connection attempt would change the error.
  base::Error err = Init(missing, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(ErrText(err), "failed to read private key file \"" + missing + "\": open " + missing +
                              ": no such file or directory");
  EXPECT_EQ(sink_->Messages(), (std::vector<std::string>{"Initializing SSH client", "Failed to read private key file"}));
  EXPECT_EQ(sink_->Events().back()["level"], "error");
}

TEST_F(SshClientTest, EncryptedOrInvalidKeyFailsToParseWithoutPrompting) {
  struct Case {
    std::string name;
    std::string file;
    std::string cause;
  };
  std::vector<Case> cases;
  for (const auto& [name, file] : keys_.encrypted) {
    cases.push_back({name, file, "the private key is protected by a pass phrase, which is not supported"});
  }
  cases.push_back({"public key file", keys_.good.at("openssh-ed25519") + ".pub", "no private key in a supported format found"});
  std::string junk = *tmp_ / "keys/junk";
  std::ofstream(junk) << "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----\n";
  cases.push_back({"garbled key", junk, "no private key in a supported format found"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    auto start = std::chrono::steady_clock::now();
    base::Error err = Init(c.file, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(err);
    EXPECT_EQ(ErrText(err), "failed to parse private key file \"" + c.file + "\": " + c.cause);
    EXPECT_EQ(sink_->Messages(),
              (std::vector<std::string>{"Initializing SSH client", "Reading private key file successful",
                                        "Failed to parse private key file"}));
  }
}

TEST_F(SshClientTest, UnauthorizedKeyFailsToDial) {
  size_t fds = OpenFds();
  base::Error err = Init(keys_.unauthorized, sshd_->port());
  ASSERT_TRUE(err);
  EXPECT_EQ(OpenFds(), fds);
  EXPECT_EQ(ErrText(err), "failed to dail to \"" + Address(sshd_->port()) +
                              "\": the server refused the public key of user \"" + user_ + "\"");
  auto events = sink_->Events();
  EXPECT_EQ(events.back()["message"], "Failed to dail to address");
  EXPECT_EQ(events.back()["address"], Address(sshd_->port()));
}

TEST_F(SshClientTest, ConnectionRefusedFailsToDial) {
  // Bind a port and close it again: nothing listens there now.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int port = ntohs(sa.sin_port);
  ::close(fd);

  base::Error err = Init(keys_.good.at("openssh-ed25519"), port);
  ASSERT_TRUE(err);
  EXPECT_THAT(ErrText(err), StartsWith("failed to dail to \"" + Address(port) + "\": "));
  EXPECT_THAT(ErrText(err), HasSubstr("onnection refused"));
}

TEST_F(SshClientTest, ContextEndsAHangingHandshake) {
  // A listener that completes TCP connections but never says a word.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  socklen_t len = sizeof sa;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  int port = ntohs(sa.sin_port);

  struct Case {
    std::string name;
    bool cancel;
    base::Error want;
  };
  size_t fds = OpenFds();
  for (const Case& c : {Case{"cancelled", true, base::ErrCanceled}, Case{"deadline", false, base::ErrDeadlineExceeded}}) {
    SCOPED_TRACE(c.name);
    // Taken first: the 200 ms run from here, so the wait cannot look shorter.
    auto start = std::chrono::steady_clock::now();
    auto [ctx, cancel] = c.cancel ? base::Context::WithCancel(base::Context::Background())
                                  : base::Context::WithTimeout(base::Context::Background(), 200ms);
    std::thread canceller;
    if (c.cancel) canceller = std::thread([cancel = cancel] { std::this_thread::sleep_for(200ms); cancel(); });
    base::Error err = Init(keys_.good.at("openssh-ed25519"), port, ctx);
    auto took = std::chrono::steady_clock::now() - start;
    if (canceller.joinable()) canceller.join();
    cancel();
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, c.want)) << ErrText(err);
    EXPECT_EQ(ErrText(err), "failed to dail to \"" + Address(port) + "\": " + c.want.Message());
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(SettledOpenFds(fds), fds);
  }
  ::close(lfd);
}

TEST_F(SshClientTest, OutputReturnsStandardOutputByteForByte) {
  ASSERT_FALSE(InitGood());
  std::string lines;
  for (int i = 1; i <= 200000; ++i) lines += std::to_string(i) + "\n";
  struct Case {
    std::string command;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"printf 'out1\\n'; printf 'err1\\n' >&2; printf 'out2'", "out1\nout2"},
      {"printf '\\000\\001\\377\\r\\n'", std::string("\0\1\377\r\n", 5)},
      {"true", ""},
      // Standard input is at its end, not an open pipe that would hang.
      {"cat; echo done", "done\n"},
      {"if [ -t 0 ] || [ -t 1 ]; then echo terminal; else echo none; fi", "none\n"},
      // More than the flow-control windows hold, with standard error interleaved.
      {"seq 1 200000; seq 1 100000 >&2", lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = ssh::Output(base::Context::Background(), c.command);
    ASSERT_TRUE(out) << ErrText(out.error());
    std::string got = ReadAll(*out);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want);
  }
  sink_->Clear();
  ASSERT_TRUE(ssh::Output(base::Context::Background(), "echo hi"));
  auto events = sink_->Events();
  EXPECT_EQ(sink_->Messages(), (std::vector<std::string>{"Running command over SSH", "Start new SSH session successfully",
                                                         "Successfully ran command over SSH and read its output"}));
  for (const auto& e : events) EXPECT_EQ(e["command"], "echo hi");
  ssh::Close();
}

TEST_F(SshClientTest, FailedCommandIsAnErrorWithoutOutput) {
  ASSERT_FALSE(InitGood());
  struct Case {
    std::string command;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"exit 1", "the command exited with status 1"},
      {"echo partial; exit 3", "the command exited with status 3"},
      {"echo partial; kill -TERM $$", "the command was ended by signal TERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    sink_->Clear();
    auto out = ssh::Output(base::Context::Background(), c.command);
    ASSERT_FALSE(out);
    EXPECT_EQ(ErrText(out.error()), "failed to run command \"" + c.command + "\" over SSH and read its output: " + c.cause);
    auto events = sink_->Events();
    EXPECT_EQ(events.back()["message"], "Failed to run command over SSH and read its output");
    EXPECT_EQ(events.back()["level"], "error");
    EXPECT_EQ(events.back()["command"], c.command);
  }
  // The connection serves the next command.
  auto out = ssh::Output(base::Context::Background(), "echo still-here");
  ASSERT_TRUE(out) << ErrText(out.error());
  EXPECT_EQ(ReadAll(*out), "still-here\n");
  ssh::Close();
}

TEST_F(SshClientTest, CancelledContextEndsARunningCommand) {
  ASSERT_FALSE(InitGood());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto out = ssh::Output(ctx, "sleep 30");
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled));
  EXPECT_EQ(ErrText(out.error()), "failed to run command \"sleep 30\" over SSH and read its output: context canceled");
  EXPECT_LT(took, 5s);

  // The connection is still good for a command under a live context.
  auto next = ssh::Output(base::Context::Background(), "echo after");
  ASSERT_TRUE(next) << ErrText(next.error());
  EXPECT_EQ(ReadAll(*next), "after\n");

  // An already-ended context runs nothing.
  auto never = ssh::Output(ctx, "echo never");
  ASSERT_FALSE(never);
  EXPECT_TRUE(base::Is(never.error(), base::ErrCanceled));
  ssh::Close();
}

TEST_F(SshClientTest, BrokenConnectionFailsTheCommandAndTheNextSession) {
  ASSERT_FALSE(InitGood());
  // The shell's parent is the server process of this connection.
  auto out = ssh::Output(base::Context::Background(), "kill -KILL $PPID; sleep 5");
  ASSERT_FALSE(out);
  EXPECT_THAT(ErrText(out.error()), StartsWith("failed to run command \"kill -KILL $PPID; sleep 5\" over SSH and read its output: "));
  auto next = ssh::Output(base::Context::Background(), "echo x");
  ASSERT_FALSE(next);
  EXPECT_THAT(ErrText(next.error()), StartsWith("failed to start a new SSH session: "));
}

TEST_F(SshClientTest, CloseClosesTheConnectionOnce) {
  ASSERT_FALSE(InitGood());
  sink_->Clear();
  EXPECT_FALSE(ssh::Close());
  EXPECT_EQ(sink_->Messages(), (std::vector<std::string>{"Closing SSH connection", "Successfully closed SSH client"}));
  base::Error again = ssh::Close();
  ASSERT_TRUE(again);
  EXPECT_EQ(ErrText(again), "failed to close SSH client: the SSH connection is not open");
  auto out = ssh::Output(base::Context::Background(), "echo x");
  ASSERT_FALSE(out);
  EXPECT_EQ(ErrText(out.error()), "failed to start a new SSH session: the SSH connection is not open");
}

// Host-key pinning, each case with a server of its own so that its key can change.
TEST_F(SshClientTest, FirstConnectionRecordsTheHostKeyOnce) {
  sshtest::TempDir dir;
  sshtest::Sshd server(dir / "sshd");
  server.Start();
  server.Authorize(keys_.good.at("openssh-ed25519") + ".pub");

  std::string before = ReadFile(KnownHosts());
  ASSERT_FALSE(Init(keys_.good.at("openssh-ed25519"), server.port()));
  ssh::Close();
  std::string after = ReadFile(KnownHosts());
  ASSERT_EQ(after.substr(0, before.size()), before);
  std::string added = after.substr(before.size());
  // "[127.0.0.1]:port type base64": the type and key of the server's host key.
  std::istringstream hostKey(server.HostPublicKey());
  std::string type, blob;
  hostKey >> type >> blob;
  EXPECT_EQ(added, "[127.0.0.1]:" + std::to_string(server.port()) + " " + type + " " + blob + "\n");

  ASSERT_FALSE(Init(keys_.good.at("openssh-ed25519"), server.port()));
  ssh::Close();
  EXPECT_EQ(ReadFile(KnownHosts()), after);
}

TEST_F(SshClientTest, ChangedHostKeyIsRefusedAndNotRecorded) {
  for (const std::string keyType : {"ed25519", "rsa"}) {
    SCOPED_TRACE("new host key type " + keyType);
    sshtest::TempDir dir;
    sshtest::Sshd server(dir / "sshd");
    server.Start();
    server.Authorize(keys_.good.at("openssh-ed25519") + ".pub");
    ASSERT_FALSE(Init(keys_.good.at("openssh-ed25519"), server.port()));
    std::string recorded = ReadFile(KnownHosts());

    // The connection made before lives on in its own server process.
    server.RestartWithNewHostKey(keyType);
    sink_->Clear();
    size_t fds = OpenFds();
    base::Error err = Init(keys_.good.at("openssh-ed25519"), server.port());
    EXPECT_EQ(OpenFds(), fds);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, ssh::ErrHostKeyMismatch));
    std::string address = Address(server.port());
    EXPECT_THAT(ErrText(err), StartsWith("failed to dail to \"" + address + "\": host key mismatch: the key that \"" +
                                         address + "\" offers ("));
    EXPECT_THAT(ErrText(err), HasSubstr("differs from the one recorded in \"" + KnownHosts() + "\""));
    EXPECT_EQ(ReadFile(KnownHosts()), recorded);
    EXPECT_EQ(sink_->Messages().back(), "Failed to dail to address");

    // A failed InitClient keeps the client it had.
    auto out = ssh::Output(base::Context::Background(), "echo old-connection");
    ASSERT_TRUE(out) << ErrText(out.error());
    EXPECT_EQ(ReadAll(*out), "old-connection\n");
    ssh::Close();

    // The operator clears the recorded key, and the new one is taken.
    Sh("ssh-keygen -q -R " + Q("[127.0.0.1]:" + std::to_string(server.port())) + " -f " + Q(KnownHosts()));
    ASSERT_FALSE(Init(keys_.good.at("openssh-ed25519"), server.port()));
    ssh::Close();
  }
}

}  // namespace

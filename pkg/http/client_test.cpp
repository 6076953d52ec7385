#include "pkg/http/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/base/fmt.h"
#include "pkg/http/libcurl.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command for the fixture's certificates; its arguments are our own temp paths.
void Run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

// A CA, a server certificate for localhost and 127.0.0.1 signed by it, a
// client certificate signed by it, and an unrelated second CA.
void MakeCertificates(const fs::path& dir) {
  const std::string d = dir.string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const char* ca : {"ca", "other-ca"}) {
    Run(base::Sprintf(
        "openssl req -x509 %s -keyout %s/%s.key -out %s/%s.pem -days 2 -subj /CN=quintor-test-%s "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
        ec, d, ca, d, ca, ca));
  }
  std::ofstream(dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                       "extendedKeyUsage=serverAuth\n";
  std::ofstream(dir / "client.ext") << "extendedKeyUsage=clientAuth\n";
  for (const char* leaf : {"server", "client"}) {
    Run(base::Sprintf("openssl req %s -keyout %s/%s.key -out %s/%s.csr -subj /CN=quintor-test-%s", ec, d,
                      leaf, d, leaf, leaf));
    Run(base::Sprintf(
        "openssl x509 -req -in %s/%s.csr -CA %s/ca.pem -CAkey %s/ca.key -CAcreateserial -days 2 "
        "-extfile %s/%s.ext -out %s/%s.pem",
        d, leaf, d, d, d, leaf, d, leaf));
  }
}

// The test peer (test/peers/httpd/httpd.py) with its three listeners.
class Peer {
 public:
  void Start(const fs::path& certs) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string script = std::string(QUINTOR_SOURCE_DIR) + "/test/peers/httpd/httpd.py";
    const std::string cert = (certs / "server.pem").string();
    const std::string key = (certs / "server.key").string();
    const std::string clientCA = (certs / "ca.pem").string();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The peer goes with the test binary, even when it crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--client-ca",
               clientCA.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Ready once it prints its ports.
    std::string line;
    auto until = steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ASSERT_NE(line.find('\n'), std::string::npos) << "test peer did not start: " << line;
    json ports = json::parse(line);
    http_ = ports["http"];
    https_ = ports["https"];
    mtls_ = ports["mtls"];
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  std::string HTTP(const std::string& path) const { return base::Sprintf("http://127.0.0.1:%d%s", http_, path); }
  std::string HTTPS(const std::string& path) const { return base::Sprintf("https://127.0.0.1:%d%s", https_, path); }
  std::string MTLS(const std::string& path) const { return base::Sprintf("https://127.0.0.1:%d%s", mtls_, path); }
  int httpPort() const { return http_; }

 private:
  pid_t pid_ = 0;
  int http_ = 0, https_ = 0, mtls_ = 0;
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quintor-http-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    MakeCertificates(dir_);
    peer_.Start(dir_);
  }
  static void TearDownTestSuite() {
    peer_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Cert(const std::string& name) { return ReadFile(dir_ / name); }

  static ClientOptions Trusting() {
    ClientOptions o;
    o.tls.caBundlePem = Cert("ca.pem");
    return o;
  }

  static json Echo(const Response& r) { return json::parse(r.body); }

  static std::string EchoHeader(const json& echo, const std::string& name) {
    for (const auto& h : echo["headers"]) {
      if (h[0] == name) return h[1];
    }
    return "<absent>";
  }

  static inline fs::path dir_;
  static inline Peer peer_;
};

TEST_F(ClientTest, SendsMethodBodyAndHeaders) {
  Client client;
  auto ctx = base::Context::Background();

  auto post = client.Do(ctx, {"POST", peer_.HTTP("/echo?x=1"), {{"X-Amz-Target", "a.b"}, {"X-Empty", ""}}, "hello"});
  ASSERT_TRUE(post) << post.error().Message();
  EXPECT_EQ(post->status, 200);
  json echo = Echo(*post);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["path"], "/echo?x=1");
  EXPECT_EQ(echo["body"], "hello");
  EXPECT_EQ(EchoHeader(echo, "X-Amz-Target"), "a.b");
  EXPECT_EQ(EchoHeader(echo, "X-Empty"), "");
  EXPECT_EQ(EchoHeader(echo, "Content-Length"), "5");
  // libcurl's defaults that a signed request must not carry.
  EXPECT_EQ(EchoHeader(echo, "Content-Type"), "<absent>");
  EXPECT_EQ(EchoHeader(echo, "Expect"), "<absent>");

  struct Case {
    std::string method, body, contentLength;
  };
  for (const Case& c : std::vector<Case>{{"GET", "", "<absent>"},
                                         {"PUT", "", "0"},
                                         {"PATCH", "{}", "2"},
                                         {"DELETE", "", "<absent>"},
                                         {"POST", std::string(70000, 'x'), "70000"}}) {
    auto r = client.Do(ctx, {c.method, peer_.HTTP("/echo"), {}, c.body});
    ASSERT_TRUE(r) << c.method << ": " << r.error().Message();
    json e = Echo(*r);
    EXPECT_EQ(e["method"], c.method);
    EXPECT_EQ(e["body"], c.body) << c.method;
    EXPECT_EQ(EchoHeader(e, "Content-Length"), c.contentLength) << c.method;
  }

  auto head = client.Do(ctx, {"HEAD", peer_.HTTP("/echo"), {}, ""});
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
}

TEST_F(ClientTest, StatusCodesAndRedirectsAreResponses) {
  Client client;
  auto ctx = base::Context::Background();
  for (int status : {201, 204, 400, 403, 404, 409, 500, 503}) {
    auto r = client.Do(ctx, {"GET", peer_.HTTP(base::Sprintf("/echo?status=%d", status)), {}, ""});
    ASSERT_TRUE(r) << status << ": " << r.error().Message();
    EXPECT_EQ(r->status, status);
  }
  auto r = client.Do(ctx, {"GET", peer_.HTTP("/redirect"), {}, ""});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->Header("location"), "/echo");
}

TEST_F(ClientTest, ResponseHeadersKeepOrderAndDuplicates) {
  Client client;
  auto r = client.Do(base::Context::Background(), {"GET", peer_.HTTP("/headers"), {}, ""});
  ASSERT_TRUE(r) << r.error().Message();
  Headers mine;
  for (const auto& h : r->headers) {
    if (h.first.starts_with("X-") || h.first == "Set-Cookie") mine.push_back(h);
  }
  EXPECT_EQ(mine, (Headers{{"X-Second", "2"}, {"X-First", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
  EXPECT_EQ(r->Header("set-cookie"), "a=1");
  EXPECT_EQ(r->Header("CONTENT-LENGTH"), "0");
  EXPECT_EQ(r->Header("X-Missing"), "");
}

TEST_F(ClientTest, ReusesOneConnectionForSequentialRequests) {
  Client client(Trusting());
  auto ctx = base::Context::Background();
  for (const std::string& url : {peer_.HTTP("/echo"), peer_.HTTPS("/echo")}) {
    std::set<int> ports;
    for (int i = 0; i < 4; ++i) {
      auto r = client.Do(ctx, {i % 2 ? "POST" : "GET", url, {}, i % 2 ? "body" : ""});
      ASSERT_TRUE(r) << url << ": " << r.error().Message();
      ports.insert(Echo(*r)["client_port"].get<int>());
    }
    EXPECT_EQ(ports.size(), 1u) << url;
  }
}

TEST_F(ClientTest, TrustsOnlyTheGivenBundle) {
  struct Case {
    std::string name;
    std::optional<std::string> bundle;
    bool insecure;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"system roots only", std::nullopt, false, false},
           {"the server's CA", Cert("ca.pem"), false, true},
           {"an unrelated CA", Cert("other-ca.pem"), false, false},
           {"insecure skip verify", std::nullopt, true, true},
       }) {
    ClientOptions o;
    o.tls.caBundlePem = c.bundle;
    o.tls.insecureSkipVerify = c.insecure;
    Client client(o);
    auto r = client.Do(base::Context::Background(), {"GET", peer_.HTTPS("/echo"), {}, ""});
    EXPECT_EQ(bool(r), c.ok) << c.name << ": " << (r ? "accepted" : r.error().Message());
    if (!r) {
      EXPECT_TRUE(r.error().Message().starts_with(base::Sprintf("Get %q: ", peer_.HTTPS("/echo"))))
          << r.error().Message();
    }
  }
}

TEST_F(ClientTest, VerifiesAgainstServerName) {
  ClientOptions o = Trusting();
  o.tls.serverName = "localhost";
  Client client(o);
  auto r = client.Do(base::Context::Background(), {"GET", peer_.HTTPS("/echo"), {}, ""});
  ASSERT_TRUE(r) << r.error().Message();
  json echo = Echo(*r);
  EXPECT_EQ(echo["sni"], "localhost");
  EXPECT_EQ(EchoHeader(echo, "Host"), peer_.HTTPS("").substr(std::string("https://").size()));

  o.tls.serverName = "other.invalid";
  Client wrongName(o);
  auto refused = wrongName.Do(base::Context::Background(), {"GET", peer_.HTTPS("/echo"), {}, ""});
  ASSERT_FALSE(refused);
  // The error names the URL asked for, not the rewritten one.
  EXPECT_TRUE(refused.error().Message().starts_with(base::Sprintf("Get %q: ", peer_.HTTPS("/echo"))))
      << refused.error().Message();
}

TEST_F(ClientTest, PresentsClientCertificate) {
  Client anonymous(Trusting());
  auto refused = anonymous.Do(base::Context::Background(), {"GET", peer_.MTLS("/echo"), {}, ""});
  EXPECT_FALSE(refused);

  ClientOptions o = Trusting();
  o.tls.clientCertPem = Cert("client.pem");
  o.tls.clientKeyPem = Cert("client.key");
  Client client(o);
  auto r = client.Do(base::Context::Background(), {"GET", peer_.MTLS("/echo"), {}, ""});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Echo(*r)["client_cn"], "quintor-test-client");
}

TEST_F(ClientTest, DeadlineEndsSlowResponsePromptly) {
  Client client;
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), milliseconds(300));
  const std::string url = peer_.HTTP("/sleep?s=10");
  auto start = steady_clock::now();
  auto r = client.Do(ctx, {"POST", url, {}, "x"});
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), base::Sprintf("Post %q: context deadline exceeded", url));
  EXPECT_LT(took, milliseconds(1000));
  cancel();

  // The client stays usable after an aborted transfer.
  auto next = client.Do(base::Context::Background(), {"GET", peer_.HTTP("/echo"), {}, ""});
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->status, 200);
}

TEST_F(ClientTest, CancelFromAnotherThreadEndsTransfer) {
  Client client(Trusting());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    c();
  });
  auto start = steady_clock::now();
  auto r = client.Do(ctx, {"GET", peer_.HTTPS("/sleep?s=10"), {}, ""});
  auto took = steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Message();
  EXPECT_LT(took, milliseconds(1000));

  // An already ended context sends nothing.
  auto again = client.Do(ctx, {"GET", peer_.HTTPS("/echo"), {}, ""});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), base::Sprintf("Get %q: context canceled", peer_.HTTPS("/echo")));
}

TEST_F(ClientTest, ConcurrentUseFromThreeThreads) {
  Client client(Trusting());
  std::atomic<int> failures{0};
  std::mutex mu;
  std::set<int> ports;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string body = base::Sprintf("thread %d request %d", t, i);
        auto r = client.Do(base::Context::Background(), {"POST", peer_.HTTPS("/echo"), {}, body});
        if (!r || r->status != 200 || Echo(*r)["body"] != body) {
          ++failures;
          continue;
        }
        std::lock_guard lock(mu);
        ports.insert(Echo(*r)["client_port"].get<int>());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread's handle keeps its connection: no more connections than threads.
  EXPECT_LE(ports.size(), 3u);
}

TEST_F(ClientTest, RefusesUnsafeOrFailedRequests) {
  Client client;
  auto ctx = base::Context::Background();
  struct Case {
    std::string name;
    Request req;
    std::string message;
  };
  const std::string echo = peer_.HTTP("/echo");
  for (const Case& c : std::vector<Case>{
           {"header value with line break",
            {"GET", echo, {{"X-A", "1\r\nX-Injected: 2"}}, ""},
            base::Sprintf("Get %q: invalid header field value for \"X-A\"", echo)},
           {"bad header name", {"GET", echo, {{"X A", "1"}}, ""},
            base::Sprintf("Get %q: invalid header field name \"X A\"", echo)},
           {"bad method", {"GET /x", echo, {}, ""}, base::Sprintf("Get /x %q: invalid method \"GET /x\"", echo)},
           {"other scheme", {"GET", "file:///etc/passwd", {}, ""}, "Get \"file:///etc/passwd\": "},
           {"connection refused", {"GET", "http://127.0.0.1:1/", {}, ""}, "Get \"http://127.0.0.1:1/\": "},
           {"password redacted", {"GET", "http://user:secret@127.0.0.1:1/", {}, ""},
            "Get \"http://user:xxxxx@127.0.0.1:1/\": "},
       }) {
    auto r = client.Do(ctx, c.req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r.error().Message().find("secret"), std::string::npos) << c.name;
  }
}

TEST_F(ClientTest, UsesExplicitAndEnvironmentProxy) {
  // The plain listener answers proxy requests too, echoing the absolute URL it was asked for.
  const std::string target = "http://127.0.0.1:1/echo";
  ClientOptions o;
  o.proxyUrl = peer_.HTTP("");
  Client viaOption(o);
  auto r = viaOption.Do(base::Context::Background(), {"GET", target, {}, ""});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Echo(*r)["path"], target);

  ::setenv("http_proxy", peer_.HTTP("").c_str(), 1);
  Client viaEnv;
  auto e = viaEnv.Do(base::Context::Background(), {"GET", target, {}, ""});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(Echo(*e)["path"], target);
}

// libcurl is opened at run time: a library that is missing or lacks its
// functions must come back as an error, not a crash on first call.
TEST_F(ClientTest, LoadingLibcurlFailsCleanly) {
  auto missing = libcurl::Load("libquintor-test-no-such-library.so");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("failed to load libcurl: libquintor-test-no-such-library.so: "))
      << missing.error().Message();

  auto notCurl = libcurl::Load("libm.so.6");
  ASSERT_FALSE(notCurl);
  EXPECT_TRUE(notCurl.error().Message().starts_with("failed to load libcurl: ")) << notCurl.error().Message();
  EXPECT_NE(notCurl.error().Message().find("undefined symbol: curl_global_init"), std::string::npos)
      << notCurl.error().Message();

  auto curl = libcurl::Load("libcurl.so.4");
  ASSERT_TRUE(curl) << curl.error().Message();
  EXPECT_NE(curl->easy_init, nullptr);
  EXPECT_NE(curl->free, nullptr);
  auto process = libcurl::Get();
  ASSERT_TRUE(process) << process.error().Message();
  EXPECT_EQ(libcurl::Get().value(), *process);
}

}  // namespace
}  // namespace http

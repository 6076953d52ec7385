#include "pkg/http/client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "pkg/base/fmt.h"
#include "pkg/http/libcurl.h"

namespace http {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters, for methods and header names.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// Header values must not carry line breaks or NULs, or they could smuggle
// extra header lines into the request.
bool IsValidFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// "Get", "Post", ...: the operation name Go's net/http puts in front of the URL.
std::string OpName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// Without libcurl (it failed to load), the password of "scheme://user:password@host"
// is cut out by hand, so that the error text still never carries it.
std::string RedactedURLWithoutCurl(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return url;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return url;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return url;
  return url.substr(0, start + colon + 1) + "xxxxx" + url.substr(start + at);
}

// The URL with any password replaced, fit for error texts. `curl` is null
// when libcurl could not be loaded.
std::string RedactedURL(const libcurl::Api* curl, const std::string& url) {
  if (curl == nullptr) return RedactedURLWithoutCurl(url);
  CURLU* u = curl->url();
  if (u == nullptr) return url;
  std::string out = url;
  char* password = nullptr;
  if (curl->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl->url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) {
    char* redacted = nullptr;
    if (curl->url_set(u, CURLUPART_PASSWORD, "xxxxx", 0) == CURLUE_OK &&
        curl->url_get(u, CURLUPART_URL, &redacted, 0) == CURLUE_OK) {
      out = redacted;
    }
    curl->free(redacted);
  }
  curl->free(password);
  curl->url_cleanup(u);
  return out;
}

// Where a TLS server name override sends a request: the URL names the server
// name (so SNI and certificate checks use it), CONNECT_TO keeps the real address.
struct Target {
  std::string url;
  std::string connectTo;    // empty when there is no override
  std::string hostHeader;   // the original authority, for the Host header
};

base::Result<Target> ResolveTarget(const libcurl::Api& curl, const std::string& url, const std::string& serverName) {
  Target t{url, "", ""};
  if (serverName.empty()) return t;
  CURLU* u = curl.url();
  if (u == nullptr) return base::Fail(base::Error::New("out of memory"));
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* explicitPort = nullptr;
  char* rewritten = nullptr;
  base::Error err;
  if (curl.url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl.url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl.url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    err = base::Error::New("malformed URL");
  } else if (EqualFold(scheme, "https")) {
    bool hasPort = curl.url_get(u, CURLUPART_PORT, &explicitPort, 0) == CURLUE_OK;
    if (curl.url_set(u, CURLUPART_HOST, serverName.c_str(), 0) != CURLUE_OK ||
        curl.url_get(u, CURLUPART_URL, &rewritten, 0) != CURLUE_OK) {
      err = base::Errorf("invalid TLS server name %q", serverName);
    } else {
      t.url = rewritten;
      t.connectTo = base::Sprintf("%s:%s:%s:%s", serverName, port, host, port);
      t.hostHeader = hasPort ? base::Sprintf("%s:%s", host, explicitPort) : std::string(host);
    }
  }
  curl.free(scheme);
  curl.free(host);
  curl.free(port);
  curl.free(explicitPort);
  curl.free(rewritten);
  curl.url_cleanup(u);
  if (err) return base::Fail(err);
  return t;
}

// One multi handle with its easy handle. The multi handle owns the
// connection cache, so keeping the pair keeps its connections alive.
struct Conn {
  const libcurl::Api* curl;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  explicit Conn(const libcurl::Api& api) : curl(&api), multi(api.multi_init()), easy(api.easy_init()) {
    if (multi != nullptr) curl->multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
  }
  ~Conn() {
    if (easy != nullptr) curl->easy_cleanup(easy);
    if (multi != nullptr) curl->multi_cleanup(multi);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

// State of one transfer, handed to libcurl's callbacks.
struct Transfer {
  const base::Context* ctx = nullptr;
  Response response;
};

size_t OnBody(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  t->response.body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * n);
  Headers& headers = t->response.headers;
  if (line.starts_with("HTTP/")) {
    // A new response begins (after "100 Continue"): keep only the final one's headers.
    headers.clear();
  } else if ((line.starts_with(" ") || line.starts_with("\t")) && !headers.empty()) {
    // Obsolete line folding continues the previous value.
    std::string_view more = TrimSpace(line);
    if (!more.empty()) {
      headers.back().second += ' ';
      headers.back().second += more;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  return t->ctx->Done() ? 1 : 0;
}

struct SlistDeleter {
  const libcurl::Api* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualFold(h.first, name); });
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

struct Client::Impl {
  ClientOptions options;
  std::mutex mu;
  std::vector<std::shared_ptr<Conn>> idle;  // most recently used last

  static constexpr size_t kMaxIdle = 16;

  std::shared_ptr<Conn> Acquire(const libcurl::Api& curl) {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    auto c = std::make_shared<Conn>(curl);
    if (c->multi == nullptr || c->easy == nullptr) return nullptr;
    return c;
  }

  void Release(std::shared_ptr<Conn> c) {
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(c));
  }

  void SetTLS(const libcurl::Api& curl, CURL* easy) const {
    const TLSOptions& tls = options.tls;
    if (tls.insecureSkipVerify) {
      curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
      curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (tls.caBundlePem) {
      // The bundle is the whole trust store: drop the built-in file and
      // directory, or the system's roots would still be trusted.
      curl_blob blob{const_cast<char*>(tls.caBundlePem->data()), tls.caBundlePem->size(), CURL_BLOB_COPY};
      curl.easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl.easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      curl.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (tls.clientCertPem) {
      curl_blob blob{const_cast<char*>(tls.clientCertPem->data()), tls.clientCertPem->size(), CURL_BLOB_COPY};
      curl.easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
      curl.easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (tls.clientKeyPem) {
      curl_blob blob{const_cast<char*>(tls.clientKeyPem->data()), tls.clientKeyPem->size(), CURL_BLOB_COPY};
      curl.easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &blob);
      curl.easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
  }
};

// libcurl is loaded by the first Do, not here: constructing a client must stay
// cheap for commands that never send a request.
Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Client::~Client() = default;

base::Result<Response> Client::Do(const base::Context& ctx, const Request& req) {
  const std::string op = OpName(req.method);
  const std::string method = req.method.empty() ? "GET" : req.method;
  base::Result<const libcurl::Api*> loaded = libcurl::Get();
  const libcurl::Api* api = loaded ? *loaded : nullptr;
  auto fail = [&](const base::Error& cause) {
    return base::Fail(base::Errorf("%s %q: %w", op, RedactedURL(api, req.url), cause));
  };

  if (!loaded) return fail(loaded.error());
  const libcurl::Api& curl = *api;
  if (!IsToken(method)) return fail(base::Errorf("invalid method %q", method));
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return fail(base::Errorf("invalid header field name %q", name));
    if (!IsValidFieldValue(value)) return fail(base::Errorf("invalid header field value for %q", name));
  }
  if (ctx.Done()) return fail(ctx.Err());

  auto target = ResolveTarget(curl, req.url, impl_->options.tls.serverName);
  if (!target) return fail(target.error());

  std::shared_ptr<Conn> conn = impl_->Acquire(curl);
  if (!conn) return fail(base::Error::New("out of memory"));
  CURL* easy = conn->easy;
  // Resets the options only; the multi handle keeps the live connections.
  curl.easy_reset(easy);

  Transfer t;
  t.ctx = &ctx;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Slist headers(nullptr, SlistDeleter{&curl});
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl.slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add a form content type to every body and
  // stall larger bodies on "Expect: 100-continue".
  if (!HasHeader(req.headers, "Content-Type")) addHeader("Content-Type:");
  if (!HasHeader(req.headers, "Expect")) addHeader("Expect:");
  if (!target->hostHeader.empty() && !HasHeader(req.headers, "Host")) addHeader("Host: " + target->hostHeader);

  curl.easy_setopt(easy, CURLOPT_URL, target->url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         impl_->options.connectTimeout)
                                         .count()));
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  Slist connectTo(nullptr, SlistDeleter{&curl});
  if (!target->connectTo.empty()) {
    connectTo.reset(curl.slist_append(nullptr, target->connectTo.c_str()));
    curl.easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
  }
  // Without an explicit proxy libcurl reads http_proxy, https_proxy and no_proxy.
  if (!impl_->options.proxyUrl.empty()) {
    curl.easy_setopt(easy, CURLOPT_PROXY, impl_->options.proxyUrl.c_str());
  }
  impl_->SetTLS(curl, easy);

  if (method == "HEAD") {
    curl.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && req.body.empty()) {
    curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (!req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (CURLMcode mc = curl.multi_add_handle(conn->multi, easy); mc != CURLM_OK) {
    impl_->Release(std::move(conn));
    return fail(base::Errorf("%s", curl.multi_strerror(mc)));
  }
  // Wakes the poll below as soon as the context ends; holding the Conn keeps
  // the multi handle alive for a callback that is already running.
  base::DoneRegistration wake = ctx.OnDone([conn] { conn->curl->multi_wakeup(conn->multi); });

  bool aborted = false;
  CURLcode result = CURLE_OK;
  CURLMcode multiErr = CURLM_OK;
  for (;;) {
    int running = 0;
    multiErr = curl.multi_perform(conn->multi, &running);
    if (multiErr != CURLM_OK) break;
    if (running == 0) break;
    if (ctx.Done()) {
      aborted = true;
      break;
    }
    // The wakeup above ends the wait early; the bound only guards against a missed one.
    multiErr = curl.multi_poll(conn->multi, nullptr, 0, 1000, nullptr);
    if (multiErr != CURLM_OK) break;
  }
  if (!aborted && multiErr == CURLM_OK) {
    int left = 0;
    while (CURLMsg* msg = curl.multi_info_read(conn->multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    }
  }
  wake = base::DoneRegistration();
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Removing an unfinished transfer closes its connection; a finished one
  // goes back to the multi handle's cache for the next request.
  curl.multi_remove_handle(conn->multi, easy);
  impl_->Release(std::move(conn));

  if (aborted || (result != CURLE_OK && ctx.Done())) return fail(ctx.Err());
  if (multiErr != CURLM_OK) return fail(base::Errorf("%s", curl.multi_strerror(multiErr)));
  if (result != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl.easy_strerror(result));
    return fail(base::Errorf("%s", detail));
  }
  t.response.status = status;
  return std::move(t.response);
}

}  // namespace http

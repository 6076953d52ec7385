/*
 * Implements the credential sources behind CredentialsProvider, and each Retrieve returns
 * Credentials tagged with a Source name. ProcessProvider runs a shell command and reads its JSON.
 * The assume-role, web-identity and SSO providers make their own AWS calls through a config built
 * by derived. ContainerProvider and IMDSProvider fetch over HTTP with short timeouts and share
 * credentialsFromJson for the answer. The New functions at the end are the only way in.
 */
#include "pkg/aws/providers.h"

#include "pkg/base/digest.h"


#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pkg/aws/eks.h"
#include "pkg/aws/process.h"
#include "pkg/aws/restjson.h"
#include "pkg/aws/sts.h"
#include "pkg/aws/url.h"
#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

namespace aws {

namespace {

// Reads the whole file as bytes; a failed open reports the path with the errno text.
base::Result<std::string> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Fail(base::Errorf("open %s: %s", path, base::ErrnoText(errno)));
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The suffix is the config clock's whole seconds since the epoch, so a clock 42 s past the epoch
// gives a name ending in -42.
std::string sessionName(const WallClock& clock) {
  return base::Sprintf("quintor-session-%d",
                       std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count());
}

// Hex SHA-1 of the key, used as the SSO cache file name.
std::string sha1Hex(const std::string& s) { return base::Hex(base::SHA1(s)); }

// A config for a credential source's own calls: same transport, endpoints and
// retries, and the given signing source.
std::shared_ptr<const Config> derived(const Config& base, std::shared_ptr<CredentialsProvider> creds,
                                      std::string region) {
  auto c = std::make_shared<Config>();
  // The region falls back from the explicit one, to the base config's, to us-east-1. For example,
  // SSO region eu-west-1 wins, and an empty region with an empty base region gives us-east-1.
  c->Region = region.empty() ? (base.Region.empty() ? "us-east-1" : base.Region) : std::move(region);
  c->Credentials = std::move(creds);
  c->Retry = base.Retry;
  c->Endpoints = base.Endpoints;
  c->HTTP = base.HTTP;
  c->Clock = base.Clock;
  return c;
}

class ProcessProvider : public CredentialsProvider {
 public:
  explicit ProcessProvider(std::string cmd) : cmd_(std::move(cmd)) {}
  base::Result<Credentials> Retrieve(const base::Context& parent) override {
    // Caps the command at one minute and cancels right after it finishes, so the timer does not
    // outlive the call.
    auto [ctx, cancel] = base::Context::WithTimeout(parent, std::chrono::minutes(1));
    auto out = RunShellCommand(ctx, cmd_);
    cancel();
    if (!out) return base::Fail(base::Errorf("credential_process: %w", out.error()));
    // With exceptions off, malformed JSON yields a discarded value, which the is_object check
    // rejects.
    auto j = nlohmann::json::parse(*out, nullptr, false);
    if (!j.is_object()) return base::Fail(base::Error::New("credential_process: output is not a JSON object"));
    // Version must be the integer 1: a string "1" or a float 1.0 fails is_number_integer.
    if (!j.contains("Version") || !j["Version"].is_number_integer() || j["Version"].template get<int>() != 1) {
      return base::Fail(base::Error::New("credential_process: output must have Version 1"));
    }
    Credentials c;
    c.AccessKeyID = JStr(j, "AccessKeyId");
    c.SecretAccessKey = JStr(j, "SecretAccessKey");
    c.SessionToken = JStr(j, "SessionToken");
    // Only the key ID and secret are required; an empty SessionToken is accepted.
    if (c.AccessKeyID.empty() || c.SecretAccessKey.empty()) {
      return base::Fail(base::Error::New("credential_process: output lacks AccessKeyId or SecretAccessKey"));
    }
    std::string exp = JStr(j, "Expiration");
    // Expiration is optional, but when present it must parse.
    if (!exp.empty()) {
      c.Expires = ParseTime(exp);
      if (!c.Expires) return base::Fail(base::Errorf("credential_process: invalid Expiration %q", exp));
    }
    c.Source = "ProcessProvider";
    return c;
  }

 private:
  std::string cmd_;
};

class AssumeRoleProvider : public CredentialsProvider {
 public:
  AssumeRoleProvider(std::shared_ptr<const Config> cfg, AssumeRoleOptions o) : sts_(cfg), opts_(std::move(o)) {
    // The generated name is fixed at construction, so every refresh reuses the same session name.
    if (opts_.RoleSessionName.empty()) opts_.RoleSessionName = sessionName(cfg->Clock);
  }
  base::Result<Credentials> Retrieve(const base::Context& ctx) override {
    auto c = sts_.AssumeRole(ctx, {opts_.RoleArn, opts_.RoleSessionName, opts_.DurationSeconds, opts_.ExternalId});
    if (!c) return base::Fail(base::Errorf("failed to assume role %q: %w", opts_.RoleArn, c.error()));
    c->Source = "AssumeRoleProvider";
    return c;
  }

 private:
  STSClient sts_;
  AssumeRoleOptions opts_;
};

class WebIdentityProvider : public CredentialsProvider {
 public:
  WebIdentityProvider(std::shared_ptr<const Config> cfg, WebIdentityOptions o) : sts_(cfg), opts_(std::move(o)) {
    if (opts_.RoleSessionName.empty()) opts_.RoleSessionName = sessionName(cfg->Clock);
  }
  base::Result<Credentials> Retrieve(const base::Context& ctx) override {
    // Read on every refresh: the token file is rotated under us.
    auto tok = readFile(opts_.TokenFile);
    if (!tok) return base::Fail(base::Errorf("failed to read web identity token file: %w", tok.error()));
    std::string token = *tok;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    // The token is read and has trailing CR and LF removed on each call, so "abc\r\n" is sent as
    // "abc".
    auto c = sts_.AssumeRoleWithWebIdentity(ctx, {opts_.RoleArn, opts_.RoleSessionName, token, 0});
    if (!c) return base::Fail(base::Errorf("failed to assume role %q with web identity: %w", opts_.RoleArn, c.error()));
    c->Source = "WebIdentityProvider";
    return c;
  }

 private:
  STSClient sts_;
  WebIdentityOptions opts_;
};

class SSOProvider : public CredentialsProvider {
 public:
  // The config from derived has no credentials; the call below is marked Anonymous, and the bearer
  // header carries the login.
  SSOProvider(std::shared_ptr<const Config> cfg, SSOOptions o) : svc_(cfg, SSOService), opts_(std::move(o)) {}
  base::Result<Credentials> Retrieve(const base::Context& ctx) override {
    // The cache key is the session name when one is set, otherwise the start URL; the file is its
    // hex SHA-1 plus .json inside CacheDir.
    std::string key = opts_.SessionName.empty() ? opts_.StartURL : opts_.SessionName;
    std::string path = base::JoinPath({opts_.CacheDir, sha1Hex(key) + ".json"});
    auto text = readFile(path);
    if (!text) {
      return base::Fail(base::Errorf("failed to read cached SSO token file %q, run \"aws sso login\": %w", path,
                                     text.error()));
    }
    auto j = nlohmann::json::parse(*text, nullptr, false);
    std::string token = JStr(j, "accessToken");
    auto expires = ParseTime(JStr(j, "expiresAt"));
    // A missing access token, or an expiresAt that is missing or unparsable, both count as an
    // invalid file.
    if (token.empty() || !expires) {
      return base::Fail(base::Errorf("cached SSO token file %q is invalid, run \"aws sso login\"", path));
    }
    // An expiry equal to the current clock time already counts as expired.
    if (*expires <= svc_.Cfg().Clock()) {
      return base::Fail(base::Error::New("the cached SSO token has expired, run \"aws sso login\""));
    }
    Operation op;
    op.Name = "GetRoleCredentials";
    op.Method = "GET";
    op.Path = "/federation/credentials";
    op.Query = {{"account_id", opts_.AccountID}, {"role_name", opts_.RoleName}};
    op.Headers = {{"x-amz-sso_bearer_token", token}};
    op.Anonymous = true;
    op.DecodeError = DecodeRestJSONError;
    auto resp = svc_.Send(ctx, op);
    if (!resp) return base::Fail(base::Errorf("failed to get SSO role credentials: %w", resp.error()));
    auto body = nlohmann::json::parse(resp->body, nullptr, false);
    const auto& rc = JObj(body, "roleCredentials");
    Credentials c;
    c.AccessKeyID = JStr(rc, "accessKeyId");
    c.SecretAccessKey = JStr(rc, "secretAccessKey");
    c.SessionToken = JStr(rc, "sessionToken");
    // The expiration comes in epoch milliseconds and is capped at the constant before conversion;
    // a non-numeric value leaves Expires unset.
    if (rc.contains("expiration") && rc["expiration"].is_number()) {
      int64_t ms = std::min<int64_t>(rc["expiration"].get<int64_t>(), 7258118400000LL);
      c.Expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    }
    // Only the access key ID is checked here; the secret key is taken as sent.
    if (c.AccessKeyID.empty()) return base::Fail(base::Error::New("SSO answer carries no role credentials"));
    c.Source = "SSOProvider";
    return c;
  }

 private:
  ServiceClient svc_;
  SSOOptions opts_;
};

// Credentials as the container endpoint and the metadata service send them.
base::Result<Credentials> credentialsFromJson(const std::string& body, const char* source) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return base::Fail(base::Errorf("%s: answer is not a JSON object", source));
  std::string code = JStr(j, "Code");
  if (!code.empty() && code != "Success") {
    return base::Fail(base::Errorf("%s: %s: %s", source, code, JStr(j, "Message")));
  }
  Credentials c;
  c.AccessKeyID = JStr(j, "AccessKeyId");
  c.SecretAccessKey = JStr(j, "SecretAccessKey");
  c.SessionToken = JStr(j, "Token");
  if (c.AccessKeyID.empty() || c.SecretAccessKey.empty()) {
    return base::Fail(base::Errorf("%s: answer carries no credentials", source));
  }
  std::string exp = JStr(j, "Expiration");
  if (!exp.empty()) c.Expires = ParseTime(exp);
  c.Source = source;
  return c;
}

bool allowedContainerHost(const URL& u) {
  if (u.scheme == "https") return true;
  // Plain HTTP only to the container agents' addresses or this host.
  return u.host == "169.254.170.2" || u.host == "169.254.170.23" || u.host == "fd00:ec2::23" ||
         u.host == "localhost" || u.host.rfind("127.", 0) == 0 || u.host == "::1";
}

class ContainerProvider : public CredentialsProvider {
 public:
  ContainerProvider(const Config& base, ContainerOptions o) : http_(base.HTTP), opts_(std::move(o)) {}
  base::Result<Credentials> Retrieve(const base::Context& parent) override {
    // RelativeURI wins over FullURI and is appended to the fixed agent address, so the host check
    // below applies only to FullURI.
    std::string url = opts_.RelativeURI.empty() ? opts_.FullURI : "http://169.254.170.2" + opts_.RelativeURI;
    auto u = ParseURL(url);
    if (!u) return base::Fail(base::Errorf("invalid container credentials URI: %w", u.error()));
    if (opts_.RelativeURI.empty() && !allowedContainerHost(*u)) {
      return base::Fail(base::Errorf("container credentials URI %q must use HTTPS or a loopback host", url));
    }
    http::Request req;
    req.url = url;
    req.headers = {{"Accept", "application/json"}, {"User-Agent", kUserAgent}};
    std::string auth = opts_.AuthToken;
    // A token file overrides AuthToken; it is reread on each call and trailing CR and LF are
    // stripped.
    if (!opts_.AuthTokenFile.empty()) {
      auto f = readFile(opts_.AuthTokenFile);
      if (!f) return base::Fail(base::Errorf("failed to read container authorization token file: %w", f.error()));
      auth = *f;
      while (!auth.empty() && (auth.back() == '\n' || auth.back() == '\r')) auth.pop_back();
    }
    // A CR or LF inside the token would end the Authorization header line early, so the token is
    // refused.
    if (auth.find_first_of("\r\n") != std::string::npos) {
      return base::Fail(base::Error::New("container authorization token contains a line break"));
    }
    if (!auth.empty()) req.headers.emplace_back("Authorization", auth);
    // The ten-second cap covers this single request.
    auto [ctx, cancel] = base::Context::WithTimeout(parent, std::chrono::seconds(10));
    auto resp = http_->Do(ctx, req);
    cancel();
    if (!resp) return base::Fail(base::Errorf("failed to load credentials from the container endpoint: %w", resp.error()));
    // Only status 200 is accepted; a 404, for example, fails and reports its status.
    if (resp->status != 200) {
      return base::Fail(base::Errorf("container credentials endpoint answered status %d", resp->status));
    }
    return credentialsFromJson(resp->body, "ContainerProvider");
  }

 private:
  std::shared_ptr<http::Client> http_;
  ContainerOptions opts_;
};

class IMDSProvider : public CredentialsProvider {
 public:
  IMDSProvider(const Config& base, std::string endpoint) : http_(base.HTTP), endpoint_(std::move(endpoint)) {
    if (endpoint_.empty()) endpoint_ = "http://169.254.169.254";
    while (endpoint_.size() > 1 && endpoint_.back() == '/') endpoint_.pop_back();
  }
  base::Result<Credentials> Retrieve(const base::Context& parent) override {
    // Off EC2 nothing answers; give up quickly.
    auto [ctx, cancel] = base::Context::WithTimeout(parent, std::chrono::seconds(5));
    auto c = retrieve(ctx);
    cancel();
    if (!c) return base::Fail(base::Errorf("no EC2 IMDS role found: %w", c.error()));
    return c;
  }

 private:
  base::Result<Credentials> retrieve(const base::Context& ctx) {
    // The order is fixed: a PUT gets a session token (TTL in the header, in seconds), then a GET
    // lists the role, then a GET fetches that role's credentials. Both GETs send the token.
    http::Request tokReq{"PUT", endpoint_ + "/latest/api/token",
                         {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}, {"User-Agent", kUserAgent}}, ""};
    auto tok = http_->Do(ctx, tokReq);
    if (!tok) return base::Fail(tok.error());
    if (tok->status != 200) return base::Fail(base::Errorf("metadata token request answered status %d", tok->status));
    http::Headers h{{"X-aws-ec2-metadata-token", tok->body}, {"User-Agent", kUserAgent}};
    std::string base = endpoint_ + "/latest/meta-data/iam/security-credentials/";
    auto role = http_->Do(ctx, http::Request{"GET", base, h, ""});
    if (!role) return base::Fail(role.error());
    if (role->status != 200) return base::Fail(base::Errorf("metadata role request answered status %d", role->status));
    // Only the first line of the listing is used, so "web\nother" gives web; an empty body or a
    // leading newline means no role.
    std::string name = role->body.substr(0, role->body.find('\n'));
    if (name.empty()) return base::Fail(base::Error::New("instance has no IAM role"));
    // The role name is percent-encoded before it becomes a path segment.
    auto creds = http_->Do(ctx, http::Request{"GET", base + PercentEncode(name), h, ""});
    if (!creds) return base::Fail(creds.error());
    if (creds->status != 200) {
      return base::Fail(base::Errorf("metadata credentials request answered status %d", creds->status));
    }
    return credentialsFromJson(creds->body, "EC2RoleProvider");
  }

  std::shared_ptr<http::Client> http_;
  std::string endpoint_;
};

}  // namespace

std::shared_ptr<CredentialsProvider> NewProcessProvider(std::string command) {
  return std::make_shared<ProcessProvider>(std::move(command));
}

std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(const Config& base,
                                                           std::shared_ptr<CredentialsProvider> source,
                                                           AssumeRoleOptions opts) {
  // source signs the STS call, and the region comes from base or the default.
  return std::make_shared<AssumeRoleProvider>(derived(base, std::move(source), ""), std::move(opts));
}

std::shared_ptr<CredentialsProvider> NewWebIdentityProvider(const Config& base, WebIdentityOptions opts) {
  // No signing credentials are set; the web identity token in the request is what STS checks.
  return std::make_shared<WebIdentityProvider>(derived(base, nullptr, ""), std::move(opts));
}

std::shared_ptr<CredentialsProvider> NewSSOProvider(const Config& base, SSOOptions opts) {
  // Region is copied out first because opts is moved in the same call, and the order in which the
  // arguments are evaluated is unspecified.
  std::string region = opts.Region;
  return std::make_shared<SSOProvider>(derived(base, nullptr, region), std::move(opts));
}

std::shared_ptr<CredentialsProvider> NewContainerProvider(const Config& base, ContainerOptions opts) {
  // Only base's HTTP client is kept; region, endpoints and retry play no part in the container or
  // IMDS providers.
  return std::make_shared<ContainerProvider>(base, std::move(opts));
}

std::shared_ptr<CredentialsProvider> NewIMDSProvider(const Config& base, std::string endpoint) {
  return std::make_shared<IMDSProvider>(base, std::move(endpoint));
}

}  // namespace aws

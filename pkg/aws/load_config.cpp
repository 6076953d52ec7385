/*
 * Builds a Config from the load options, the environment and the shared config and credentials
 * files, and attaches a credentials provider without fetching anything. LoadDefaultConfig reads
 * both file sets into Shared, then settles profile, region, retries, endpoints and transport. Only
 * then does it build a Resolver over the finished Config, so every credential source created sees
 * those settings. The resolver and the fixed chain pick one source and record its kind in
 * CredentialSource. A CredentialsCache wraps that source, so credentials are fetched on first use.
 */
#include "pkg/aws/load_config.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "pkg/aws/providers.h"
#include "pkg/aws/url.h"
#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

namespace aws {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// An unset variable and a set-but-empty one both read as "", so an empty variable counts as not
// given.
struct Env {
  EnvLookup lookup;
  std::string get(const std::string& k) const {
    auto v = lookup(k);
    return v ? *v : std::string();
  }
};

// The merged view of one profile over the config and credentials files.
struct Shared {
  IniSections config;
  IniSections credentials;

  // For any name but "default", only a "[profile name]" section counts in the config file; a bare
  // "[dev]" there does not, while the credentials file uses the bare name. The default profile
  // also matches "[default]" or "[profile default]".
  bool has(const std::string& profile) const {
    return config.count(profile == "default" ? "default" : "profile " + profile) ||
           (profile == "default" && config.count("profile default")) || credentials.count(profile);
  }
  // Later merges win per key. For "default", "[default]" values are overridden by "[profile
  // default]", and both are overridden by the credentials file's "[default]".
  IniSection profile(const std::string& name) const {
    IniSection out;
    auto merge = [&](const IniSections& s, const std::string& key) {
      if (auto it = s.find(key); it != s.end()) {
        for (const auto& [k, v] : it->second) out[k] = v;
      }
    };
    if (name == "default") merge(config, "default");
    merge(config, "profile " + name);
    // The credentials file wins over the config file.
    merge(credentials, name);
    return out;
  }
  IniSection section(const std::string& name) const {
    auto it = config.find(name);
    return it == config.end() ? IniSection() : it->second;
  }
};

std::string val(const IniSection& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

// The ProfileNotExistError payload lets callers detect this case with base::As instead of matching
// the message.
base::Error profileNotExist(const std::string& name) {
  return base::Error::WithPayload(base::Sprintf("failed to get shared config profile, %s", name),
                                  ProfileNotExistError{name});
}

struct Resolver {
  const Env& env;
  const Shared& shared;
  const Config& base;  // transport, endpoints, retries for the sources' own calls
  std::string homeDir;
  std::string source;  // kind of the resolved source, for the log

  // Both the key ID and the secret must be non-empty. The session token may be empty, and no
  // expiry is set.
  std::shared_ptr<CredentialsProvider> envKeys() {
    std::string id = env.get("AWS_ACCESS_KEY_ID"), secret = env.get("AWS_SECRET_ACCESS_KEY");
    if (id.empty() || secret.empty()) return nullptr;
    return std::make_shared<StaticProvider>(
        Credentials{id, secret, env.get("AWS_SESSION_TOKEN"), std::nullopt, "EnvConfigCredentials"});
  }

  // Either URI enables the container source; the authorization token and token file are passed
  // through unchecked.
  std::shared_ptr<CredentialsProvider> container() {
    ContainerOptions o{env.get("AWS_CONTAINER_CREDENTIALS_FULL_URI"), env.get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"),
                       env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN"), env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")};
    if (o.FullURI.empty() && o.RelativeURI.empty()) return nullptr;
    return NewContainerProvider(base, o);
  }

  std::shared_ptr<CredentialsProvider> imds(const IniSection& p) {
    // Only "true", in any letter case, disables the metadata source; "false", "1" or anything else
    // leaves it on. The environment endpoint wins over the profile's, and an empty endpoint is
    // passed on as is.
    if (lower(env.get("AWS_EC2_METADATA_DISABLED")) == "true") return nullptr;
    std::string ep = env.get("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (ep.empty()) ep = val(p, "ec2_metadata_service_endpoint");
    return NewIMDSProvider(base, ep);
  }

  // The credentials a profile names, or nullptr when it names none.
  base::Result<std::shared_ptr<CredentialsProvider>> profile(const std::string& name, std::set<std::string>& visited) {
    // Sources are tried in order: role_arn, static keys, SSO, then credential_process. The first
    // one present wins, so a profile with both role_arn and keys assumes the role. A missing
    // profile fails here, also when reached through source_profile.
    if (!shared.has(name)) return base::Fail(profileNotExist(name));
    visited.insert(name);
    IniSection p = shared.profile(name);
    std::string id = val(p, "aws_access_key_id"), secret = val(p, "aws_secret_access_key");
    // A key ID without a secret is an error; it does not fall through to later sources.
    auto staticKeys = [&]() -> base::Result<std::shared_ptr<CredentialsProvider>> {
      if (secret.empty()) {
        return base::Fail(base::Errorf("profile %q has aws_access_key_id but no aws_secret_access_key", name));
      }
      source = "SharedConfigCredentials";
      return std::shared_ptr<CredentialsProvider>(std::make_shared<StaticProvider>(
          Credentials{id, secret, val(p, "aws_session_token"), std::nullopt, "SharedConfigCredentials"}));
    };

    std::string roleArn = val(p, "role_arn");
    if (!roleArn.empty()) {
      if (!val(p, "mfa_serial").empty()) {
        return base::Fail(base::Errorf("profile %q: assuming a role with mfa_serial is not supported", name));
      }
      std::shared_ptr<CredentialsProvider> src;
      std::string sp = val(p, "source_profile"), cs = val(p, "credential_source");
      std::string tokenFile = val(p, "web_identity_token_file");
      if (!sp.empty()) {
        // A profile naming itself as source_profile uses its own static keys as the role's source
        // instead of recursing. Without keys it recurses and trips the cycle check, because it is
        // already in visited.
        if (sp == name && !id.empty()) {
          auto s = staticKeys();
          if (!s) return s;
          src = *s;
        } else {
          // For example, a → b → a fails when b names a, because a was added to visited on entry.
          if (visited.count(sp)) return base::Fail(base::Errorf("source profile %q forms a cycle", sp));
          auto s = profile(sp, visited);
          if (!s) return s;
          // A source profile that resolves to no provider cannot feed the role, so it is an error
          // rather than a fallback.
          if (!*s) return base::Fail(base::Errorf("source profile %q has no credentials", sp));
          src = *s;
        }
      } else if (!cs.empty()) {
        // The credential_source names are matched case-sensitively. Each source may still yield
        // nothing, such as Environment with no key pair, and that is reported below.
        if (cs == "Environment") src = envKeys();
        else if (cs == "Ec2InstanceMetadata") src = imds(p);
        else if (cs == "EcsContainer") src = container();
        else return base::Fail(base::Errorf("profile %q: unsupported credential_source %q", name, cs));
        if (!src) return base::Fail(base::Errorf("profile %q: credential_source %q yields no credentials", name, cs));
      } else if (!tokenFile.empty()) {
        // This path returns directly, so duration_seconds is not read for web identity.
        source = "WebIdentityCredentials";
        return NewWebIdentityProvider(base, {roleArn, val(p, "role_session_name"), tokenFile});
      } else {
        return base::Fail(
            base::Errorf("profile %q has role_arn but neither source_profile nor credential_source", name));
      }
      int duration = 0;
      if (std::string d = val(p, "duration_seconds"); !d.empty()) {
        // atoi reads leading digits: "3600" gives 3600, while "abc" or "0" give 0 and fail the
        // check below.
        duration = std::atoi(d.c_str());
        if (duration <= 0) return base::Fail(base::Errorf("profile %q: invalid duration_seconds %q", name, d));
      }
      source = "AssumeRoleProvider";
      return NewAssumeRoleProvider(base, src, {roleArn, val(p, "role_session_name"), val(p, "external_id"), duration});
    }
    if (!id.empty()) return staticKeys();
    std::string ssoSession = val(p, "sso_session");
    if (!ssoSession.empty() || !val(p, "sso_start_url").empty()) {
      SSOOptions o;
      o.SessionName = ssoSession;
      o.StartURL = val(p, "sso_start_url");
      o.Region = val(p, "sso_region");
      // A named sso-session section overrides the profile's own sso_start_url and sso_region.
      if (!ssoSession.empty()) {
        IniSection s = shared.section("sso-session " + ssoSession);
        if (s.empty()) return base::Fail(base::Errorf("profile %q names sso-session %q, which does not exist", name, ssoSession));
        o.StartURL = val(s, "sso_start_url");
        o.Region = val(s, "sso_region");
      }
      o.AccountID = val(p, "sso_account_id");
      o.RoleName = val(p, "sso_role_name");
      if (o.Region.empty() || o.AccountID.empty() || o.RoleName.empty() || o.StartURL.empty()) {
        return base::Fail(base::Errorf(
            "profile %q: SSO needs sso_start_url, sso_region, sso_account_id and sso_role_name", name));
      }
      o.CacheDir = base::JoinPath({homeDir, ".aws", "sso", "cache"});
      source = "SSOProvider";
      return NewSSOProvider(base, o);
    }
    if (std::string cmd = val(p, "credential_process"); !cmd.empty()) {
      source = "ProcessProvider";
      return NewProcessProvider(cmd);
    }
    // An empty provider means the profile names no source; callers go on down the chain instead of
    // failing.
    return std::shared_ptr<CredentialsProvider>();
  }
};

// The end of the chain: the metadata service failing means nothing was found.
class ChainTail : public CredentialsProvider {
 public:
  explicit ChainTail(std::shared_ptr<CredentialsProvider> inner) : inner_(std::move(inner)) {}
  // A failure is wrapped with ErrNoCredentials so base::Is can match it, while %w keeps the
  // metadata error as its cause.
  base::Result<Credentials> Retrieve(const base::Context& ctx) override {
    auto c = inner_->Retrieve(ctx);
    if (!c) return base::Fail(base::Errorf("%w: %w", ErrNoCredentials, c.error()));
    return c;
  }

 private:
  std::shared_ptr<CredentialsProvider> inner_;
};

base::Result<std::string> readCABundle(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Fail(base::Errorf("failed to load custom CA bundle PEM file %q: %s", path, base::ErrnoText(errno)));
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

// getenv runs on each lookup, so later changes to the process environment are seen; an unset
// variable gives nullopt.
EnvLookup ProcessEnv() {
  return [](const std::string& k) -> std::optional<std::string> {
    const char* v = std::getenv(k.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

base::Result<IniSections> LoadSharedFiles(const std::vector<std::string>& files) {
  IniSections out;
  for (const auto& path : files) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened is skipped silently, and so is a read error. Only a parse
    // failure aborts, labelled with the path.
    if (!f) continue;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) continue;
    auto secs = ParseIni(ss.str(), path);
    if (!secs) return base::Fail(secs.error());
    for (auto& [name, kv] : *secs) {
      // Files merge per key: if a sets region and output and b sets region, the result has b's
      // region and a's output.
      for (auto& [k, v] : kv) out[name][k] = v;
    }
  }
  return out;
}

base::Result<Config> LoadDefaultConfig(const base::Context& ctx, const LoadOptions& opts) {
  (void)ctx;  // nothing is fetched at load time; credentials come on the first call
  Env env{opts.Env ? opts.Env : ProcessEnv()};
  std::string home = opts.HomeDir;
  if (home.empty()) {
    auto h = base::UserHomeDir();
    if (h) home = *h;
  }

  Config cfg;
  cfg.Clock = opts.Clock ? opts.Clock : SystemClock();
  cfg.ConfigFiles = opts.SharedConfigFiles;
  // Given file lists win outright. Otherwise AWS_CONFIG_FILE replaces the home default, and either
  // way the result is a single file.
  if (cfg.ConfigFiles.empty()) {
    std::string f = env.get("AWS_CONFIG_FILE");
    cfg.ConfigFiles = {f.empty() ? base::JoinPath({home, ".aws", "config"}) : f};
  }
  cfg.CredentialsFiles = opts.SharedCredentialsFiles;
  if (cfg.CredentialsFiles.empty()) {
    std::string f = env.get("AWS_SHARED_CREDENTIALS_FILE");
    cfg.CredentialsFiles = {f.empty() ? base::JoinPath({home, ".aws", "credentials"}) : f};
  }
  Shared shared;
  // Both file sets are read before the profile is chosen, because has() needs them to check a
  // named profile.
  auto c = LoadSharedFiles(cfg.ConfigFiles);
  if (!c) return base::Fail(c.error());
  shared.config = std::move(*c);
  auto k = LoadSharedFiles(cfg.CredentialsFiles);
  if (!k) return base::Fail(k.error());
  shared.credentials = std::move(*k);

  bool profileGiven = !opts.Profile.empty();
  std::string envProfile = env.get("AWS_PROFILE");
  // The profile comes from the option, then AWS_PROFILE, then "default". Only a named profile must
  // exist; an absent implicit default still loads, with an empty section.
  cfg.Profile = profileGiven ? opts.Profile : (envProfile.empty() ? "default" : envProfile);
  bool profileNamed = profileGiven || !envProfile.empty();
  if (profileNamed && !shared.has(cfg.Profile)) return base::Fail(profileNotExist(cfg.Profile));
  IniSection prof = shared.profile(cfg.Profile);

  // Region comes from the option, then AWS_REGION, then AWS_DEFAULT_REGION, then the profile. It
  // may stay empty, and the load accepts that.
  cfg.Region = opts.Region;
  if (cfg.Region.empty()) cfg.Region = env.get("AWS_REGION");
  if (cfg.Region.empty()) cfg.Region = env.get("AWS_DEFAULT_REGION");
  if (cfg.Region.empty()) cfg.Region = val(prof, "region");

  // When the options leave them unset, retries default to 3 attempts and a 20-second backoff
  // ceiling.
  cfg.Retry.MaxAttempts = opts.RetryMaxAttempts.value_or(3);
  cfg.Retry.MaxBackoff = opts.RetryMaxBackoff.value_or(std::chrono::seconds(20));
  cfg.Retry.Jitter = opts.Jitter;

  // A set environment value wins even when it is "false"; only "true", in any case, turns the
  // overrides off.
  std::string ignore = lower(env.get("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"));
  if (ignore.empty()) ignore = lower(val(prof, "ignore_configured_endpoint_urls"));
  cfg.Endpoints.Ignore = ignore == "true";
  cfg.Endpoints.Global = env.get("AWS_ENDPOINT_URL");
  if (cfg.Endpoints.Global.empty()) cfg.Endpoints.Global = val(prof, "endpoint_url");
  // Per-service overrides come only from the environment, as AWS_ENDPOINT_URL_ plus the service's
  // EnvName, and only for these six services.
  for (const auto* svc : {&EC2Service, &EKSService, &IAMService, &STSService, &AutoScalingService, &SSOService}) {
    std::string v = env.get("AWS_ENDPOINT_URL_" + svc->EnvName);
    if (!v.empty()) cfg.Endpoints.Services[svc->EnvName] = v;
  }
  // Every collected URL is parsed here, so a malformed override fails the load rather than a later
  // call.
  for (const auto& [name, url] : cfg.Endpoints.Services) {
    if (auto u = ParseURL(url); !u) return base::Fail(base::Errorf("invalid endpoint URL for %s: %w", name, u.error()));
  }
  if (!cfg.Endpoints.Global.empty()) {
    if (auto u = ParseURL(cfg.Endpoints.Global); !u) return base::Fail(base::Errorf("invalid endpoint URL: %w", u.error()));
  }

  // A supplied transport is used as given, and AWS_CA_BUNDLE and ca_bundle are then not read.
  if (opts.HTTP) {
    cfg.HTTP = opts.HTTP;
  } else {
    http::ClientOptions ho;
    std::string ca = env.get("AWS_CA_BUNDLE");
    if (ca.empty()) ca = val(prof, "ca_bundle");
    if (!ca.empty()) {
      auto pem = readCABundle(ca);
      if (!pem) return base::Fail(pem.error());
      ho.tls.caBundlePem = *pem;
    }
    cfg.HTTP = std::make_shared<http::Client>(ho);
  }

  // The Resolver holds cfg by reference and is built only after transport, endpoints and retries
  // are set, since the sources it creates are given cfg.
  Resolver r{env, shared, cfg, home, ""};
  std::shared_ptr<CredentialsProvider> provider;
  std::set<std::string> visited;
  // Chain order: a given profile alone; otherwise environment keys, then web identity from the
  // environment, then an existing profile. The container and metadata sources follow only while no
  // provider has been found.
  if (profileGiven) {
    auto p = r.profile(cfg.Profile, visited);
    if (!p) return base::Fail(p.error());
    provider = *p;
  } else if ((provider = r.envKeys())) {
    r.source = "EnvConfigCredentials";
  } else if (std::string tf = env.get("AWS_WEB_IDENTITY_TOKEN_FILE"); !tf.empty()) {
    r.source = "WebIdentityCredentials";
    provider = NewWebIdentityProvider(cfg, {env.get("AWS_ROLE_ARN"), env.get("AWS_ROLE_SESSION_NAME"), tf});
  } else if (shared.has(cfg.Profile)) {
    auto p = r.profile(cfg.Profile, visited);
    if (!p) return base::Fail(p.error());
    provider = *p;
  }
  if (!provider && (provider = r.container())) r.source = "ContainerProvider";
  // The metadata source takes its endpoint from the chosen profile's section. It is wrapped so
  // that its failure reads as ErrNoCredentials.
  if (!provider && (provider = r.imds(prof))) {
    r.source = "EC2RoleProvider";
    provider = std::make_shared<ChainTail>(provider);
  }
  // Having no source is not a load error; the FailingProvider makes the first Retrieve fail with
  // ErrNoCredentials.
  if (!provider) provider = std::make_shared<FailingProvider>(ErrNoCredentials);
  cfg.CredentialSource = r.source;
  cfg.Credentials = std::make_shared<CredentialsCache>(provider, cfg.Clock);
  return cfg;
}

// Only settings are rendered; the credentials, the clock and the transport are left out.
base::Json ToJson(const Config& c) {
  base::Json services = base::Json::object();
  for (const auto& [k, v] : c.Endpoints.Services) services[k] = v;
  return base::Json{{"Region", c.Region},
                    {"Profile", c.Profile},
                    {"CredentialSource", c.CredentialSource},
                    {"ConfigFiles", c.ConfigFiles},
                    {"CredentialsFiles", c.CredentialsFiles},
                    {"RetryMaxAttempts", c.Retry.MaxAttempts},
                    {"RetryMaxBackoff", base::FormatDuration(c.Retry.MaxBackoff)},
                    {"EndpointURL", c.Endpoints.Global},
                    {"ServiceEndpointURLs", services},
                    {"IgnoreConfiguredEndpointURLs", c.Endpoints.Ignore}};
}

}  // namespace aws

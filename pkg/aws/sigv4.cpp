/*
 * Implements Signature Version 4. Sign and Presign both parse the request URL, take the time once
 * from the injected clock, and canonicalize the headers. Both then call compute, which builds the
 * canonical request, the string to sign and the HMAC key chain. Sign attaches the result as an
 * Authorization header beside X-Amz-Date and any session token. Presign instead puts the
 * credential fields into the query and appends the signature to the URL. Both change the request
 * in place and return what the signature was computed over.
 */
#include "pkg/aws/sigv4.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include "pkg/aws/url.h"
#include "pkg/base/fmt.h"

namespace aws {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// Trims and folds runs of white space to one blank.
std::string trimAll(const std::string& v) {
  std::string out;
  // Leading blanks are dropped because `space` is set only once output exists. Trailing blanks are
  // dropped because a pending blank is written only before the next non-blank: "  a \t b  "
  // becomes "a b".
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

bool unsignedHeader(const std::string& lname) {
  // Lower-case names that never enter the signed header list.
  return lname == "user-agent" || lname == "expect" || lname == "authorization" || lname == "x-amzn-trace-id";
}

std::string stamp(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  // Compact UTC form YYYYMMDDTHHMMSSZ; its first 8 characters are the scope date.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Removes headers of that name, compared without regard to case.
void dropHeader(http::Headers& h, const std::string& lname) {
  h.erase(std::remove_if(h.begin(), h.end(), [&](const auto& kv) { return lower(kv.first) == lname; }), h.end());
}

struct Canon {
  std::string signedHeaders;
  std::string canonicalHeaders;
};

Canon canonHeaders(const http::Headers& headers, const URL& u) {
  // std::map sorts the names. Values under one name keep their order and are joined by commas: two
  // X-A headers "1" and "2" give "x-a:1,2".
  std::map<std::string, std::vector<std::string>> m;
  for (const auto& [k, v] : headers) {
    std::string l = lower(k);
    if (!unsignedHeader(l)) m[l].push_back(trimAll(v));
  }
  // Host is always signed; it is taken from the URL when the request has no Host header.
  if (!m.count("host")) m["host"].push_back(u.HostHeader());
  Canon c;
  for (const auto& [k, vs] : m) {
    if (!c.signedHeaders.empty()) c.signedHeaders.push_back(';');
    c.signedHeaders += k;
    c.canonicalHeaders += k + ":";
    for (size_t i = 0; i < vs.size(); ++i) c.canonicalHeaders += (i ? "," : "") + vs[i];
    c.canonicalHeaders += "\n";
  }
  return c;
}

// Removes "." and ".." segments; a trailing slash stays.
std::string normalizePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= bound makes the text after the last slash, even an empty tail, get visited once:
  // "/a/./b/../c/" leaves parts a and c, giving "/a/c/".
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    std::string seg = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  // The root, or a path that collapses completely, becomes "/".
  if (out.empty()) return "/";
  if (path.size() > 1 && path.back() == '/') out.push_back('/');
  return out;
}

SigningDetails compute(const std::string& method, const URL& u, const std::string& canonicalQuery, const Canon& ch,
                       const std::string& payloadHash, const Credentials& creds, const std::string& service,
                       const std::string& region, const std::string& amzDate) {
  SigningDetails d;
  // Non-S3 services expect the path as sent, encoded once more.
  std::string canonicalURI = PercentEncode(normalizePath(u.path), true);
  d.CanonicalRequest = method + "\n" + canonicalURI + "\n" + canonicalQuery + "\n" + ch.canonicalHeaders + "\n" +
                       ch.signedHeaders + "\n" + payloadHash;
  // The scope date is the first 8 characters of the stamp.
  std::string date = amzDate.substr(0, 8);
  std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  d.StringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + HexSHA256(d.CanonicalRequest);
  // The secret is chained through date, region, service and the fixed terminator, so the final key
  // is tied to that one scope.
  std::string k = HMACSHA256("AWS4" + creds.SecretAccessKey, date);
  k = HMACSHA256(k, region);
  k = HMACSHA256(k, service);
  k = HMACSHA256(k, "aws4_request");
  d.Signature = Hex(HMACSHA256(k, d.StringToSign));
  d.SignedHeaders = ch.signedHeaders;
  return d;
}

std::string canonicalQuery(const std::string& raw) {
  // Re-encode every pair the same way the service does, then sort.
  return EncodeQuerySorted(ParseQuery(raw));
}

}  // namespace

base::Result<SigningDetails> Signer::Sign(http::Request& req, const Credentials& creds, const std::string& service,
                                          const std::string& region) const {
  auto u = ParseURL(req.url);
  if (!u) return base::Fail(u.error());
  // The time is read once, so the header, the scope and the credential all carry the same value.
  std::string amzDate = stamp(clock_());
  // Earlier signing headers are removed first, so signing a request again does not leave
  // duplicates in the signed set.
  dropHeader(req.headers, "authorization");
  dropHeader(req.headers, "x-amz-date");
  dropHeader(req.headers, "x-amz-security-token");
  req.headers.emplace_back("X-Amz-Date", amzDate);
  if (!creds.SessionToken.empty()) req.headers.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  // Canonicalized after the date and token headers are added, so both are signed.
  Canon ch = canonHeaders(req.headers, *u);
  SigningDetails d = compute(req.method, *u, canonicalQuery(u->query), ch, HexSHA256(req.body), creds, service,
                             region, amzDate);
  // Added after canonicalization; its name is excluded from the signed headers in any case.
  req.headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + creds.AccessKeyID + "/" +
                                                amzDate.substr(0, 8) + "/" + region + "/" + service +
                                                "/aws4_request, SignedHeaders=" + d.SignedHeaders +
                                                ", Signature=" + d.Signature);
  return d;
}

base::Result<SigningDetails> Signer::Presign(http::Request& req, const Credentials& creds,
                                             const std::string& service, const std::string& region,
                                             base::Duration expires) const {
  auto u = ParseURL(req.url);
  if (!u) return base::Fail(u.error());
  std::string amzDate = stamp(clock_());
  // Only Authorization is dropped here; every other header present is signed and must be sent.
  dropHeader(req.headers, "authorization");
  Canon ch = canonHeaders(req.headers, *u);
  QueryParams q = ParseQuery(u->query);
  auto has = [&](const std::string& k) {
    return std::any_of(q.begin(), q.end(), [&](const auto& kv) { return kv.first == k; });
  };
  // Earlier signing parameters are removed, so presigning a presigned URL replaces them instead of
  // duplicating them. X-Amz-Expires is not in this list, so `has` can still find a caller's value.
  q.erase(std::remove_if(q.begin(), q.end(),
                         [](const auto& kv) {
                           return kv.first == "X-Amz-Signature" || kv.first == "X-Amz-Algorithm" ||
                                  kv.first == "X-Amz-Credential" || kv.first == "X-Amz-Date" ||
                                  kv.first == "X-Amz-SignedHeaders" || kv.first == "X-Amz-Security-Token";
                         }),
          q.end());
  q.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  q.emplace_back("X-Amz-Credential",
                 creds.AccessKeyID + "/" + amzDate.substr(0, 8) + "/" + region + "/" + service + "/aws4_request");
  q.emplace_back("X-Amz-Date", amzDate);
  if (!has("X-Amz-Expires")) {
    q.emplace_back("X-Amz-Expires",
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expires).count()));
  }
  q.emplace_back("X-Amz-SignedHeaders", ch.signedHeaders);
  if (!creds.SessionToken.empty()) q.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  // The sorted encoding is both the canonical query and the query sent, so the two match.
  std::string cq = EncodeQuerySorted(q);
  SigningDetails d = compute(req.method, *u, cq, ch, HexSHA256(req.body), creds, service, region, amzDate);
  // The signature is appended after signing, outside the sorted query, because it cannot be part
  // of what it signs.
  u->query = cq + "&X-Amz-Signature=" + d.Signature;
  req.url = u->String();
  return d;
}

}  // namespace aws

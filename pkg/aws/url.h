// The few URL operations the AWS layer needs: splitting an endpoint URL,
// RFC 3986 percent-encoding and form-style query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.h"

namespace aws {

struct URL {
  std::string scheme;  // "https"
  std::string host;    // host name or address, without the port
  std::string port;    // empty when the URL gives none
  std::string path;    // as written, "/" when empty
  std::string query;   // raw, without "?"

  // host, and ":port" when the port is not the scheme's default.
  std::string HostHeader() const;
  // scheme://host[:port]
  std::string Origin() const;
  std::string String() const;
};

base::Result<URL> ParseURL(std::string_view text);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ (and "/" when keepSlash).
std::string PercentEncode(std::string_view s, bool keepSlash = false);
std::string PercentDecode(std::string_view s);

// "k=v&k2=v2" with both sides percent-encoded, in the given order.
std::string EncodeQuery(const QueryParams& params);
// The same, pairs sorted by key then value, as URL query encoding does.
std::string EncodeQuerySorted(QueryParams params);
// Splits a raw query into decoded pairs ("+" counts as a blank).
QueryParams ParseQuery(std::string_view raw);

std::string Base64(std::string_view data);
// URL-safe alphabet, no padding.
std::string Base64URLNoPad(std::string_view data);
base::Result<std::string> DecodeBase64(std::string_view text);

std::string HexSHA256(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);
std::string Hex(std::string_view bytes);

}  // namespace aws

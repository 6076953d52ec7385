/*
 * Parses http and https endpoint URLs into scheme, host, port, path and query, and rebuilds host
 * headers, origins and full URLs from those parts. It also supplies the encoders that request code
 * combines: percent-encoding, query strings built in order, sorted or split back into pairs,
 * base64 in both alphabets, and hex, SHA-256 and HMAC-SHA256 passed through to the base digest
 * functions.
 */
#include "pkg/aws/url.h"

#include "pkg/base/digest.h"


#include <algorithm>

#include "pkg/base/fmt.h"

namespace aws {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string URL::HostHeader() const {
  // A port equal to the scheme's default is left out, so "https" with "443" gives just the host,
  // while "8443" gives "host:8443".
  bool defaultPort = port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  // A host holding ':' is an IPv6 literal whose brackets ParseURL removed; they are put back so
  // the port separator stays unambiguous.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return defaultPort ? h : h + ":" + port;
}

std::string URL::Origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Unlike HostHeader, any given port is kept here, even the scheme's default one.
  return scheme + "://" + h + (port.empty() ? "" : ":" + port);
}

std::string URL::String() const { return Origin() + path + (query.empty() ? "" : "?" + query); }

base::Result<URL> ParseURL(std::string_view text) {
  URL u;
  auto sep = text.find("://");
  // Text starting with "://" (sep 0) counts as a missing scheme.
  if (sep == std::string_view::npos || sep == 0) {
    return base::Fail(base::Errorf("parse %q: missing protocol scheme", std::string(text)));
  }
  u.scheme = std::string(text.substr(0, sep));
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), ::tolower);
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Fail(base::Errorf("parse %q: unsupported protocol scheme %q", std::string(text), u.scheme));
  }
  std::string_view rest = text.substr(sep + 3);
  auto frag = rest.find('#');
  // The fragment is cut off before anything else, so a '#' inside the path or query ends it there.
  if (frag != std::string_view::npos) rest = rest.substr(0, frag);
  auto pathStart = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view tail = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
  if (authority.find('@') != std::string_view::npos) {
    return base::Fail(base::Errorf("parse %q: user information is not allowed", std::string(text)));
  }
  // A bracketed host keeps its inner colons; "[::1]:8080" gives host "::1" and port "8080", and
  // anything after ']' other than ":port" is rejected.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail(base::Errorf("parse %q: bad host", std::string(text)));
    u.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return base::Fail(base::Errorf("parse %q: bad port", std::string(text)));
      u.port = std::string(authority.substr(close + 2));
    }
  } else {
    // Otherwise the last ':' splits host from port; with no colon rfind gives npos, and substr
    // keeps the whole authority as the host.
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty()) return base::Fail(base::Errorf("parse %q: missing host", std::string(text)));
  // The port may be empty, as in "h:", but otherwise may hold only digits.
  for (char c : u.port) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("parse %q: invalid port", std::string(text)));
  }
  std::transform(u.host.begin(), u.host.end(), u.host.begin(), ::tolower);
  auto q = tail.find('?');
  u.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(tail.substr(q + 1));
  if (u.path.empty()) u.path = "/";
  return u;
}

std::string PercentEncode(std::string_view s, bool keepSlash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // A blank (0x20) is not unreserved, so it becomes "%20": 0x20 >> 4 is 2 and 0x20 & 15 is 0.
    if (unreserved(c) || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two more characters after it; when they are missing or either is not a hex
    // digit, the '%' is copied as is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexVal(s[i + 1]);
      int lo = hexVal(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // A '+' turns into a blank, form style, while an encoded "%2B" still decodes to '+' through
    // the branch above.
    out.push_back(s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

std::string EncodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += PercentEncode(k);
    out.push_back('=');
    out += PercentEncode(v);
  }
  return out;
}

// Pairs are sorted after encoding, so the order follows the encoded bytes: a key starting with a
// blank ("%20") sorts before one starting with 'A'.
std::string EncodeQuerySorted(QueryParams params) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(params.size());
  for (const auto& [k, v] : params) enc.emplace_back(PercentEncode(k), PercentEncode(v));
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

QueryParams ParseQuery(std::string_view raw) {
  QueryParams out;
  size_t start = 0;
  // An empty query gives no pairs; otherwise the loop ends once no '&' is left.
  while (start <= raw.size() && !raw.empty()) {
    auto amp = raw.find('&', start);
    std::string_view part = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Empty parts are skipped, so "a=1&&b" gives ("a","1") and ("b",""): a part without '=' gets
    // an empty value, and duplicate keys are all kept.
    if (!part.empty()) {
      auto eq = part.find('=');
      out.emplace_back(PercentDecode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string Base64(std::string_view data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full 3-byte group packs 24 bits into n and emits four characters of 6 bits each.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], tbl[n & 63]};
  }
  // For leftovers, one byte gives two characters and "==", two bytes give three characters and
  // "="; so 4 input bytes yield 8 characters.
  if (i + 1 == data.size()) {
    uint32_t n = uint8_t(data[i]) << 16;
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == data.size()) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], '='};
  }
  return out;
}

std::string Base64URLNoPad(std::string_view data) {
  std::string s = Base64(data);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

base::Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  // Both the standard and the URL-safe alphabets are accepted, and '=' and line breaks are
  // skipped, so padded and unpadded input decode alike.
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=' || c == '\n' || c == '\r') continue;
    else return base::Fail(base::Error::New("illegal base64 data"));
    // Bits collect in acc, and whenever 8 or more are pending, the top 8 of them become one byte.
    // Two characters give 12 bits: one byte out and 4 bits left over, which stay unused if no
    // character follows. The unsigned shift drops older high bits that are no longer needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) { return base::Hex(bytes); }

// Lowercase hex of the 32-byte digest, 64 characters.
std::string HexSHA256(std::string_view data) { return base::Hex(base::SHA256(data)); }

std::string HMACSHA256(std::string_view key, std::string_view data) { return base::HMACSHA256(key, data); }

}  // namespace aws

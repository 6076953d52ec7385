/*
 * A small Go-like printf over a vector of tagged Arg values. FormatArgs walks the format once,
 * taking one argument per verb. Most values go through plain, mismatched verbs through badVerb in
 * Go's "%!x(...)" form, and %q through Quote, which uses utf8Len to separate valid UTF-8 from
 * stray bytes. Error arguments under %w are also collected for the caller, which is how Errorf
 * keeps causes. Missing and surplus arguments are reported inside the text rather than as
 * failures.
 */
#include "pkg/base/fmt.h"

#include <cstdio>

namespace base {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8Len(std::string_view s, size_t i, char32_t* cp) {
  // The lead byte's high bits give the length; a lead byte of the form 110xxxxx means two bytes,
  // with its low five bits starting the code point and each continuation adding six more.
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t c;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the input counts as invalid, so only its lead byte gets
  // escaped.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) ||
      (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    return 0;
  }
  *cp = c;
  return n;
}

void appendHex(std::string& out, const char* prefix, unsigned v, int width) {
  char buf[16];
  // The width zero-pads the number, so 7 with width 2 prints as "\x07".
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, v);
  out += buf;
}

std::string plain(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::String:
      return a.str();
    case Arg::Kind::Int:
      return std::to_string(a.integer());
    case Arg::Kind::Uint:
      return std::to_string(a.uinteger());
    case Arg::Kind::Bool:
      // Bools are kept in the integer slot as 0 or 1.
      return a.integer() ? "true" : "false";
    case Arg::Kind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.floating());
      return buf;
    }
    case Arg::Kind::List:
      return FormatList(a.list());
    case Arg::Kind::Error:
      // An empty error prints as "<nil>", as in Go.
      return a.error() ? a.error().Message() : "<nil>";
    case Arg::Kind::Duration:
      // Durations keep their nanosecond count in the integer slot and print in Go's text form.
      return FormatDuration(Duration(a.integer()));
  }
  return {};
}

std::string badVerb(char verb, const Arg& a) {
  // Shows the value's plain form inside Go's wrong-verb marker, e.g. %d with "x" gives "%!d(x)".
  return std::string("%!") + verb + "(" + plain(a) + ")";
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = utf8Len(s, i, &c);
    // Each invalid byte is escaped on its own and scanning resumes at the next byte, so one bad
    // byte does not swallow its neighbours.
    if (n == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Advanced first; the sequence's original bytes are found again at i - n when they are copied
    // through.
    i += n;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // C0 controls without a short escape, and DEL, use the two-digit \x form.
    if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", static_cast<unsigned>(c), 2);
    } else if ((c >= 0x80 && c < 0xA0) || c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      // Unicode control and format characters are not printable.
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      // Printable characters, multi-byte ones included, are copied as their original bytes rather
      // than re-encoded.
      out.append(s.substr(i - n, n));
    }
  }
  out += '"';
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatArgs(std::string_view format, const std::vector<Arg>& args,
                       std::vector<Error>* wrapped) {
  std::string out;
  // Only a size estimate; out grows past it as needed.
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char ch = format[i];
    // A lone % at the very end is copied literally instead of being read as a verb.
    if (ch != '%' || i + 1 == format.size()) {
      out += ch;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      // The verb gets Go's MISSING marker and consumes no argument.
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'v':
      case 's':
        // Only signed integers are refused by %s; every other kind prints as it would under %v.
        if (a.kind() == Arg::Kind::Int && verb == 's') {
          out += badVerb(verb, a);
        } else {
          out += plain(a);
        }
        break;
      case 'w':
        if (a.kind() != Arg::Kind::Error) {
          out += badVerb(verb, a);
          break;
        }
        out += plain(a);
        // An empty error still prints "<nil>" but is not collected, so Errorf never wraps success.
        if (wrapped && a.error()) wrapped->push_back(a.error());
        break;
      case 'd':
        // Durations are accepted by %d but print in Go text form, not as a raw count.
        if (a.kind() == Arg::Kind::Int || a.kind() == Arg::Kind::Uint || a.kind() == Arg::Kind::Duration) {
          out += plain(a);
        } else {
          out += badVerb(verb, a);
        }
        break;
      case 't':
        out += a.kind() == Arg::Kind::Bool ? plain(a) : badVerb(verb, a);
        break;
      case 'q':
        // Lists quote each element, bracketed and space-separated; other kinds are quoted after
        // plain formatting, so %q of 42 gives 42 inside quotes.
        if (a.kind() == Arg::Kind::List) {
          out += '[';
          for (size_t k = 0; k < a.list().size(); ++k) {
            if (k) out += ' ';
            out += Quote(a.list()[k]);
          }
          out += ']';
        } else {
          out += Quote(plain(a));
        }
        break;
      default:
        out += badVerb(verb, a);
        break;
    }
  }
  // Arguments no verb consumed are listed after the text, comma-separated, in Go's EXTRA form.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += plain(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace base

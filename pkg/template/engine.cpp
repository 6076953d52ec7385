// The template engine: a lexer and parser that follow Go's text/template/parse
// for the supported subset, and an executor that follows text/template's exec
// over JSON values. Parse and execution failures travel as internal exceptions
// (as Go's panics) and leave the API as base::Error values.
#include "pkg/template/engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "pkg/base/fmt.h"

namespace text {

using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// UTF-8 and Go-style character formatting.

constexpr int32_t kEOF = -1;
// kEOF is negative, so it can never equal a decoded rune, which always lies in 0..0x10FFFF.
constexpr int32_t kRuneError = 0xFFFD;

// One rune at s[i] and its width; invalid input gives U+FFFD of width 1, as Go.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  // Callers must pass i < s.size(); the lead byte is read unchecked.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t n = 0;
  int32_t r = 0;
  int32_t min = 0;
  // The lead byte sets the sequence length, its payload bits and `min`, the smallest rune that
  // length may encode, so overlong forms fail. Example: C0 80 would decode to 0, below 0x80, and
  // gives U+FFFD of width 1.
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut off by the end of input also gives width 1, so a caller always advances by at
  // least one byte.
  if (i + n > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < n; k++) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (cc & 0x3F);
  }
  // Surrogate halves and values above U+10FFFF are not runes and are rejected like bad bytes.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, n};
}

void AppendRune(std::string& out, int32_t r) {
  // Out-of-range runes and surrogates are written as U+FFFD, so the output is always valid UTF-8.
  // Example: 0xE9 is below 0x800 and becomes the two bytes C3 A9.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  auto u = static_cast<uint32_t>(r);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Close enough to Go's unicode.IsPrint for error texts: controls and the
// common invisible format characters are not printable.
bool IsPrint(int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0xAD) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064)) return false;
  if (r == 0xFEFF || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return false;
  return true;
}

// Go's %#U: "U+0041 'A'".
std::string FormatUnicode(int32_t r) {
  char buf[16];
  // At least four hex digits, more for larger runes. Example: 0x7 is not printable and gives just
  // "U+0007"; 0x41 gives "U+0041 'A'".
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
  if (IsPrint(r)) {
    s += " '";
    AppendRune(s, r);
    s += '\'';
  }
  return s;
}

// Go's %.10q: the first ten runes, quoted.
std::string QuotePrefix(std::string_view s, size_t runes) {
  size_t i = 0;
  // Counts runes rather than bytes, so a multibyte character is never cut in half before quoting.
  for (size_t n = 0; n < runes && i < s.size(); n++) i += DecodeRune(s, i).second;
  return base::Quote(s.substr(0, i));
}

// Only these four count as space; other Unicode spaces are ordinary characters to the lexer and
// fail inside actions.
bool IsSpace(int32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// Go accepts any Unicode letter or digit; the records this engine renders have
// ASCII field names, so ASCII is all it knows.
bool IsAlphaNumeric(int32_t r) {
  return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

// ---------------------------------------------------------------------------
// What the parser needs of Go's strconv: Unquote, UnquoteChar, ParseInt,
// ParseUint and ParseFloat (decimal forms).

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit.
  return -1;
}

// Decodes the first character of s, which is inside a literal quoted by
// `quote`. Returns false on invalid syntax. `multibyte` tells whether `value`
// is a rune to encode as UTF-8 (else a single byte).
bool UnquoteChar(std::string_view& s, char quote, int32_t& value, bool& multibyte) {
  multibyte = false;
  // `s` must not be empty: s[0] is read unchecked, and callers check before calling.
  char c = s[0];
  // An unescaped quote of the literal's own kind cannot appear inside it; `quote` is ' for
  // character constants and " for strings.
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  // A non-ASCII byte starts a whole UTF-8 rune; invalid bytes come back as U+FFFD and still
  // advance.
  if (static_cast<unsigned char>(c) >= 0x80) {
    auto [r, w] = DecodeRune(s, 0);
    s.remove_prefix(w);
    value = r;
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = static_cast<unsigned char>(c);
    s.remove_prefix(1);
    return true;
  }
  // A backslash with nothing after it is invalid.
  if (s.size() <= 1) return false;
  c = s[1];
  s.remove_prefix(2);
  switch (c) {
    case 'a': value = '\a'; return true;
    case 'b': value = '\b'; return true;
    case 'f': value = '\f'; return true;
    case 'n': value = '\n'; return true;
    case 'r': value = '\r'; return true;
    case 't': value = '\t'; return true;
    case 'v': value = '\v'; return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      int32_t v = 0;
      for (size_t j = 0; j < n; j++) {
        int x = Unhex(s[j]);
        if (x < 0) return false;
        v = (v << 4) | x;
      }
      s.remove_prefix(n);
      value = v;
      if (c == 'x') return true;  // a single byte, possibly not UTF-8
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      multibyte = true;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      int32_t v = c - '0';
      // An octal escape is exactly three digits, the first already read. Example: \101 is 65
      // ('A'); \400 is 256 and fails the byte check below.
      if (s.size() < 2) return false;
      for (size_t j = 0; j < 2; j++) {
        int32_t x = s[j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | x;
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      return true;
    }
    case '\\': value = '\\'; return true;
    case '\'':
    case '"':
      // A quote may be escaped only inside a literal of the same kind, so \' inside a
      // double-quoted string fails.
      if (c != quote) return false;
      value = c;
      return true;
    default: return false;
  }
}

// strconv.Unquote for a "..." or `...` literal as the lexer produced it.
std::optional<std::string> Unquote(std::string_view in) {
  // The literal must open and close with the same quote character; anything shorter than two bytes
  // fails.
  if (in.size() < 2) return std::nullopt;
  char quote = in.front();
  if (in.back() != quote) return std::nullopt;
  in = in.substr(1, in.size() - 2);
  std::string out;
  if (quote == '`') {
    // A raw string cannot contain its own delimiter, and it takes no escapes.
    if (in.find('`') != std::string_view::npos) return std::nullopt;
    for (char c : in) {
      if (c != '\r') out += c;  // raw strings drop carriage returns, as Go
    }
    return out;
  }
  while (!in.empty()) {
    // An interpreted string may not hold a raw newline.
    if (in[0] == '\n') return std::nullopt;
    int32_t v = 0;
    bool multibyte = false;
    if (!UnquoteChar(in, quote, v, multibyte)) return std::nullopt;
    // Bytes from \x and octal escapes are appended as single bytes; only runes marked multibyte
    // are encoded. Example: "\xff" yields the one byte 0xFF, not the two-byte encoding of U+00FF.
    if (v < 0x80 || !multibyte) {
      out += static_cast<char>(v);
    } else {
      AppendRune(out, v);
    }
  }
  return out;
}

// strconv.ParseUint / ParseInt with base 0 (0x, 0o, 0b and leading-0 octal
// prefixes). Digit separators are not supported.
std::optional<uint64_t> ParseUint0(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  // A leading 0 picks the base: 0x hex, 0o octal, 0b binary, otherwise octal. Example: "017" is
  // 15, "0x1f" is 31, and "0" alone is 0.
  if (s[0] == '0') {
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16, s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
      if (s.empty()) return 0;
    }
    // A prefix with no digits after it, such as "0x", fails.
    if (s.empty()) return std::nullopt;
  }
  uint64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Every remaining character must be a digit of the base; from_chars also fails on overflow, so
  // anything beyond uint64, or a leading sign, gives nullopt.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt0(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = ParseUint0(s);
  if (!u) return std::nullopt;
  constexpr uint64_t cutoff = uint64_t{1} << 63;
  // The magnitude may reach 2^63 only when negative. Example: "-9223372036854775808" parses,
  // "9223372036854775808" does not.
  if (!neg && *u >= cutoff) return std::nullopt;
  if (neg && *u > cutoff) return std::nullopt;
  // Negating in unsigned arithmetic avoids signed overflow for the minimum value.
  return neg ? static_cast<int64_t>(0 - *u) : static_cast<int64_t>(*u);
}

std::optional<double> ParseFloat(std::string_view s) {
  // Only '+' is stripped here; from_chars takes a leading '-' itself.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    // from_chars would also take "inf", "nan" and hex digits without prefix.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// ---------------------------------------------------------------------------
// Lexer (Go's text/template/parse/lex.go).

enum class ItemType {
  // An Error item carries its message in val and is always the last item in the stream.
  Error,
  Bool,
  Char,
  CharConstant,
  Complex,
  Assign,
  Declare,
  Eof,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  Keyword,  // keywords follow
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type;
  // Byte offset of the item's first byte in the template text.
  size_t pos;
  std::string val;
  // Set by the parser after lexing; zero until then.
  int line = 0;

  // As Go's item.String, for error texts.
  std::string String() const {
    if (type == ItemType::Eof) return "EOF";
    if (type == ItemType::Error) return val;
    // Every keyword type follows Keyword in the enum, so this comparison picks out keywords.
    if (type > ItemType::Keyword) return "<" + val + ">";
    size_t runes = 0;
    for (size_t i = 0; i < val.size(); i += DecodeRune(val, i).second) runes++;
    // Long values are cut at ten runes. Example: an eleven-rune text prints as its first ten
    // runes, quoted, then "...".
    if (runes > 10) return QuotePrefix(val, 10) + "...";
    return base::Quote(val);
  }
};

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr size_t kTrimMarkerLen = 2;  // "- " or " -"

// The marker needs a space on its inner side, so "{{-3}}" starts a negative number rather than
// trimming.
bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }
bool HasRightTrimMarker(std::string_view s) { return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-'; }

// Counts the spaces a trim marker removes: RightTrimLength at the end of the text before "{{",
// LeftTrimLength at the start of the text after "}}".
size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) n--;
  return s.size() - n;
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(s[n])) n++;
  return n;
}

// A state machine: each Lex function consumes runes, may append items, and returns the next state.
// start_ marks where the pending item began and pos_ is the read position.
class Lexer {
 public:
  // breakOK and continueOK are false when a function of that name exists, so the word lexes as an
  // identifier instead of a keyword.
  Lexer(std::string_view input, bool breakOK, bool continueOK)
      : input_(input), breakOK_(breakOK), continueOK_(continueOK) {}

  // The whole item stream, ending with an EOF or an error item. Lines are
  // filled in by the caller.
  std::vector<Item> Run() {
    State state = State::Text;
    while (state != State::Done) state = Step(state);
    return std::move(items_);
  }

 private:
  enum class State {
    Text,
    LeftDelim,
    Comment,
    RightDelim,
    InsideAction,
    Space,
    Identifier,
    Field,
    Variable,
    Char,
    Number,
    Quote,
    RawQuote,
    Done
  };

  State Step(State s) {
    switch (s) {
      case State::Text: return LexText();
      case State::LeftDelim: return LexLeftDelim();
      case State::Comment: return LexComment();
      case State::RightDelim: return LexRightDelim();
      case State::InsideAction: return LexInsideAction();
      case State::Space: return LexSpace();
      case State::Identifier: return LexIdentifier();
      case State::Field: return LexFieldOrVariable(ItemType::Field);
      case State::Variable: return LexVariable();
      case State::Char: return LexChar();
      case State::Number: return LexNumber();
      case State::Quote: return LexQuote();
      case State::RawQuote: return LexRawQuote();
      case State::Done: break;
    }
    return State::Done;
  }

  int32_t Next() {
    // At the end Next returns kEOF with width 0, so a following Backup leaves pos_ where it is.
    if (pos_ >= input_.size()) {
      width_ = 0;
      return kEOF;
    }
    auto [r, w] = DecodeRune(input_, pos_);
    width_ = w;
    pos_ += w;
    return r;
  }
  // Undoes only the latest Next; width_ holds just one rune's width.
  void Backup() { pos_ -= width_; }
  int32_t Peek() {
    int32_t r = Next();
    Backup();
    return r;
  }
  bool Accept(std::string_view valid) {
    int32_t r = Next();
    // Only ASCII runes can match `valid`.
    if (r != kEOF && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    Backup();
    return false;
  }
  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }

  Item ThisItem(ItemType t) {
    // Takes the text from start_ to pos_ and moves start_ up, so the next item starts where this
    // one ended.
    Item i{t, start_, std::string(input_.substr(start_, pos_ - start_))};
    start_ = pos_;
    return i;
  }
  State Emit(ItemType t) {
    items_.push_back(ThisItem(t));
    // The state to resume in depends on whether an action is open.
    return insideAction_ ? State::InsideAction : State::Text;
  }
  void Ignore() { start_ = pos_; }
  State Errorf(std::string message) {
    // The error item stops the machine; the parser reports it when it reads that far.
    items_.push_back(Item{ItemType::Error, start_, std::move(message)});
    return State::Done;
  }

  // First: "}}" comes next, possibly after " -"; second: that trim marker is present.
  std::pair<bool, bool> AtRightDelim() const {
    std::string_view rest = input_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) return {true, true};
    if (rest.starts_with(kRightDelim)) return {true, false};
    return {false, false};
  }

  // What may follow an identifier, field or variable; anything else right after one is a lexing
  // error.
  bool AtTerminator() {
    int32_t r = Peek();
    if (IsSpace(r)) return true;
    switch (r) {
      case kEOF:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(': return true;
      default: break;
    }
    return input_.substr(pos_).starts_with(kRightDelim);
  }

  // Emits the text before the next "{{", trimmed of trailing spaces when that delimiter has a left
  // trim marker. Example: "a  {{- x}}" gives the text item "a".
  State LexText() {
    size_t x = input_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
      if (x > pos_) {
        pos_ = x;
        size_t trim = 0;
        if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
          // Only the text since start_ is trimmed, never text already emitted.
          trim = RightTrimLength(input_.substr(start_, pos_ - start_));
        }
        pos_ -= trim;
        Item i = ThisItem(ItemType::Text);
        pos_ += trim;
        Ignore();
        // Text trimmed to nothing produces no item.
        if (!i.val.empty()) items_.push_back(std::move(i));
      }
      return State::LeftDelim;
    }
    // No delimiter left: the rest is one text item, then EOF.
    pos_ = input_.size();
    if (pos_ > start_) items_.push_back(ThisItem(ItemType::Text));
    items_.push_back(ThisItem(ItemType::Eof));
    return State::Done;
  }

  State LexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = HasLeftTrimMarker(input_.substr(pos_));
    size_t afterMarker = trim ? kTrimMarkerLen : 0;
    // A comment may follow a trim marker; neither the "{{" nor the marker becomes an item.
    if (input_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
      pos_ += afterMarker;
      Ignore();
      return State::Comment;
    }
    // The item holds only "{{", without the marker; the paren count restarts for each action.
    Item i = ThisItem(ItemType::LeftDelim);
    insideAction_ = true;
    pos_ += afterMarker;
    Ignore();
    parenDepth_ = 0;
    items_.push_back(std::move(i));
    return State::InsideAction;
  }

  State LexComment() {
    pos_ += kLeftComment.size();
    size_t x = input_.find(kRightComment, pos_);
    if (x == std::string_view::npos) return Errorf("unclosed comment");
    pos_ = x + kRightComment.size();
    auto [delim, trim] = AtRightDelim();
    if (!delim) return Errorf("comment ends before closing delimiter");
    if (trim) pos_ += kTrimMarkerLen;
    pos_ += kRightDelim.size();
    // A marked close also drops the spaces after "}}".
    if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
    return State::Text;
  }

  State LexRightDelim() {
    auto [delim, trim] = AtRightDelim();
    (void)delim;
    // Only reached after AtRightDelim found a delimiter. With a trim marker, the marker is skipped
    // before the item and the spaces after "}}" are dropped. Example: "x -}}\n  y" leaves the text
    // item "y".
    if (trim) {
      pos_ += kTrimMarkerLen;
      Ignore();
    }
    pos_ += kRightDelim.size();
    Item i = ThisItem(ItemType::RightDelim);
    if (trim) {
      pos_ += LeftTrimLength(input_.substr(pos_));
      Ignore();
    }
    // Emit now returns to text lexing.
    insideAction_ = false;
    items_.push_back(std::move(i));
    return State::Text;
  }

  State LexInsideAction() {
    auto [delim, trim] = AtRightDelim();
    (void)trim;
    if (delim) {
      if (parenDepth_ == 0) return State::RightDelim;
      // A "}}" inside open parentheses ends lexing with an error.
      return Errorf("unclosed left paren");
    }
    int32_t r = Next();
    if (r == kEOF) return Errorf("unclosed action");
    if (IsSpace(r)) {
      Backup();  // the space may start " -}}"
      return State::Space;
    }
    switch (r) {
      case '=': return Emit(ItemType::Assign);
      case ':':
        // A colon must be followed by '='.
        if (Next() != '=') return Errorf("expected :=");
        return Emit(ItemType::Declare);
      case '|': return Emit(ItemType::Pipe);
      case '"': return State::Quote;
      case '`': return State::RawQuote;
      case '$': return State::Variable;
      case '\'': return State::Char;
      case '.':
        // ".field" unless a digit follows, which makes a number.
        if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::Field;
        Backup();
        return State::Number;
      // The depth lets the delimiter check above catch a "}}" inside parentheses and the next case
      // catch a stray ")".
      case '(': parenDepth_++; return Emit(ItemType::LeftParen);
      case ')':
        parenDepth_--;
        if (parenDepth_ < 0) return Errorf("unexpected right paren");
        return Emit(ItemType::RightParen);
      default: break;
    }
    // A sign or digit hands over to the number scanner, which rejects what is not a number.
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      Backup();
      return State::Number;
    }
    if (IsAlphaNumeric(r)) {
      Backup();
      return State::Identifier;
    }
    // Other printable ASCII characters, such as ',', become Char items; the parser takes ','
    // between range variables and rejects the rest.
    if (r < 0x80 && r >= 0x20 && r < 0x7F) return Emit(ItemType::Char);
    return Errorf("unrecognized character in action: " + FormatUnicode(r));
  }

  State LexSpace() {
    size_t numSpaces = 0;
    while (IsSpace(Peek())) {
      Next();
      numSpaces++;
    }
    // A trim-marked right delimiter starts with a space: leave it in place.
    std::string_view last = input_.substr(pos_ - 1);
    // If the spaces end in " -}}", the last one belongs to the marker: it is given back, and when
    // it was the only space no Space item is emitted. Example: "x  -}}" gives one Space item of
    // one blank.
    if (HasRightTrimMarker(last) && last.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
      pos_--;
      if (numSpaces == 1) return State::RightDelim;
    }
    return Emit(ItemType::Space);
  }

  State LexIdentifier() {
    for (;;) {
      int32_t r = Next();
      if (IsAlphaNumeric(r)) continue;
      Backup();
      std::string_view word = input_.substr(start_, pos_ - start_);
      // A word must end at a terminator. Example: "abc#" fails with "bad character U+0023 '#'".
      if (!AtTerminator()) return Errorf("bad character " + FormatUnicode(r));
      static const std::map<std::string_view, ItemType> keywords = {
          {"block", ItemType::Block},
          {"break", ItemType::Break},
          {"continue", ItemType::Continue},
          {"define", ItemType::Define},
          {"else", ItemType::Else},
          {"end", ItemType::End},
          {"if", ItemType::If},
          {"range", ItemType::Range},
          {"nil", ItemType::Nil},
          {"template", ItemType::Template},
          {"with", ItemType::With},
      };
      if (auto k = keywords.find(word); k != keywords.end()) {
        // break and continue count as keywords only when no function of that name exists; see the
        // constructor.
        if ((k->second == ItemType::Break && !breakOK_) || (k->second == ItemType::Continue && !continueOK_)) {
          return Emit(ItemType::Identifier);
        }
        return Emit(k->second);
      }
      // true and false lex as Bool items, never as identifiers.
      if (word == "true" || word == "false") return Emit(ItemType::Bool);
      return Emit(ItemType::Identifier);
    }
  }

  State LexVariable() {
    if (AtTerminator()) return Emit(ItemType::Variable);  // just "$"
    return LexFieldOrVariable(ItemType::Variable);
  }

  State LexFieldOrVariable(ItemType type) {
    // For a field, a "." followed by a terminator is dot itself, as in "{{.}}".
    if (AtTerminator()) return Emit(type == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
    int32_t r = 0;
    for (;;) {
      r = Next();
      if (!IsAlphaNumeric(r)) {
        Backup();
        break;
      }
    }
    // Example: ".a-b" stops at '-', which is no terminator, and fails with "bad character U+002D
    // '-'".
    if (!AtTerminator()) return Errorf("bad character " + FormatUnicode(r));
    return Emit(type);
  }

  State LexChar() {
    // Scans to the closing quote, skipping escaped characters; the parser checks what is between.
    for (;;) {
      int32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEOF && r != '\n') continue;
        return Errorf("unterminated character constant");
      }
      if (r == kEOF || r == '\n') return Errorf("unterminated character constant");
      if (r == '\'') break;
    }
    return Emit(ItemType::CharConstant);
  }

  State LexNumber() {
    // The error quotes everything consumed so far, including the offending character.
    if (!ScanNumber()) return Errorf("bad number syntax: " + base::Quote(input_.substr(start_, pos_ - start_)));
    if (int32_t sign = Peek(); sign == '+' || sign == '-') {
      // Complex: 1+2i.
      if (!ScanNumber() || input_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + base::Quote(input_.substr(start_, pos_ - start_)));
      }
      // The complex literal is lexed whole so the parser can reject it with its full text.
      return Emit(ItemType::Complex);
    }
    return Emit(ItemType::Number);
  }

  // Accepts the widest token that could be a number; whether it has a value is decided in the
  // parser.
  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    // digits.size() tells which set was chosen above: 11 is the decimal set, which alone takes an
    // 'e' exponent; 23 is the hex set, which alone takes 'p'.
    if (digits.size() == 10 + 1 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 16 + 6 + 1 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    // An imaginary suffix is taken so the literal can be rejected whole.
    Accept("i");
    // A letter or digit right after the number fails and is consumed, so the error text shows it.
    // Example: "12ab" reports "12a".
    if (IsAlphaNumeric(Peek())) {
      Next();
      return false;
    }
    return true;
  }

  State LexQuote() {
    for (;;) {
      int32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEOF && r != '\n') continue;
        return Errorf("unterminated quoted string");
      }
      if (r == kEOF || r == '\n') return Errorf("unterminated quoted string");
      if (r == '"') break;
    }
    return Emit(ItemType::String);
  }

  State LexRawQuote() {
    // Raw strings may span lines; only the end of input leaves one unclosed.
    for (;;) {
      int32_t r = Next();
      if (r == kEOF) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    return Emit(ItemType::RawString);
  }

  // A view into the caller's text, which must outlive the lexer; the items copy their values out
  // of it.
  std::string_view input_;
  bool breakOK_;
  bool continueOK_;
  size_t pos_ = 0;
  size_t start_ = 0;
  // Width of the last rune read, for Backup.
  size_t width_ = 0;
  // Open parentheses in the current action.
  int parenDepth_ = 0;
  // Whether Emit returns to InsideAction or to Text.
  bool insideAction_ = false;
  std::vector<Item> items_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parse tree (Go's text/template/parse/node.go, the nodes this engine uses).

namespace detail {

enum class NodeType {
  Text,
  Action,
  Bool,
  Chain,
  Command,
  Dot,
  Field,
  Identifier,
  If,
  List,
  Nil,
  Number,
  Pipe,
  Range,
  String,
  Variable,
  With,
  Else,
  End,
};

struct Node {
  // pos is a byte offset into the template text, used for error locations.
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // Go's String form of the node, shown in execution errors.
  virtual void WriteTo(std::string& sb) const = 0;
  std::string String() const {
    std::string s;
    WriteTo(s);
    return s;
  }
  NodeType type;
  size_t pos;
};
using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::List, p) {}
  void WriteTo(std::string& sb) const override {
    // The concatenation of the children's forms.
    for (const auto& n : nodes) n->WriteTo(sb);
  }
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void WriteTo(std::string& sb) const override { sb += text; }
  std::string text;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::Identifier, p), ident(std::move(i)) {}
  void WriteTo(std::string& sb) const override { sb += ident; }
  std::string ident;
};

// Splits at every dot. Example: "$x.a.b" gives {"$x", "a", "b"}; an empty string gives one empty
// part.
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

struct VariableNode : Node {
  VariableNode(size_t p, std::string_view name) : Node(NodeType::Variable, p), ident(SplitDots(name)) {}
  void WriteTo(std::string& sb) const override {
    for (size_t i = 0; i < ident.size(); i++) {
      if (i > 0) sb += '.';
      sb += ident[i];
    }
  }
  std::vector<std::string> ident;  // "$x", then the fields
};

struct FieldNode : Node {
  // `name` is ".A.B".
  FieldNode(size_t p, std::string_view name) : Node(NodeType::Field, p), ident(SplitDots(name.substr(1))) {}
  void WriteTo(std::string& sb) const override {
    for (const auto& id : ident) {
      sb += '.';
      sb += id;
    }
  }
  std::vector<std::string> ident;
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::Dot, p) {}
  void WriteTo(std::string& sb) const override { sb += '.'; }
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::Nil, p) {}
  void WriteTo(std::string& sb) const override { sb += "nil"; }
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void WriteTo(std::string& sb) const override { sb += value ? "true" : "false"; }
  bool value;
};

// Flags tell which kinds can hold the literal exactly, with the matching fields filled; several
// may be set. Example: "3" sets all three, "-1" all but isUint.
struct NumberNode : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void WriteTo(std::string& sb) const override { sb += text; }
  bool isInt = false;
  bool isUint = false;
  bool isFloat = false;
  int64_t int64 = 0;
  uint64_t uint64 = 0;
  double float64 = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
  void WriteTo(std::string& sb) const override { sb += quoted; }
  // quoted is the source form, printed in error texts; text is the unquoted value used at run
  // time.
  std::string quoted;
  std::string text;
};

struct PipeNode;

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::Command, p) {}
  void WriteTo(std::string& sb) const override;
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  PipeNode(size_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
  void WriteTo(std::string& sb) const override {
    if (!decl.empty()) {
      for (size_t i = 0; i < decl.size(); i++) {
        if (i > 0) sb += ", ";
        decl[i]->WriteTo(sb);
      }
      sb += isAssign ? " = " : " := ";
    }
    for (size_t i = 0; i < cmds.size(); i++) {
      if (i > 0) sb += " | ";
      cmds[i]->WriteTo(sb);
    }
  }
  // Line of the pipeline's first item.
  int line;
  bool isAssign = false;
  // Variables the pipeline declares or assigns, in source order; isAssign picks "=" over ":=".
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

void CommandNode::WriteTo(std::string& sb) const {
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) sb += ' ';
    // A parenthesized pipeline used as an argument prints with its parentheses.
    if (args[i]->type == NodeType::Pipe) {
      sb += '(';
      args[i]->WriteTo(sb);
      sb += ')';
      continue;
    }
    args[i]->WriteTo(sb);
  }
}

// A term followed by fields, such as "(f).a.b"; a field or variable followed by fields is folded
// into FieldNode or VariableNode by the parser instead.
struct ChainNode : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void WriteTo(std::string& sb) const override {
    if (node->type == NodeType::Pipe) {
      sb += '(';
      node->WriteTo(sb);
      sb += ')';
    } else {
      node->WriteTo(sb);
    }
    for (const auto& f : field) {
      sb += '.';
      sb += f;
    }
  }
  NodePtr node;
  std::vector<std::string> field;
};

struct ActionNode : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pp) : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
  void WriteTo(std::string& sb) const override {
    sb += "{{";
    pipe->WriteTo(sb);
    sb += "}}";
  }
  int line;
  std::unique_ptr<PipeNode> pipe;
};

// if, range and with.
struct BranchNode : Node {
  // line is the line of the pipeline that starts the branch.
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void WriteTo(std::string& sb) const override {
    sb += "{{";
    sb += type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    sb += ' ';
    pipe->WriteTo(sb);
    sb += "}}";
    list->WriteTo(sb);
    if (elseList) {
      sb += "{{else}}";
      elseList->WriteTo(sb);
    }
    sb += "{{end}}";
  }
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  // Null without {{else}}; for {{else if}} or {{else with}} it holds a one-node list with the
  // nested branch.
  std::unique_ptr<ListNode> elseList;
};

struct ElseNode : Node {
  ElseNode(size_t p, int l) : Node(NodeType::Else, p), line(l) {}
  void WriteTo(std::string& sb) const override { sb += "{{else}}"; }
  int line;
};

struct EndNode : Node {
  explicit EndNode(size_t p) : Node(NodeType::End, p) {}
  void WriteTo(std::string& sb) const override { sb += "{{end}}"; }
};

// What execution needs: the text for error locations, the FuncMap and the root list.
struct Tree {
  std::string name;
  std::string text;
  FuncMap funcs;
  std::unique_ptr<ListNode> root;
};

}  // namespace detail

namespace {

using namespace detail;

// The built-in functions this engine has, by name.
enum class Builtin { And, Or, Not, Len, Eq, Ne };

// Only these six names are built in; a FuncMap entry of the same name is looked up first when a
// call runs.
std::optional<Builtin> FindBuiltin(std::string_view name) {
  if (name == "and") return Builtin::And;
  if (name == "or") return Builtin::Or;
  if (name == "not") return Builtin::Not;
  if (name == "len") return Builtin::Len;
  if (name == "eq") return Builtin::Eq;
  if (name == "ne") return Builtin::Ne;
  return std::nullopt;
}

// Go's rule for FuncMap names.
bool GoodName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // The first character must be a letter or '_', digits only after it. Example: "f2" passes,
    // "2f" and "a-b" fail.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parser (Go's text/template/parse/parse.go).

struct ParseFailure {
  std::string message;
};

// Recursive descent over the lexer's item vector with a cursor; every failure throws ParseFailure
// with the full message already formed.
class Parser {
 public:
  Parser(const std::string& name, const std::string& text, const FuncMap& funcs) : name_(name), funcs_(funcs) {
    // A function named break or continue turns that word into an identifier, which then resolves
    // as a call.
    items_ = Lexer(text, !HasFunction("break"), !HasFunction("continue")).Run();
    // An item's line is the line of its first byte.
    size_t line = 1;
    size_t scanned = 0;
    for (auto& it : items_) {
      line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(scanned),
                                             text.begin() + static_cast<std::ptrdiff_t>(it.pos), '\n'));
      scanned = it.pos;
      it.line = static_cast<int>(line);
    }
  }

  std::unique_ptr<ListNode> Parse() {
    auto root = std::make_unique<ListNode>(Peek().pos);
    while (Peek().type != ItemType::Eof) {
      if (Peek().type == ItemType::LeftDelim) {
        // Looks past "{{" only to reject define, then rewinds so TextOrAction sees the delimiter.
        size_t mark = index_;
        Next();
        if (NextNonSpace().type == ItemType::Define) Errorf("{{define}} is not supported");
        index_ = mark;
      }
      NodePtr n = TextOrAction();
      // A stray {{end}} or {{else}} at top level has no branch to close.
      if (n->type == NodeType::End || n->type == NodeType::Else) Errorf("unexpected " + n->String());
      root->nodes.push_back(std::move(n));
    }
    return root;
  }

 private:
  bool HasFunction(std::string_view name) const { return funcs_.contains(name) || FindBuiltin(name).has_value(); }

  const Item& At(size_t i) {
    // Indices past the end clamp to the last item, which is EOF or an error, so reading on never
    // runs off the vector; furthest_ records the deepest read for error lines.
    i = std::min(i, items_.size() - 1);
    furthest_ = std::max(furthest_, i);
    return items_[i];
  }
  const Item& Next() { return At(index_++); }
  // Steps the cursor back one item, a space item included.
  void Backup() { index_--; }
  const Item& Peek() { return At(index_); }
  const Item& NextNonSpace() {
    for (;;) {
      const Item& it = Next();
      if (it.type != ItemType::Space) return it;
    }
  }
  const Item& PeekNonSpace() {
    // Consumes any spaces before the item but leaves the item itself unread.
    const Item& it = NextNonSpace();
    Backup();
    return it;
  }

  // Go reports the line of the latest item read from the lexer.
  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseFailure{"template: " + name_ + ":" +
                       std::to_string(items_[std::min(furthest_, items_.size() - 1)].line) + ": " + message};
  }

  const Item& Expect(ItemType type, const char* context) {
    // Skips spaces, then fails unless the item has the given type.
    const Item& it = NextNonSpace();
    if (it.type != type) Unexpected(it, context);
    return it;
  }

  [[noreturn]] void Unexpected(const Item& it, const std::string& context) {
    // A lexer error is reported as its own message; if it arose on a different line than the
    // action began, that start is added.
    if (it.type == ItemType::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != it.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(actionLine_);
        // For messages ending in "action", only " started at ..." is kept, giving for example
        // "unclosed action started at t:1".
        if (it.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Errorf(it.String() + extra);
    }
    Errorf("unexpected " + it.String() + " in " + context);
  }

  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
    // Collects nodes until {{end}} or {{else}}, which is returned for the caller to check; running
    // out of input is an error.
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::Eof) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  NodePtr TextOrAction() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::Text: return std::make_unique<TextNode>(it.pos, it.val);
      case ItemType::LeftDelim: {
        // Remembered for lexer errors met inside the action; reset once it is parsed.
        actionLine_ = it.line;
        NodePtr n = Action();
        actionLine_ = 0;
        return n;
      }
      default: Unexpected(it, "input");
    }
  }

  NodePtr Action() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::Block:
      case ItemType::Break:
      case ItemType::Continue:
      // Errorf throws, so these cases never fall through to else.
      case ItemType::Template: Errorf("{{" + it.val + "}} is not supported");
      case ItemType::Else: return ElseControl();
      case ItemType::End: return EndControl();
      case ItemType::If: return BranchControl(NodeType::If, "if");
      case ItemType::Range: return BranchControl(NodeType::Range, "range");
      case ItemType::With: return BranchControl(NodeType::With, "with");
      default: break;
    }
    // Not a control word: give it back and parse the whole action as a pipeline.
    Backup();
    const Item& first = Peek();
    size_t pos = first.pos;
    int line = first.line;
    return std::make_unique<ActionNode>(pos, line, Pipeline("command", ItemType::RightDelim));
  }

  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    const Item& first = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
  decls:
    // Declarations come first: "$x :=", "$x =" or, in range, "$i, $e :="; the goto lets range read
    // a second variable.
    if (const Item& v = PeekNonSpace(); v.type == ItemType::Variable) {
      size_t varIndex = index_;
      Item var = Next();
      const Item& next = PeekNonSpace();
      if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
        pipe->isAssign = next.type == ItemType::Assign;
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(var.pos, var.val));
        // The variable is in scope from here, for the rest of the pipeline and the branch body.
        vars_.push_back(var.val);
      } else if (next.type == ItemType::Char && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(var.pos, var.val));
        vars_.push_back(var.val);
        // Only range takes two variables; after the comma only a variable or a closing item may
        // come.
        if (context == "range" && pipe->decl.size() < 2) {
          switch (PeekNonSpace().type) {
            case ItemType::Variable:
            case ItemType::RightDelim:
            case ItemType::RightParen: goto decls;  // the second variable of a range
            default: Errorf("range can only initialize variables");
          }
        }
        // Reached when a comma follows a variable outside range, or follows the second range
        // variable.
        Errorf("too many declarations in " + context);
      } else {
        index_ = varIndex;  // not a declaration: the variable is an operand
      }
    }
    for (;;) {
      const Item& it = NextNonSpace();
      if (it.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (it.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default: Unexpected(it, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const std::string& context) {
    // Later stages get the previous value as an extra argument, so a literal or dot cannot stand
    // there. Example: "{{.x | 3}}" fails at stage 2.
    if (pipe.cmds.empty()) Errorf("missing value for " + context);
    for (size_t i = 1; i < pipe.cmds.size(); i++) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String: Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  NodePtr BranchControl(NodeType type, const std::string& context) {
    // Variables declared in the branch's pipeline or body go out of scope after its {{end}}.
    size_t savedVars = vars_.size();
    auto pipe = Pipeline(context, ItemType::RightDelim);
    auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    node->pipe = std::move(pipe);
    auto [list, next] = ItemList();
    node->list = std::move(list);
    if (next->type == NodeType::Else) {
      // "{{else if ...}}" and "{{else with ...}}" nest a new branch that the
      // same {{end}} closes.
      if ((type == NodeType::If && Peek().type == ItemType::If) ||
          (type == NodeType::With && Peek().type == ItemType::With)) {
        // Consumes the if or with that ElseControl left unread; the nested call parses its
        // pipeline, its lists and the shared {{end}}.
        Next();
        node->elseList = std::make_unique<ListNode>(next->pos);
        node->elseList->nodes.push_back(BranchControl(type, context));
      } else {
        auto [elseList, end] = ItemList();
        // Only one plain {{else}} is allowed; a second one ends the list and fails here.
        if (end->type != NodeType::End) Errorf("expected end; found " + end->String());
        node->elseList = std::move(elseList);
      }
    }
    vars_.resize(savedVars);
    return node;
  }

  // {{end}} takes nothing before its closing delimiter.
  NodePtr EndControl() { return std::make_unique<EndNode>(Expect(ItemType::RightDelim, "end").pos); }

  NodePtr ElseControl() {
    const Item& peek = PeekNonSpace();
    // For else if and else with, the keyword stays unread for BranchControl to see.
    if (peek.type == ItemType::If || peek.type == ItemType::With)
      return std::make_unique<ElseNode>(peek.pos, peek.line);
    const Item& it = Expect(ItemType::RightDelim, "else");
    return std::make_unique<ElseNode>(it.pos, it.line);
  }

  std::unique_ptr<CommandNode> Command() {
    // Reads operands separated by spaces until '|', ')' or '}}'; a closing item is left for the
    // caller, a '|' is consumed.
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    for (;;) {
      // Skips spaces before the operand, so Operand and Next below see items directly.
      PeekNonSpace();
      if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
      const Item& it = Next();
      if (it.type == ItemType::Space) continue;
      if (it.type == ItemType::RightDelim || it.type == ItemType::RightParen) {
        Backup();
      } else if (it.type != ItemType::Pipe) {
        Unexpected(it, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Errorf("empty command");
    return cmd;
  }

  NodePtr Operand() {
    // A term followed directly by .field items becomes a chain; for a field or variable it is
    // folded into one longer name. Example: "$x.a.b" lexes as $x, .a, .b and becomes a
    // VariableNode with {$x, a, b}.
    NodePtr node = Term();
    if (!node) return nullptr;
    if (Peek().type == ItemType::Field) {
      size_t chainPos = Peek().pos;
      auto chain = std::make_unique<ChainNode>(chainPos, std::move(node));
      while (Peek().type == ItemType::Field) chain->field.push_back(Next().val.substr(1));
      switch (chain->node->type) {
        case NodeType::Field: return std::make_unique<FieldNode>(chainPos, chain->String());
        case NodeType::Variable: return std::make_unique<VariableNode>(chainPos, chain->String());
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        // Fields of a literal, nil or dot fail. Example: "true.x".
        case NodeType::Dot: Errorf("unexpected . after term " + base::Quote(chain->node->String()));
        default: return chain;
      }
    }
    return node;
  }

  NodePtr Term() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::Identifier:
        // Function names are checked against the FuncMap and the builtins at parse time.
        if (!HasFunction(it.val)) Errorf("function " + base::Quote(it.val) + " not defined");
        return std::make_unique<IdentifierNode>(it.pos, it.val);
      case ItemType::Dot: return std::make_unique<DotNode>(it.pos);
      case ItemType::Nil: return std::make_unique<NilNode>(it.pos);
      case ItemType::Variable: return UseVar(it.pos, it.val);
      case ItemType::Field: return std::make_unique<FieldNode>(it.pos, it.val);
      case ItemType::Bool: return std::make_unique<BoolNode>(it.pos, it.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number: return NewNumber(it);
      // The parenthesized pipeline itself is the term; its items up to ')' are consumed.
      case ItemType::LeftParen: return Pipeline("parenthesized pipeline", ItemType::RightParen);
      case ItemType::String:
      case ItemType::RawString: {
        auto s = Unquote(it.val);
        if (!s) Errorf("invalid syntax");
        return std::make_unique<StringNode>(it.pos, it.val, std::move(*s));
      }
      default: break;
    }
    // Not a term: the item is put back for the caller.
    Backup();
    return nullptr;
  }

  NodePtr UseVar(size_t pos, const std::string& name) {
    auto v = std::make_unique<VariableNode>(pos, name);
    // Only the base name must be in scope; fields after it are resolved at run time.
    if (std::find(vars_.begin(), vars_.end(), v->ident[0]) == vars_.end()) {
      Errorf("undefined variable " + base::Quote(v->ident[0]));
    }
    return v;
  }

  NodePtr NewNumber(const Item& it) {
    auto n = std::make_unique<NumberNode>(it.pos, it.val);
    const std::string& text = it.val;
    if (it.type == ItemType::CharConstant) {
      // A character constant is unquoted like a string and must be exactly one character. Example:
      // 'a' gives 97 in all three kinds; 'ab' fails as malformed.
      std::string_view rest = std::string_view(text).substr(1);
      int32_t r = 0;
      bool multibyte = false;
      if (rest.empty() || !UnquoteChar(rest, '\'', r, multibyte)) Errorf("invalid syntax");
      if (rest != "'") Errorf("malformed character constant: " + text);
      n->isInt = n->isUint = n->isFloat = true;
      n->int64 = r;
      n->uint64 = static_cast<uint64_t>(r);
      n->float64 = r;
      return n;
    }
    if (it.type == ItemType::Complex || (!text.empty() && text.back() == 'i')) {
      Errorf("illegal number syntax: " + base::Quote(text));  // complex numbers are not supported
    }
    // Tries both signednesses; a literal may fit one, both or neither.
    auto u = ParseUint0(text);
    if (u) {
      n->isUint = true;
      n->uint64 = *u;
    }
    if (auto i = ParseInt0(text)) {
      n->isInt = true;
      n->int64 = *i;
      if (*i == 0) {
        n->isUint = true;  // -0
        n->uint64 = 0;
      }
    }
    if (n->isInt) {
      n->isFloat = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->isUint) {
      n->isFloat = true;
      n->float64 = static_cast<double>(n->uint64);
    } else if (auto f = ParseFloat(text)) {
      // Looks like an integer but parses only as a float: too large.
      if (text.find_first_of(".eEpP") == std::string::npos) Errorf("integer overflow: " + base::Quote(text));
      n->isFloat = true;
      n->float64 = *f;
      // A whole float inside the int64 range also counts as an int, and inside uint64's as a uint;
      // the bounds keep the casts in range. Example: "1e3" sets all three kinds to 1000.
      if (std::trunc(*f) == *f && std::fabs(*f) < 9.2e18) {
        n->isInt = true;
        n->int64 = static_cast<int64_t>(*f);
      }
      if (std::trunc(*f) == *f && *f >= 0 && *f < 1.8e19) {
        n->isUint = true;
        n->uint64 = static_cast<uint64_t>(*f);
      }
    }
    if (!n->isInt && !n->isUint && !n->isFloat) Errorf("illegal number syntax: " + base::Quote(text));
    return n;
  }

  std::string name_;
  const FuncMap& funcs_;
  std::vector<Item> items_;
  size_t index_ = 0;
  size_t furthest_ = 0;
  // Names in scope while parsing, innermost last; "$" is always there.
  std::vector<std::string> vars_{"$"};
  // Line where the current action began, 0 outside one.
  int actionLine_ = 0;
};

// ---------------------------------------------------------------------------
// Values: a JSON value as the Go value it stands for.

// Invalid (no pointer) is Go's zero reflect.Value: a missing key, nil data.
// `boxed` marks a value still inside an interface{} (an element of a map or a
// list, as Go sees decoded JSON); a boxed null is a nil interface.
struct Value {
  const Json* json = nullptr;
  std::shared_ptr<const Json> owner;  // keeps computed values alive
  bool boxed = false;

  bool Valid() const { return json != nullptr; }
  bool NilInterface() const { return boxed && json->is_null(); }

  // A computed value; a null stands for a nil interface{}, as a Go function
  // returning interface{} gives.
  static Value Of(Json j) {
    auto owned = std::make_shared<const Json>(std::move(j));
    const Json* p = owned.get();
    // A null result starts boxed, so it acts as a nil interface, not as no value.
    return Value{p, std::move(owned), p->is_null()};
  }
  // An element of this value, boxed as Go's map and list elements are.
  Value Element(const Json& j) const { return Value{&j, owner, true}; }
};

// Go's indirectInterface: the concrete value inside, nil becoming invalid.
Value Unbox(Value v) {
  // Only boxed values change; unboxing twice is harmless.
  if (!v.boxed) return v;
  if (v.json->is_null()) return Value{};
  v.boxed = false;
  return v;
}

bool FitsInt64(const Json& j) {
  // Unsigned JSON numbers up to INT64_MAX count as int.
  return j.is_number_integer() &&
         (!j.is_number_unsigned() || j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// The Go type a JSON value stands for.
std::string ConcreteTypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: return "map[string]interface {}";
    case Json::value_t::array: return "[]interface {}";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer: return "int";
    case Json::value_t::number_unsigned: return FitsInt64(j) ? "int" : "uint64";
    case Json::value_t::number_float: return "float64";
    default: return "interface {}";
  }
}

// A boxed value reports the interface type until it is unboxed.
std::string TypeName(const Value& v) { return v.boxed ? "interface {}" : ConcreteTypeName(*v.json); }

// Go's %v of a float64: strconv's shortest 'g' form.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest round-trip scientific form gives the digits and exponent, which are then laid
  // out. Example: 1234.5 gives digits 12345, exp 3 and "1234.5"; 0.00012 gives exp -4 and
  // "0.00012".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view expText = s.substr(e + 1);
  if (expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  auto nd = static_cast<int>(digits.size());
  int dp = exp + 1;
  std::string out = neg ? "-" : "";
  // Exponents below -4 or from 6 up use e-notation. Example: 1e21 prints "1e+21".
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits: 1e-05, 1e+21.
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    // Whole numbers are padded with zeros. Example: 1500 has digits 15 and dp 4, and prints
    // "1500".
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp));
    out += '.';
    out += digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

// An object's keys in the order Go's fmt and range visit map keys.
std::vector<const std::string*> SortedKeys(const Json& object) {
  std::vector<const std::string*> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(&it.key());
  // Byte-wise key order, regardless of ordered_json's insertion order; the pointers stay valid
  // only while the object is unchanged.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  return keys;
}

// Go's %v of the value a JSON value stands for; with `verbS`, its %s, which
// marks numbers and booleans as "%!s(int=1)".
void FormatJson(std::string& out, const Json& j, bool verbS = false) {
  // With verbS, numbers and booleans are wrapped as "%!s(type=text)"; strings print plain either
  // way.
  auto scalar = [&](const char* type, const std::string& text) {
    if (verbS) {
      out += "%!s(";
      out += type;
      out += '=';
      out += text;
      out += ')';
    } else {
      out += text;
    }
  };
  switch (j.type()) {
    case Json::value_t::null: out += "<nil>"; return;
    // Strings are written as they are, without quotes.
    case Json::value_t::string: out += j.get_ref<const std::string&>(); return;
    case Json::value_t::boolean: scalar("bool", j.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer: scalar("int", std::to_string(j.get<int64_t>())); return;
    case Json::value_t::number_unsigned:
      scalar(FitsInt64(j) ? "int" : "uint64", std::to_string(j.get<uint64_t>()));
      return;
    case Json::value_t::number_float: scalar("float64", FormatFloat(j.get<double>())); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ' ';
        first = false;
        FormatJson(out, e, verbS);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      // Nested values keep the verb. Example: {"b":1,"a":"x"} prints "map[a:x b:1]".
      for (const std::string* k : SortedKeys(j)) {
        if (!first) out += ' ';
        first = false;
        out += *k;
        out += ':';
        FormatJson(out, j.at(*k), verbS);
      }
      out += ']';
      return;
    }
    default: out += "<nil>"; return;
  }
}

std::string Format(const Value& v, bool verbS = false) {
  // No value prints as "<no value>", while a JSON null prints "<nil>".
  if (!v.Valid()) return "<no value>";
  std::string out;
  FormatJson(out, *v.json, verbS);
  return out;
}

// Go's truth of a value (isTrue after indirectInterface).
bool Truth(const Value& value) {
  // A nil interface unboxes to no value and so is false.
  Value v = Unbox(value);
  if (!v.Valid()) return false;
  const Json& j = *v.json;
  switch (j.type()) {
    case Json::value_t::object:
    case Json::value_t::array: return !j.empty();
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return j.get<uint64_t>() != 0;
    case Json::value_t::number_float: return j.get<double>() != 0;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Executor (Go's text/template/exec.go and funcs.go).

struct ExecFailure {
  base::Error error;
};
// Kept apart from ExecFailure so a writer's error reaches the caller without the template prefix.
struct WriteFailure {
  base::Error error;
};
// A function's own failure, wrapped by the caller with the position.
struct CallFailure {
  base::Error error;
};

using Args = std::span<const NodePtr>;

// Walks the tree once per Run, writing output as it goes; node_ names the node being evaluated for
// error prefixes, and vars_ is a stack searched from the top.
class Executor {
 public:
  Executor(const Tree& tree, const Writer& write) : tree_(tree), write_(write) {}

  void Run(const Json& data) {
    // Null data is treated as no value at all, so "{{.x}}" on it prints "<no value>".
    Value root = data.is_null() ? Value{} : Value{&data, nullptr, false};
    // $ sits at the bottom of the variable stack for the whole run.
    vars_.push_back({"$", root});
    Walk(root, *tree_.root);
  }

 private:
  struct Variable {
    std::string name;
    Value value;
  };

  // Go's ErrorContext: "name:line:col" of the node.
  std::string Location(const Node& n) const {
    std::string_view before = std::string_view(tree_.text).substr(0, n.pos);
    size_t nl = before.rfind('\n');
    size_t col = nl == std::string_view::npos ? n.pos : n.pos - (nl + 1);
    auto line = 1 + std::count(before.begin(), before.end(), '\n');
    return tree_.name + ":" + std::to_string(line) + ":" + std::to_string(col);
  }

  std::string Prefix() const {
    // Without a current node only the template name is given.
    if (!node_) return "template: " + tree_.name + ": ";
    return "template: " + Location(*node_) + ": executing " + base::Quote(tree_.name) + " at <" + node_->String() +
           ">: ";
  }

  [[noreturn]] void Errorf(const std::string& message) const {
    throw ExecFailure{base::Error::New(Prefix() + message)};
  }

  void At(const Node& n) { node_ = &n; }

  void Write(std::string_view s) {
    // Empty chunks never reach the writer.
    if (s.empty()) return;
    if (base::Error err = write_(s)) throw WriteFailure{err};
  }

  void SetVar(const std::string& name, const Value& v) {
    // Assigns to the innermost variable of that name; "=" never creates one.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) {
        it->value = v;
        return;
      }
    }
    Errorf("undefined variable: " + name);
  }

  Value VarValue(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    Errorf("undefined variable: " + name);
  }

  void Walk(const Value& dot, const Node& node) {
    At(node);
    switch (node.type) {
      case NodeType::Action: {
        const auto& action = static_cast<const ActionNode&>(node);
        // Variables declared here persist until the enclosing {{end}}; a
        // declaration prints nothing.
        Value val = EvalPipeline(dot, *action.pipe);
        if (action.pipe->decl.empty()) {
          At(node);
          Write(Format(val));
        }
        return;
      }
      case NodeType::If:
      case NodeType::With: WalkIfOrWith(dot, static_cast<const BranchNode&>(node)); return;
      case NodeType::List:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) Walk(dot, *n);
        return;
      case NodeType::Range: WalkRange(dot, static_cast<const BranchNode&>(node)); return;
      case NodeType::Text: Write(static_cast<const TextNode&>(node).text); return;
      default: Errorf("unknown node: " + node.String());
    }
  }

  // Variables declared in the condition stay visible in both branches and are dropped afterwards;
  // with passes the condition's value as dot, if keeps the old dot.
  void WalkIfOrWith(const Value& dot, const BranchNode& b) {
    size_t mark = vars_.size();
    Value val = EvalPipeline(dot, *b.pipe);
    if (Truth(val)) {
      Walk(b.type == NodeType::With ? val : dot, *b.list);
    } else if (b.elseList) {
      Walk(dot, *b.elseList);
    }
    vars_.resize(mark);
  }

  void WalkRange(const Value& dot, const BranchNode& r) {
    At(r);
    size_t outer = vars_.size();
    // The ranged value is unboxed, so a nil element ranges as nothing.
    Value val = Unbox(EvalPipeline(dot, *r.pipe));
    // mark sits just above the range variables, so each iteration drops what its body declared
    // while keeping them.
    size_t mark = vars_.size();
    const auto& decl = r.pipe->decl;
    auto oneIteration = [&](const Value& index, const Value& elem) {
      if (!decl.empty()) {
        if (r.pipe->isAssign) {
          // With "=" a single variable gets the element; with two, the first gets the index and
          // the second the element.
          SetVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
        } else {
          // With ":=" the range variables are the top stack entries: the last one declared gets
          // the element, the one before it the index. Example: "$i, $e :=" pushes $i then $e, so
          // $e is at size-1 and $i at size-2.
          vars_[vars_.size() - 1].value = elem;
        }
      }
      if (decl.size() > 1) {
        if (r.pipe->isAssign) {
          SetVar(decl[1]->ident[0], elem);
        } else {
          vars_[vars_.size() - 2].value = index;
        }
      }
      Walk(elem, *r.list);
      vars_.resize(mark);
    };
    bool ran = false;
    if (val.Valid()) {
      const Json& j = *val.json;
      if (j.is_array()) {
        for (size_t i = 0; i < j.size(); i++) {
          // Indices are ints; elements are boxed, as items of a decoded list.
          oneIteration(Value::Of(Json(static_cast<int64_t>(i))), val.Element(j[i]));
        }
        ran = !j.empty();
      } else if (j.is_object()) {
        // Objects are visited in sorted key order, with the key as the index.
        for (const std::string* k : SortedKeys(j)) oneIteration(Value::Of(Json(*k)), val.Element(j.at(*k)));
        ran = !j.empty();
      } else {
        // Strings, numbers and booleans cannot be ranged; no value ranges zero times and goes to
        // the else list.
        Errorf("range can't iterate over " + Format(val));
      }
    }
    if (!ran && r.elseList) Walk(dot, *r.elseList);
    // Drops the variables the range pipeline declared.
    vars_.resize(outer);
  }

  Value EvalPipeline(const Value& dot, const PipeNode& pipe) {
    At(pipe);
    // Empty for the first command, which therefore gets no extra argument.
    std::optional<Value> value;
    for (const auto& cmd : pipe.cmds) {
      // The previous command's value is this one's final argument.
      value = Unbox(EvalCommand(dot, *cmd, value));
    }
    for (const auto& v : pipe.decl) {
      if (pipe.isAssign) {
        SetVar(v->ident[0], *value);
      } else {
        // ":=" pushes new entries that shadow outer ones of the same name until the scope's saved
        // size is restored.
        vars_.push_back({v->ident[0], *value});
      }
    }
    // A parsed pipeline has at least one command, so value is set.
    return *value;
  }

  void NotAFunction(Args args, const std::optional<Value>& final) const {
    // Only functions and field chains may take arguments or a piped value; a literal, dot or plain
    // variable may not.
    if (args.size() > 1 || final) Errorf("can't give argument to non-function " + args[0]->String());
  }

  Value EvalCommand(const Value& dot, const CommandNode& cmd, const std::optional<Value>& final) {
    const Node& first = *cmd.args[0];
    Args args(cmd.args);
    switch (first.type) {
      case NodeType::Field: return EvalFieldNode(dot, static_cast<const FieldNode&>(first), args, final);
      case NodeType::Chain: return EvalChainNode(dot, static_cast<const ChainNode&>(first), args, final);
      case NodeType::Identifier: return EvalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, args, final);
      // A parenthesized pipeline in command position takes no arguments either.
      case NodeType::Pipe: NotAFunction(args, final); return EvalPipeline(dot, static_cast<const PipeNode&>(first));
      case NodeType::Variable: return EvalVariableNode(static_cast<const VariableNode&>(first), args, final);
      default: break;
    }
    At(first);
    NotAFunction(args, final);
    switch (first.type) {
      case NodeType::Bool: return Value::Of(Json(static_cast<const BoolNode&>(first).value));
      case NodeType::Dot: return dot;
      case NodeType::Nil: Errorf("nil is not a command");
      case NodeType::Number: return IdealConstant(static_cast<const NumberNode&>(first));
      case NodeType::String: return Value::Of(Json(static_cast<const StringNode&>(first).text));
      default: Errorf("can't evaluate command " + base::Quote(first.String()));
    }
  }

  // A number literal's value where no type is asked for, as Go resolves it.
  Value IdealConstant(const NumberNode& n) {
    At(n);
    // The text decides the type: a literal with '.', an exponent or a hex 'p' stays float64,
    // otherwise it is an int; the hex and rune checks keep their letters from counting. Example:
    // "1e3" gives 1000.0, but "0x1e3" is the int 483.
    bool hexInt = n.text.size() > 2 && n.text[0] == '0' && (n.text[1] == 'x' || n.text[1] == 'X') &&
                  n.text.find_first_of("pP") == std::string::npos;
    bool runeInt = !n.text.empty() && n.text[0] == '\'';
    if (n.isFloat && !hexInt && !runeInt && n.text.find_first_of(".eEpP") != std::string::npos) {
      return Value::Of(Json(n.float64));
    }
    if (n.isInt) return Value::Of(Json(n.int64));
    // A value that fits only uint64 fails.
    if (n.isUint) Errorf(n.text + " overflows int");
    return Value{};
  }

  Value EvalFieldNode(const Value& dot, const FieldNode& field, Args args, const std::optional<Value>& final) {
    At(field);
    return EvalFieldChain(dot, field.ident, args, final);
  }

  Value EvalChainNode(const Value& dot, const ChainNode& chain, Args args, const std::optional<Value>& final) {
    At(chain);
    if (chain.node->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain.String());
    Value pipe = EvalArg(dot, chain.node);
    return EvalFieldChain(pipe, chain.field, args, final);
  }

  Value EvalVariableNode(const VariableNode& var, Args args, const std::optional<Value>& final) {
    At(var);
    Value value = VarValue(var.ident[0]);
    if (var.ident.size() == 1) {
      NotAFunction(args, final);
      return value;
    }
    return EvalFieldChain(value, std::span(var.ident).subspan(1), args, final);
  }

  // .X.Y.Z on `receiver`; the last field gets the command's arguments, which
  // only a method could take.
  Value EvalFieldChain(Value receiver, std::span<const std::string> ident, Args args,
                       const std::optional<Value>& final) {
    // Intermediate fields take no arguments; only the last gets them. A missing key gives no value
    // for the rest of the chain.
    for (size_t i = 0; i + 1 < ident.size(); i++) receiver = EvalField(ident[i], {}, std::nullopt, receiver);
    return EvalField(ident.back(), args, final, receiver);
  }

  Value EvalField(const std::string& name, Args args, const std::optional<Value>& final, const Value& receiver) {
    if (!receiver.Valid()) return Value{};  // a missing key gives no value, as Go's default
    std::string type = TypeName(receiver);
    // A null inside a map or list fails instead. Example: with {"a":null}, ".a.b" fails with "nil
    // pointer evaluating interface {}.b".
    if (receiver.NilInterface()) Errorf("nil pointer evaluating " + type + "." + name);
    bool hasArgs = args.size() > 1 || final.has_value();
    // Only objects have fields; arrays, strings, numbers and booleans fail below.
    if (receiver.json->is_object()) {
      if (hasArgs) Errorf(name + " is not a method but has arguments");
      auto it = receiver.json->find(name);
      if (it == receiver.json->end()) return Value{};
      return receiver.Element(*it);
    }
    Errorf("can't evaluate field " + name + " in type " + type);
  }

  Value EvalFunction(const Value& dot, const IdentifierNode& id, const Node& cmd, Args args,
                     const std::optional<Value>& final) {
    At(id);
    return EvalCall(dot, id.ident, cmd, args, final);
  }

  // An argument of a function: every parameter takes any value here, as Go's
  // builtins (reflect.Value) and interface{} parameters do.
  Value EvalArg(const Value& dot, const NodePtr& n) {
    At(*n);
    switch (n->type) {
      case NodeType::Dot: return dot;
      case NodeType::Nil: return Value{};
      // Passing the field node as its own one-item argument list means no arguments.
      case NodeType::Field: return EvalFieldNode(dot, static_cast<const FieldNode&>(*n), Args(&n, 1), std::nullopt);
      case NodeType::Variable: return EvalVariableNode(static_cast<const VariableNode&>(*n), {}, std::nullopt);
      case NodeType::Pipe: return EvalPipeline(dot, static_cast<const PipeNode&>(*n));
      // A function named as an argument is called with no arguments.
      case NodeType::Identifier: return EvalFunction(dot, static_cast<const IdentifierNode&>(*n), *n, {}, std::nullopt);
      case NodeType::Chain: return EvalChainNode(dot, static_cast<const ChainNode&>(*n), {}, std::nullopt);
      case NodeType::Bool: return Value::Of(Json(static_cast<const BoolNode&>(*n).value));
      case NodeType::Number: return IdealConstant(static_cast<const NumberNode&>(*n));
      case NodeType::String: return Value::Of(Json(static_cast<const StringNode&>(*n).text));
      default: Errorf("can't handle " + n->String() + " for arg");
    }
  }

  Value EvalCall(const Value& dot, const std::string& name, const Node& node, Args args,
                 const std::optional<Value>& final) {
    if (!args.empty()) args = args.subspan(1);  // the function's own name
    const Function* custom = nullptr;
    std::optional<Builtin> builtin;
    if (auto it = tree_.funcs.find(name); it != tree_.funcs.end()) {
      custom = &it->second;
    } else {
      builtin = FindBuiltin(name);
    }
    if (!custom && !builtin) Errorf(base::Quote(name) + " is not a defined function");

    // The signature: fixed parameters, and whether more may follow.
    size_t fixed = 0;
    bool variadic = false;
    if (custom) {
      variadic = custom->arity < 0;
      fixed = variadic ? 0 : static_cast<size_t>(custom->arity);
    } else {
      switch (*builtin) {
        case Builtin::And:
        case Builtin::Or:
        // and, or and eq need at least one argument; not and len exactly one; ne exactly two.
        case Builtin::Eq: fixed = 1, variadic = true; break;
        case Builtin::Not:
        case Builtin::Len: fixed = 1; break;
        case Builtin::Ne: fixed = 2; break;
      }
    }
    // A piped value counts as the last argument. Example: "{{.x | not}}" calls not with one
    // argument, the value of .x.
    size_t numIn = args.size() + (final ? 1 : 0);
    if (variadic) {
      if (numIn < fixed) {
        Errorf("wrong number of args for " + name + ": want at least " + std::to_string(fixed) + " got " +
               std::to_string(args.size()));
      }
    } else if (numIn != fixed) {
      Errorf("wrong number of args for " + name + ": want " + std::to_string(fixed) + " got " + std::to_string(numIn));
    }

    // and/or evaluate their arguments only until one decides the result,
    // and return that argument.
    if (builtin == Builtin::And || builtin == Builtin::Or) {
      bool isOr = builtin == Builtin::Or;
      Value v;
      for (const auto& arg : args) {
        v = EvalArg(dot, arg);
        // Each argument is evaluated only when reached. Example: "and 0 (f)" returns 0 without
        // calling f; or "" "y" returns "y".
        if (Truth(v) == isOr) return v;
      }
      // A piped value was evaluated before the call and is not tested: when no argument decided,
      // it is the result.
      if (final) v = *final;
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(numIn);
    for (const auto& arg : args) argv.push_back(EvalArg(dot, arg));
    if (final) argv.push_back(*final);

    try {
      return custom ? CallCustom(*custom, argv) : CallBuiltin(*builtin, argv);
    } catch (const CallFailure& f) {
      // The error is placed at the whole command and wraps the function's own error, so it stays
      // in the chain.
      At(node);
      throw ExecFailure{base::Errorf("%serror calling %s: %w", Prefix(), name, f.error)};
    }
  }

  static Value CallCustom(const Function& fn, const std::vector<Value>& argv) {
    std::vector<Json> in;
    in.reserve(argv.size());
    for (const Value& v : argv) {
      Value u = Unbox(v);
      // Arguments are unboxed; no value and nil both reach the function as JSON null.
      in.push_back(u.Valid() ? *u.json : Json());
    }
    base::Result<Json> out = fn.call(in);
    if (!out) throw CallFailure{out.error()};
    // A null result passes through Value::Of and so acts as a nil interface.
    return Value::Of(std::move(*out));
  }

  static Value CallBuiltin(Builtin b, const std::vector<Value>& argv) {
    switch (b) {
      case Builtin::Not: return Value::Of(Json(!Truth(argv[0])));
      case Builtin::Len: return Value::Of(Json(Length(argv[0])));
      case Builtin::Eq: return Value::Of(Json(Eq(argv[0], std::span(argv).subspan(1))));
      case Builtin::Ne: {
        return Value::Of(Json(!Eq(argv[0], std::span(argv).subspan(1))));
      }
      default: break;
    }
    return Value{};
  }

  [[noreturn]] static void Fail(const std::string& message) { throw CallFailure{base::Error::New(message)}; }

  static int64_t Length(const Value& item) {
    // Go's len panics inside reflect on a zero Value; this is the text it reports.
    if (!item.Valid()) Fail("reflect: call of reflect.Value.Type on zero Value");
    if (item.NilInterface()) Fail("len of nil pointer");
    const Json& j = *item.json;
    // len counts bytes for a string: "é" has length 2.
    if (j.is_array() || j.is_object()) return static_cast<int64_t>(j.size());
    if (j.is_string()) return static_cast<int64_t>(j.get_ref<const std::string&>().size());
    Fail("len of type " + ConcreteTypeName(j));
  }

  enum class Kind { Invalid, Bool, Int, Uint, Float, String };

  static Kind BasicKind(const Value& v) {
    if (!v.Valid()) return Kind::Invalid;
    const Json& j = *v.json;
    if (j.is_boolean()) return Kind::Bool;
    // Unsigned values beyond int64 are Uint; null, objects and arrays count as Invalid.
    if (j.is_number_integer()) return FitsInt64(j) ? Kind::Int : Kind::Uint;
    if (j.is_number_float()) return Kind::Float;
    if (j.is_string()) return Kind::String;
    return Kind::Invalid;
  }

  // Go's eq: arg1 == arg2 || arg1 == arg3 || ...
  static bool Eq(const Value& a1, std::span<const Value> rest) {
    Value arg1 = Unbox(a1);
    // eq needs at least one value after the first.
    if (rest.empty()) Fail("missing argument for comparison");
    Kind k1 = BasicKind(arg1);
    for (const Value& a : rest) {
      Value arg = Unbox(a);
      Kind k2 = BasicKind(arg);
      bool truth = false;
      if (k1 != k2) {
        // Integers of either sign compare by value; Uint holds only values
        // beyond the int range, so such a pair is never equal.
        bool integers = (k1 == Kind::Int && k2 == Kind::Uint) || (k1 == Kind::Uint && k2 == Kind::Int);
        // No value against a value is simply unequal; other kind mismatches fail. Example: eq 1
        // "1" fails as incompatible, and so does eq 1 1.0, since Int and Float differ; eq .missing
        // 1 is false.
        if (!integers && arg1.Valid() && arg.Valid()) {
          Fail("incompatible types for comparison: " + ConcreteTypeName(*arg1.json) + " and " +
               ConcreteTypeName(*arg.json));
        }
      } else {
        switch (k1) {
          case Kind::Bool: truth = arg1.json->get<bool>() == arg.json->get<bool>(); break;
          case Kind::Int: truth = arg1.json->get<int64_t>() == arg.json->get<int64_t>(); break;
          case Kind::Uint: truth = arg1.json->get<uint64_t>() == arg.json->get<uint64_t>(); break;
          case Kind::Float: truth = arg1.json->get<double>() == arg.json->get<double>(); break;
          case Kind::String:
            truth = arg1.json->get_ref<const std::string&>() == arg.json->get_ref<const std::string&>();
            break;
          case Kind::Invalid:
            // Two no-values are equal; no value against a map or list is unequal; two maps or
            // lists cannot be compared and fail.
            if (!arg1.Valid() || !arg.Valid()) {
              truth = !arg1.Valid() && !arg.Valid();
            } else if (arg1.json->type() != arg.json->type()) {
              Fail("non-comparable types " + Format(arg1, true) + ": " + ConcreteTypeName(*arg1.json) + ", " +
                   ConcreteTypeName(*arg.json) + ": " + Format(arg));
            } else {
              Fail("non-comparable type " + Format(arg, true) + ": " + ConcreteTypeName(*arg.json));
            }
            break;
        }
      }
      // The first match ends the search.
      if (truth) return true;
    }
    return false;
  }

  const Tree& tree_;
  // References: the tree and writer must outlive the executor, which Execute keeps within one
  // call.
  const Writer& write_;
  const Node* node_ = nullptr;
  // Declared variables, innermost last; scopes end by resizing back to a saved size.
  std::vector<Variable> vars_;
};

}  // namespace

// ---------------------------------------------------------------------------
// API.

base::Result<Template> Template::Parse(std::string name, std::string text, FuncMap funcs) {
  // Names and functions are checked before parsing, so a bad FuncMap fails without building a
  // tree.
  for (const auto& [fname, fn] : funcs) {
    if (!GoodName(fname)) return base::Fail(base::Errorf("function name %q is not a valid identifier", fname));
    if (!fn.call) return base::Fail(base::Errorf("value for %s not a function", fname));
  }
  auto tree = std::make_shared<Tree>();
  tree->name = std::move(name);
  tree->text = std::move(text);
  // The parser reads the FuncMap through a reference, so it is moved into the tree first and
  // outlives the parse.
  tree->funcs = std::move(funcs);
  try {
    tree->root = Parser(tree->name, tree->text, tree->funcs).Parse();
  } catch (const ParseFailure& f) {
    return base::Fail(base::Error::New(f.message));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("template: %s: %s", tree->name, e.what()));
  }
  return Template(std::move(tree));
}

const std::string& Template::Name() const { return tree_->name; }

base::Error Template::Execute(const Json& data, const Writer& write) const {
  try {
    // Output already written stays written when execution fails part way.
    Executor(*tree_, write).Run(data);
    return {};
  } catch (const ExecFailure& f) {
    return f.error;
  } catch (const WriteFailure& f) {
    // A writer's error comes back unchanged, without the template prefix.
    return f.error;
  } catch (const std::exception& e) {
    return base::Errorf("template: %s: %s", tree_->name, e.what());
  }
}

base::Result<std::string> Template::Execute(const Json& data) const {
  std::string out;
  // Collects everything into one string; on failure the partial output is dropped.
  base::Error err = Execute(data, [&out](std::string_view chunk) {
    out += chunk;
    return base::Error{};
  });
  if (err) return base::Fail(err);
  return out;
}

}  // namespace text

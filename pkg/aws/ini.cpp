/*
 * Splits the text into lines and builds a map of sections in one pass. Each section maps
 * lower-cased keys to trimmed values. The pass tracks the open section, the last key and whether
 * that key's value was empty. That decides how an indented line is read: as a "parent.sub" entry,
 * or as another line of the last value. Errors name the file label and the 1-based line number.
 */
#include "pkg/aws/ini.h"

#include <algorithm>

#include "pkg/base/fmt.h"

namespace aws {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

}  // namespace

base::Result<IniSections> ParseIni(std::string_view text, const std::string& name) {
  IniSections out;
  IniSection* section = nullptr;
  std::string lastKey;
  bool lastEmpty = false;
  int lineNo = 0;
  size_t pos = 0;
  // The loop runs while pos <= size so that a last line with no newline, or an empty text, still
  // gets one pass; setting pos to size + 1 then ends the loop.
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    if (line[0] == '[') {
      if (line.back() != ']') {
        return base::Fail(base::Errorf("failed to parse %q: line %d: unclosed section header", name, lineNo));
      }
      std::string sec = trim(std::string_view(line).substr(1, line.size() - 2));
      if (sec.empty()) return base::Fail(base::Errorf("failed to parse %q: line %d: empty section name", name, lineNo));
      // Collapse inner runs of blanks ("profile   x" names profile x).
      std::string collapsed;
      for (char c : sec) {
        if ((c == ' ' || c == '\t') && (!collapsed.empty() && collapsed.back() == ' ')) continue;
        collapsed.push_back(c == '\t' ? ' ' : c);
      }
      // A repeated header reopens the same section, so its keys merge and later values overwrite
      // earlier ones. Clearing lastKey stops an indented line right after a header from continuing
      // the previous section's key; such a line is parsed as an ordinary key instead.
      section = &out[collapsed];
      lastKey.clear();
      continue;
    }
    if (indented && section && !lastKey.empty()) {
      auto eq = line.find('=');
      if (lastEmpty && eq != std::string::npos) {
        (*section)[lastKey + "." + lower(trim(std::string_view(line).substr(0, eq)))] =
            trim(std::string_view(line).substr(eq + 1));
      } else {
        // A line with no "=", or one after a non-empty value, is appended: "a = x" followed by "
        // y" gives "x\ny".
        std::string& v = (*section)[lastKey];
        v += (v.empty() ? "" : "\n") + line;
      }
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      return base::Fail(base::Errorf("failed to parse %q: line %d: expected \"key = value\"", name, lineNo));
    }
    if (!section) {
      return base::Fail(base::Errorf("failed to parse %q: line %d: key outside any section", name, lineNo));
    }
    lastKey = lower(trim(std::string_view(line).substr(0, eq)));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    lastEmpty = value.empty();
    (*section)[lastKey] = value;
  }
  return out;
}

}  // namespace aws

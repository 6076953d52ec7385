/*
 * Path helpers that follow Go's rules: CleanPath normalizes a path by its text alone, JoinPath
 * joins non-empty elements and cleans them, UserHomeDir reads $HOME and falls back to the password
 * database, and MkdirAll creates parents first by recursing on the cleaned path. Its errors are
 * built as "mkdir <dir>: <reason>", with the reason from ErrnoText.
 */
#include "pkg/base/path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace base {

std::string CleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string el = p.substr(i, j - i);
    i = j + 1;
    // Empty elements come from repeated or trailing slashes.
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." cancels the previous real element; with nothing to cancel it is dropped on a rooted
      // path, since "/.." is "/", and kept otherwise, so "../x/.." gives "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // For example "a/.." and "./" both end up empty and become "."; a bare "/" stays "/".
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string> elems) {
  std::string joined;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Returning early skips CleanPath, which would turn an empty path into ".".
  if (joined.empty()) return "";
  return CleanPath(joined);
}

Result<std::string> UserHomeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return Fail(Error::New("$HOME is not defined"));
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only the first letter is lowered: "Permission denied" becomes "permission denied".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st{};
  // An existing directory succeeds at once; anything else that exists fails, named by the path as
  // given.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::New("mkdir " + dir + ": not a directory");
  }
  std::string path = CleanPath(dir);
  size_t slash = path.rfind('/');
  // The slash > 0 test stops the recursion at the root: for "/a" the only slash is at 0, so no
  // parent is made.
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MkdirAll(path.substr(0, slash), mode)) return e;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // EEXIST still counts as success when the path is now a directory, for example one created by
    // someone else between the stat and this mkdir.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::New("mkdir " + dir + ": " + ErrnoText(err));
  }
  return {};
}

}  // namespace base

#include "pkg/process/lookpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

namespace process {

const base::Error ErrNotFound = base::Error::New("executable file not found in $PATH");
const base::Error ErrDot =
    base::Error::New("cannot run executable found relative to current directory");

namespace {

// Success when `path` is a file this process may execute.
base::Error findExecutable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return base::Error::New(base::ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return base::Error::New(base::ErrnoText(EISDIR));
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return base::Error::New(base::ErrnoText(errno));
  }
  return {};
}

}  // namespace

base::Result<std::string> LookPath(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (base::Error err = findExecutable(file)) {
      return base::Fail(base::Errorf("exec: %q: %w", file, err));
    }
    return file;
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  for (size_t start = 0; !dirs.empty();) {
    size_t colon = dirs.find(':', start);
    std::string_view entry = dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // An empty entry stands for the current directory.
    std::string path = base::JoinPath({entry.empty() ? std::string(".") : std::string(entry), file});
    if (!findExecutable(path)) {
      // A program found through "." or another relative entry depends on
      // where the user happens to stand; refuse it rather than run it.
      if (path.front() != '/') return base::Fail(base::Errorf("exec: %q: %w", file, ErrDot));
      return path;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return base::Fail(base::Errorf("exec: %q: %w", file, ErrNotFound));
}

}  // namespace process

/*
 * Merges named kubeconfig entries into a file on disk under an exclusive flock on a lock file in
 * TMPDIR (or "/tmp"), then rewrites the whole file. ModifyKubeconfigFile takes the lock and loads
 * the existing YAML, treating a missing file as empty. It merges clusters, users and contexts by
 * name with mergeNamed, optionally sets current-context, and writes the result through emitNode so
 * that quoted texts stay quoted. WriteKubeconfig builds the update for one EKS cluster, with all
 * three entries named by its ARN. The lock is held from before the read until after the write, so
 * concurrent writers never merge into a stale copy.
 */
#include "pkg/k8s/kubeconfig_writer.h"

#include "pkg/base/digest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>


#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/k8s/base64.h"
#include "pkg/k8s/kubeconfig.h"

namespace k8s {

namespace {

std::string sha256Hex(const std::string& data) { return base::Hex(base::SHA256(data)); }

// A relative path is joined onto the working directory so the lock name comes from an absolute
// path. If getcwd fails, the path is only cleaned.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return base::CleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::CleanPath(path);
  return base::JoinPath({buf, path});
}

// An unset or empty TMPDIR falls back to "/tmp", and both the lock directory and the lock path
// come from here.
std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

// True when a text written plain would read back as something else
// (a boolean, a number, null).
bool plainWouldChangeType(const std::string& s) {
  if (s.empty()) return true;
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~", ".inf", "-.inf", "+.inf", ".nan"}) {
    if (lower == word) return true;
  }
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  if (end != nullptr && *end == '\0') return true;
  return lower.rfind("0x", 0) == 0 || lower.rfind("0o", 0) == 0;
}

// Emits scalars so that a value keeps its type on the next read: texts that
// were quoted in the file stay quoted, plain scalars stay plain, and texts
// this program adds are quoted where plain would read differently. The
// library's own emitter would drop the quotes of the file.
void emitNode(YAML::Emitter& out, const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      // An empty map or list is written in flow style, so it appears as {} or [].
      if (n.size() == 0) out << YAML::Flow;
      out << YAML::BeginMap;
      for (auto it = n.begin(); it != n.end(); ++it) {
        out << YAML::Key;
        emitNode(out, it->first);
        out << YAML::Value;
        emitNode(out, it->second);
      }
      out << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      if (n.size() == 0) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : n) emitNode(out, item);
      out << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar:
      // Scalars read from a file carry a tag, "!" when quoted, while scalars built in code have an
      // empty tag. So a quoted scalar from the file stays quoted, and only code-built scalars go
      // through plainWouldChangeType: an ARN stays plain, but a code-set "0123" would be quoted.
      if (n.Tag() == "!" || (n.Tag().empty() && plainWouldChangeType(n.Scalar()))) out << YAML::DoubleQuoted;
      out << n.Scalar();
      break;
    // Null and undefined nodes are written as null.
    default:
      out << YAML::Null;
      break;
  }
}

// Puts every named entry of `from` into `into`, replacing same-named ones in place.
base::Error mergeNamed(YAML::Node root, const YAML::Node& update, const char* key) {
  // If update lacks this key or it is not a list, there is nothing to merge. A missing or null
  // list in the file is created empty and attached to root.
  YAML::Node from = update[key];
  if (!from || !from.IsSequence()) return {};
  YAML::Node into = root[key];
  if (!into || into.IsNull()) {
    into = YAML::Node(YAML::NodeType::Sequence);
    root[key] = into;
  }
  if (!into.IsSequence()) return base::Errorf("field %q must be a list", key);
  // For example, file clusters [other, X] and update clusters [X, Y] give [other, X(new), Y]: X is
  // replaced in its own slot, Y is appended, and order is kept. Clone is needed because yaml-cpp
  // nodes share data on assignment, so root would otherwise alias update.
  for (const YAML::Node& entry : from) {
    // An update entry without a name matches only an existing entry whose name scalar is empty.
    std::string name = entry["name"] ? entry["name"].Scalar() : "";
    bool replaced = false;
    for (size_t i = 0; i < into.size(); ++i) {
      YAML::Node existing = into[i];
      if (existing.IsMap() && existing["name"] && existing["name"].IsScalar() && existing["name"].Scalar() == name) {
        into[i] = YAML::Clone(entry);
        replaced = true;
        break;
      }
    }
    if (!replaced) into.push_back(YAML::Clone(entry));
  }
  return {};
}

base::Error writeAll(const std::string& path, const std::string& data) {
  // Mode 0600 applies only when the file is created; O_TRUNC on an existing file keeps its
  // permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("open %s: %s", path, base::ErrnoText(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin without progress.
    // Partial writes continue from off.
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return base::Errorf("write %s: %s", path, base::ErrnoText(e));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Errorf("close %s: %s", path, base::ErrnoText(errno));
  return {};
}

std::string dirOf(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

}  // namespace

// The absolute path's SHA-256 gives 64 hex digits, and the first 32 name "kubeconfig-<32
// hex>.lock" in the temporary directory. Every process writing the same absolute path therefore
// opens the same lock file.
std::string KubeconfigLockPath(const std::string& path) {
  return base::JoinPath({tempDir(), "kubeconfig-" + sha256Hex(absolutePath(path)).substr(0, 32) + ".lock"});
}

base::Error ModifyKubeconfigFile(const std::string& path, const YAML::Node& update, bool setCurrentContext,
                                 const base::Logger& fileLogger) {
  std::string lockPath = KubeconfigLockPath(path);
  // TMPDIR may name a directory that does not exist yet, so it is created before the lock file is
  // opened.
  if (auto err = base::MkdirAll(tempDir(), 0755)) return err;
  // O_NOFOLLOW: the temporary directory is shared, so a planted symlink must
  // not redirect the lock file elsewhere.
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return base::Errorf("unable to create lock file %s: %s", lockPath, base::ErrnoText(errno));
  // flock blocks until any other holder releases the lock, and EINTR restarts the wait.
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(lockFd);
      return base::Errorf("unable to lock %s: %s", lockPath, base::ErrnoText(e));
    }
  }
  // Every return after this point calls unlock exactly once. The lock file itself is left in
  // place.
  auto unlock = [&]() {
    if (::flock(lockFd, LOCK_UN) != 0) {
      fileLogger.Error("Failed to release the kubeconfig lock",
                       base::Errorf("unlock %s: %s", lockPath, base::ErrnoText(errno)), {{"lock-file", lockPath}});
    }
    ::close(lockFd);
  };

  YAML::Node root;
  base::Error readErr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is an empty kubeconfig; anything else is a read failure.
    if (errno != ENOENT) readErr = base::Errorf("stat %s: %s", path, base::ErrnoText(errno));
  } else if (auto text = ReadFile(path); !text) {
    readErr = text.error();
  } else {
    try {
      root = YAML::Load(*text);
    } catch (const YAML::Exception& e) {
      readErr = base::Errorf("invalid YAML: %s", e.what());
    }
    if (!readErr && root && !root.IsNull() && !root.IsMap()) readErr = base::Error::New("kubeconfig must be a YAML map");
  }
  // On any stat, read or parse failure the file is left untouched, so the merge never runs on a
  // partial document.
  if (readErr) {
    unlock();
    return base::Error::Wrap(base::Sprintf("unable to read existing kubeconfig file %q", path), {readErr});
  }
  // A missing or empty file starts from a minimal document, so the written file always has
  // apiVersion, kind and preferences.
  if (!root || root.IsNull()) {
    root = YAML::Node(YAML::NodeType::Map);
    root["apiVersion"] = "v1";
    root["kind"] = "Config";
    root["preferences"] = YAML::Node(YAML::NodeType::Map);
  }
  base::Error mergeErr;
  // Once a merge fails the remaining keys are skipped, and that merge error is reported with the
  // same read wording.
  for (const char* key : {"clusters", "users", "contexts"}) {
    if (!mergeErr) mergeErr = mergeNamed(root, update, key);
  }
  if (mergeErr) {
    unlock();
    return base::Error::Wrap(base::Sprintf("unable to read existing kubeconfig file %q", path), {mergeErr});
  }
  if (setCurrentContext && update["current-context"]) root["current-context"] = update["current-context"].Scalar();

  YAML::Emitter out;
  emitNode(out, root);
  std::string data = std::string(out.c_str()) + "\n";
  // The parent directory is created first so a path under new directories can be written. The lock
  // is released only after the write, so the next holder reads the complete new content.
  base::Error writeErr = base::MkdirAll(dirOf(path), 0755);
  if (!writeErr) writeErr = writeAll(path, data);
  unlock();
  if (writeErr) return base::Error::Wrap(base::Sprintf("unable to modify kubeconfig %s", path), {writeErr});
  return {};
}

base::Result<std::string> WriteKubeconfig(const std::string& kubeconfigPath, const std::string& clusterARN,
                                          const std::string& clusterEndpoint, const std::string& eksToken,
                                          const std::string& certificateAuthorityData,
                                          const base::Logger& fileLogger) {
  fileLogger.Info("Writing kubeconfig to file");
  YAML::Node update(YAML::NodeType::Map);
  YAML::Node cluster(YAML::NodeType::Map);
  cluster["name"] = clusterARN;
  cluster["cluster"]["server"] = clusterEndpoint;
  // The certificate is stored base64-encoded, and ParseKubeConfig decodes it back to the same
  // bytes.
  cluster["cluster"]["certificate-authority-data"] = Base64Encode(certificateAuthorityData);
  YAML::Node user(YAML::NodeType::Map);
  user["name"] = clusterARN;
  user["user"]["token"] = eksToken;
  YAML::Node context(YAML::NodeType::Map);
  context["name"] = clusterARN;
  context["context"]["cluster"] = clusterARN;
  context["context"]["user"] = clusterARN;
  // push_back on the still-undefined key makes it a one-element list, which is the shape
  // mergeNamed expects.
  update["clusters"].push_back(cluster);
  update["users"].push_back(user);
  update["contexts"].push_back(context);
  update["current-context"] = clusterARN;

  // The token goes only into the file; neither log call includes it.
  if (auto err = ModifyKubeconfigFile(kubeconfigPath, update, true, fileLogger)) {
    fileLogger.Error("Failed to write kube config to file", err);
    return base::Fail(base::Errorf("failed to write kube config to file: %w", err));
  }
  fileLogger.Info("Kubeconfig written successfully to the file", {{"filename", kubeconfigPath}});
  return kubeconfigPath;
}

}  // namespace k8s

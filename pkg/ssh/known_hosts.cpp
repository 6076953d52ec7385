/*
 * Checks a handshaken libssh session's host key and, on first contact, records it in a known-hosts
 * file. VerifyHostKey turns libssh's verdict into three outcomes: a match passes, a changed or
 * different-type key fails with ErrHostKeyMismatch wrapped around the offered key's fingerprint,
 * and an unknown host or missing file goes to recordHostKey. recordHostKey has libssh form the
 * entry for the session and hands it to appendLine, which makes the directory if needed and
 * appends the line.
 */
#include "pkg/ssh/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <libssh/libssh.h>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/ssh/client.h"

namespace ssh {

// A fixed error value, so callers can find a mismatch in the wrapped chain.
const base::Error ErrHostKeyMismatch = base::Error::New("host key mismatch");

base::Result<std::string> KnownHostsFile() {
  auto home = base::UserHomeDir();
  if (!home) return base::Fail(home.error());
  // The path is <home>/.zemra/known_hosts; it fails only when the home directory cannot be found.
  return base::JoinPath({*home, ".zemra", "known_hosts"});
}

namespace {

struct CharDeleter {
  void operator()(char* p) const { ssh_string_free_char(p); }
};
using CString = std::unique_ptr<char, CharDeleter>;

// "ssh-ed25519 SHA256:..." for the server's key, for the operator to compare
// with the server's own; empty when it cannot be had.
std::string describeServerKey(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return "";
  // Owns the key from here, so every early return below frees it.
  std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owned(key, ssh_key_free);
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "";
  CString fp(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len));
  // The raw hash is freed whether or not a fingerprint could be formed from it.
  ssh_clean_pubkey_hash(&hash);
  if (!fp) return "";
  return std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + fp.get();
}

base::Error appendLine(const std::string& path, std::string line) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (!dir.empty()) {
    if (base::Error err = base::MkdirAll(dir, 0750)) return err;
  }
  // O_RDWR rather than write-only, because the last byte is read back with pread below; O_APPEND
  // puts every write at the current end.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error::New("open " + path + ": " + base::ErrnoText(errno));
  // A file edited by hand may lack its last line break.
  struct stat st{};
  char last = '\n';
  // If stat or the one-byte read fails, the file is taken to end in a newline. Example: a file
  // ending in "...key" with no line break gets "\n" put before the new entry.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  if (last != '\n') line.insert(line.begin(), '\n');
  // One write, so that lines of two programs appending at once stay whole.
  const char* p = line.data();
  size_t left = line.size();
  // Repeats after partial writes and EINTR until every byte is out.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::Error::New("write " + path + ": " + base::ErrnoText(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a delayed write error, so its result counts.
  if (::close(fd) != 0) return base::Error::New("close " + path + ": " + base::ErrnoText(errno));
  return {};
}

base::Error recordHostKey(ssh_session session, const std::string& path) {
  char* raw = nullptr;
  if (ssh_session_export_known_hosts_entry(session, &raw) != SSH_OK || raw == nullptr) {
    return base::Errorf("cannot form the known-hosts entry: %s", ssh_get_error(session));
  }
  CString entry(raw);
  std::string line = entry.get();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += '\n';
  if (base::Error err = appendLine(path, line)) {
    return base::Errorf("cannot record the host key in %q: %w", path, err);
  }
  return {};
}

}  // namespace

base::Error VerifyHostKey(ssh_session session, const std::string& knownHostsPath,
                          const std::string& address) {
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return base::Errorf("%w: the key that %q offers (%s) differs from the one recorded in %q",
                          ErrHostKeyMismatch, address, describeServerKey(session), knownHostsPath);
    // A host absent from the file and a missing file are both first-use cases.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return recordHostKey(session, knownHostsPath);
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return base::Errorf("cannot check the host key against %q: %s", knownHostsPath, ssh_get_error(session));
}

}  // namespace ssh

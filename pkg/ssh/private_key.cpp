/*
 * Loads a private key file and turns its text into a libssh key without ever prompting.
 * ReadPrivateKeyFile reads through a stack buffer that is zeroed on each exit; ParsePrivateKey
 * imports with a callback that refuses any pass phrase and flags that one was asked for, so an
 * encrypted key gets its own error. Wipe zeroes a string's bytes before clearing it.
 */
#include "pkg/ssh/private_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <libssh/libssh.h>

#include "pkg/base/path.h"

namespace ssh {

void KeyDeleter::operator()(ssh_key_struct* key) const { ssh_key_free(key); }

namespace {

void wipeBytes(char* p, size_t n) {
  // The volatile pointer keeps the compiler from dropping the zeroing as a dead store.
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

base::Result<std::string> ReadPrivateKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Error::New("open " + path + ": " + base::ErrnoText(errno)));
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      wipeBytes(buf, sizeof buf);
      // A failed read also wipes the part already collected.
      Wipe(content);
      return base::Fail(base::Error::New("read " + path + ": " + base::ErrnoText(err)));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  wipeBytes(buf, sizeof buf);
  return content;
}

namespace {

// Asked for a pass phrase: there is none to give. Without this callback a
// legacy encrypted PEM key makes OpenSSL prompt on the terminal.
int refusePassphrase(const char* /*prompt*/, char* buf, size_t len, int /*echo*/, int /*verify*/,
                     void* userdata) {
  *static_cast<bool*>(userdata) = true;
  if (len > 0) buf[0] = '\0';
  return -1;
}

}  // namespace

base::Result<Key> ParsePrivateKey(const std::string& content) {
  bool askedForPassphrase = false;
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(content.c_str(), nullptr, refusePassphrase,
                                         &askedForPassphrase, &raw);
  Key key(raw);
  // A key that imports but is not private is rejected like a parse failure.
  if (rc == SSH_OK && key && ssh_key_is_private(key.get()) == 1) return key;
  if (askedForPassphrase) {
    return base::Fail(base::Error::New("the private key is protected by a pass phrase, which is not supported"));
  }
  return base::Fail(base::Error::New("no private key in a supported format found"));
}

void Wipe(std::string& secret) {
  wipeBytes(secret.data(), secret.size());
  secret.clear();
}

}  // namespace ssh

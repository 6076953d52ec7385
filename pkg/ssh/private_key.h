// Reading and parsing the login key: unencrypted private keys in the formats
// OpenSSH reads; a key protected by a pass phrase is refused, never prompted for.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"

struct ssh_key_struct;

namespace ssh {

struct KeyDeleter {
  void operator()(ssh_key_struct* key) const;
};
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// The whole file; errors read like Go's ("open <path>: no such file or directory").
base::Result<std::string> ReadPrivateKeyFile(const std::string& path);

// The private key in `content` (OpenSSH, PEM or PKCS#8 text).
base::Result<Key> ParsePrivateKey(const std::string& content);

// Overwrites key material before its memory is given back.
void Wipe(std::string& secret);

}  // namespace ssh

// Trust on first use for the server's host key, against the program's own
// known-hosts file in OpenSSH's format.
#pragma once

#include <string>

#include "pkg/base/error.h"

struct ssh_session_struct;

namespace ssh {

// Accepts the host key of the handshaken `session` when the file records it
// for the session's host and port, or records it when the file has no key
// for them. A different recorded key fails with ErrHostKeyMismatch in the
// chain and leaves the file as it was.
base::Error VerifyHostKey(ssh_session_struct* session, const std::string& knownHostsPath,
                          const std::string& address);

}  // namespace ssh

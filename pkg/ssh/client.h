// The one SSH connection of the process to the management server: public-key
// login, the server's host key pinned in the program's own known-hosts file,
// one command per session with its standard output handed back.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

struct ssh_session_struct;

namespace ssh {

struct SessionDeleter {
  void operator()(ssh_session_struct* session) const;
};
// An SSH connection; freeing it drops the connection.
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct Client {
  Session sshClient;
  base::Logger fileLogger;
};

// The cause of a refused connection whose server offers a host key other
// than the one recorded for its address.
extern const base::Error ErrHostKeyMismatch;

// The known-hosts file that pins the servers' host keys: "known_hosts" in
// the configuration root. The user's own ~/.ssh/known_hosts is never read
// or written.
base::Result<std::string> KnownHostsFile();

// Opens the connection to host:port as `username` with the unencrypted
// private key in `privateKeyFile` and stores it in the process-wide slot.
// Connecting, the handshake and the login give way to `ctx`; without a
// deadline of its own they are bounded by a connect time-out of 75 s.
base::Error InitClient(const base::Context& ctx, const std::string& username,
                       const std::string& privateKeyFile, const std::string& host, int port,
                       const base::Logger& fileLogger);

// Runs `command` in a new session (no terminal, standard input at its end,
// standard error discarded) and returns its whole standard output. A status
// other than 0, or none, is a failure. The waits give way to `ctx`.
base::Result<std::istringstream> Output(const base::Context& ctx, const std::string& command);

// Closes the connection; the slot stays filled.
base::Error Close();

}  // namespace ssh

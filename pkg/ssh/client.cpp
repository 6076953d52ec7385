/*
 * Keeps one process-wide SSH connection made with libssh in non-blocking mode. InitClient reads
 * and parses the private key, wipes its text, and has dial set the options, connect, verify the
 * host key and log in, with a Waiter between attempts. The finished session is stored in the
 * file-level optional; Output opens a new channel on it for each command and Close disconnects it.
 * Output and Close fail until an InitClient has succeeded; a later successful InitClient replaces
 * the stored client.
 */
#include "pkg/ssh/client.h"

#include <poll.h>

#include <chrono>
#include <optional>

#include <libssh/libssh.h>

#include "pkg/base/fmt.h"
#include "pkg/ssh/command.h"
#include "pkg/ssh/libssh_error.h"
#include "pkg/ssh/known_hosts.h"
#include "pkg/ssh/private_key.h"
#include "pkg/ssh/waiter.h"

namespace ssh {

void SessionDeleter::operator()(ssh_session_struct* session) const { ssh_free(session); }

namespace {

// Empty until an InitClient succeeds; Output and Close check it first.
std::optional<Client> client;

// Bounds connecting, the handshake and the login when the context does not:
// about what an operating system allows an unanswered connection attempt.
constexpr std::chrono::seconds kDialTimeout{75};

// Turns a refused option into an error that names the option and carries libssh's own message.
base::Error setOption(ssh_session session, ssh_options_e option, const void* value, const char* name) {
  if (ssh_options_set(session, option, value) == SSH_OK) return {};
  return base::Errorf("cannot set the SSH option %s: %s", name, ssh_get_error(session));
}

// The connection to host:port, handshaken, its host key verified and logged in.
base::Result<Session> dial(const Waiter& waiter, const std::string& username, const std::string& host,
                           int port, const Key& key, const std::string& address) {
  // Checked before the port is cast to unsigned for libssh, so a negative value is never passed
  // on.
  if (port <= 0 || port > 65535) return base::Fail(base::Errorf("invalid port %d", port));
  auto knownHosts = KnownHostsFile();
  if (!knownHosts) return base::Fail(base::Errorf("cannot locate the known-hosts file: %w", knownHosts.error()));
  Session session(ssh_new());
  if (!session) return base::Fail(base::Error::New("cannot make an SSH session"));
  ssh_session s = session.get();
  unsigned int sshPort = static_cast<unsigned int>(port);
  int processConfig = 0;
  // The user's ssh configuration files are not read, so nothing changes
  // where the connection goes or how it is checked.
  for (base::Error err : {setOption(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig, "ProcessConfig"),
                          setOption(s, SSH_OPTIONS_HOST, host.c_str(), "Host"),
                          setOption(s, SSH_OPTIONS_PORT, &sshPort, "Port"),
                          setOption(s, SSH_OPTIONS_USER, username.c_str(), "User"),
                          setOption(s, SSH_OPTIONS_KNOWNHOSTS, knownHosts->c_str(), "UserKnownHostsFile"),
                          setOption(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts->c_str(),
                                    "GlobalKnownHostsFile")}) {
    // The braced list was fully built before the loop, so all six options were already attempted
    // in order; this returns only the first failure.
    if (err) return base::Fail(err);
  }
  // Non-blocking mode makes ssh_connect and ssh_userauth_publickey return SSH_AGAIN instead of
  // blocking, so each wait goes through the Waiter, which can end it.
  ssh_set_blocking(s, 0);

  // Until the TCP connection is up its socket reports that by becoming
  // writable; after that, writable says nothing and is not waited for.
  bool tcpUp = false;
  for (;;) {
    int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return base::Fail(LibsshError(s, "the SSH handshake failed"));
    auto ready = waiter.WaitSession(s, tcpUp ? 0 : POLLOUT);
    if (!ready) return base::Fail(ready.error());
    // An error or hang-up also ends the TCP stage, so the next ssh_connect is left to report the
    // failure.
    if ((*ready & (POLLOUT | POLLERR | POLLHUP)) != 0) tcpUp = true;
  }
  // Verified after the handshake and before the login, so the private key is never offered to a
  // server whose host key failed the check.
  if (base::Error err = VerifyHostKey(s, *knownHosts, address)) return base::Fail(err);
  for (;;) {
    int rc = ssh_userauth_publickey(s, nullptr, key.get());
    if (rc == SSH_AUTH_SUCCESS) break;
    // Partial success, meaning the server wants further methods, counts as refusal because only
    // the public key is offered.
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
      return base::Fail(base::Errorf("the server refused the public key of user %q", username));
    }
    if (rc != SSH_AUTH_AGAIN) return base::Fail(LibsshError(s, "public key authentication failed"));
    if (auto ready = waiter.WaitSession(s); !ready) return base::Fail(ready.error());
  }
  return session;
}

}  // namespace

base::Error InitClient(const base::Context& ctx, const std::string& username,
                       const std::string& privateKeyFile, const std::string& host, int port,
                       const base::Logger& fileLogger) {
  auto log = fileLogger.With(
      {{"username", username}, {"private-key-file", privateKeyFile}, {"host", host}, {"port", port}});
  log.Info("Initializing SSH client");

  auto content = ReadPrivateKeyFile(privateKeyFile);
  if (!content) {
    log.Error("Failed to read private key file", content.error());
    return base::Errorf("failed to read private key file %q: %w", privateKeyFile, content.error());
  }
  log.Info("Reading private key file successful");

  auto key = ParsePrivateKey(*content);
  // Wiped right after parsing, before the result is checked, so the key text is cleared on both
  // the success and failure paths.
  Wipe(*content);
  if (!key) {
    log.Error("Failed to parse private key file", key.error());
    return base::Errorf("failed to parse private key file %q: %w", privateKeyFile, key.error());
  }
  log.Info("Parsing private key file successful");

  std::string address = host + ":" + std::to_string(port);

  // One deadline covers connecting, the handshake, the host-key check and the login together, not
  // each step on its own.
  auto deadline = base::Clock::now() + kDialTimeout;
  Waiter waiter(ctx, deadline,
                base::Errorf("no connection within the connect time-out of %s",
                             base::FormatDuration(kDialTimeout)));
  auto session = dial(waiter, username, host, port, *key, address);
  if (!session) {
    log.Error("Failed to dail to address", session.error(), {{"address", address}});
    return base::Errorf("failed to dail to %q: %w", address, session.error());
  }
  log.Info("Dailing to address successful");

  // Assigning replaces any earlier client, whose session is freed and its connection dropped.
  client = Client{std::move(*session), log};
  return {};
}

base::Result<std::istringstream> Output(const base::Context& ctx, const std::string& command) {
  if (!client) {
    return base::Fail(base::Error::New("failed to start a new SSH session: the SSH client is not initialized"));
  }
  auto log = client->fileLogger.With("command", command);
  log.Info("Running command over SSH");

  ssh_session s = client->sshClient.get();
  // No deadline here: only ctx bounds opening the channel and running the command.
  Waiter waiter(ctx, std::nullopt);
  auto channel = OpenChannel(waiter, s);
  if (!channel) {
    log.Error("Failed to start a new SSH session", channel.error());
    return base::Fail(base::Errorf("failed to start a new SSH session: %w", channel.error()));
  }
  log.Info("Start new SSH session successfully");

  auto out = RunCommand(waiter, s, channel->get(), command);
  if (!out) {
    log.Error("Failed to run command over SSH and read its output", out.error());
    return base::Fail(base::Errorf("failed to run command %q over SSH and read its output: %w", command, out.error()));
  }
  log.Info("Successfully ran command over SSH and read its output");
  // The whole output is moved into the returned stream.
  return std::istringstream(std::move(*out));
}

base::Error Close() {
  if (!client) return base::Error::New("failed to close SSH client: the SSH client is not initialized");
  const base::Logger& log = client->fileLogger;
  log.Info("Closing SSH connection");
  ssh_session s = client->sshClient.get();
  // The library lets go of the socket when the connection breaks, and at
  // a Close; either way there is nothing left to close.
  if (ssh_get_fd(s) == SSH_INVALID_SOCKET) {
    base::Error err = base::Error::New("the SSH connection is not open");
    log.Error("Failed to close SSH client", err);
    return base::Errorf("failed to close SSH client: %w", err);
  }
  // The session stays in the slot, so a second Close finds the socket released and fails with "not
  // open".
  ssh_disconnect(s);
  log.Info("Successfully closed SSH client");
  return {};
}

}  // namespace ssh

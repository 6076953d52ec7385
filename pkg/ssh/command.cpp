#include "pkg/ssh/command.h"

#include <optional>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "pkg/base/fmt.h"
#include "pkg/ssh/libssh_error.h"

namespace ssh {

// Freeing an open channel closes it first.
void ChannelDeleter::operator()(ssh_channel_struct* channel) const { ssh_channel_free(channel); }

namespace {

// How the command ended, as the server reports it.
struct Ending {
  std::optional<int> status;
  std::string signal;
  bool closed = false;
};

void onExitStatus(ssh_session, ssh_channel, int status, void* userdata) {
  static_cast<Ending*>(userdata)->status = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* userdata) {
  static_cast<Ending*>(userdata)->signal = signal ? signal : "?";
}

void onClose(ssh_session, ssh_channel, void* userdata) { static_cast<Ending*>(userdata)->closed = true; }

// Keeps the callbacks registered while the command runs; the channel may
// outlive this scope inside the library, the callbacks' data does not.
class EndingWatch {
 public:
  EndingWatch(ssh_channel channel, Ending* ending) : channel_(channel) {
    ssh_callbacks_init(&cb_);
    cb_.userdata = ending;
    cb_.channel_exit_status_function = onExitStatus;
    cb_.channel_exit_signal_function = onExitSignal;
    cb_.channel_close_function = onClose;
    registered_ = ssh_set_channel_callbacks(channel_, &cb_) == SSH_OK;
  }
  ~EndingWatch() {
    if (registered_) ssh_remove_channel_callbacks(channel_, &cb_);
  }
  EndingWatch(const EndingWatch&) = delete;
  EndingWatch& operator=(const EndingWatch&) = delete;
  bool registered() const { return registered_; }

 private:
  ssh_channel channel_;
  ssh_channel_callbacks_struct cb_{};
  bool registered_ = false;
};

// Reads what one stream has buffered: appended to `out` unless it is null.
// Returns true at the stream's end.
base::Result<bool> drain(ssh_session session, ssh_channel channel, int isStderr, std::string* out) {
  char buf[16384];
  for (;;) {
    int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, isStderr);
    if (n > 0) {
      if (out) out->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == SSH_EOF) return true;
    if (n == 0) return false;
    return base::Fail(LibsshError(session, "reading from the SSH session failed"));
  }
}

}  // namespace

base::Result<Channel> OpenChannel(const Waiter& waiter, ssh_session session) {
  if (ssh_is_connected(session) == 0) return base::Fail(base::Error::New("the SSH connection is not open"));
  Channel channel(ssh_channel_new(session));
  if (!channel) return base::Fail(LibsshError(session, "cannot make a new SSH session"));
  for (;;) {
    int rc = ssh_channel_open_session(channel.get());
    if (rc == SSH_OK) return channel;
    if (rc != SSH_AGAIN) return base::Fail(LibsshError(session, "the server refused a new SSH session"));
    if (auto w = waiter.WaitSession(session); !w) return base::Fail(w.error());
  }
}

base::Result<std::string> RunCommand(const Waiter& waiter, ssh_session session, ssh_channel channel,
                                     const std::string& command) {
  Ending ending;
  EndingWatch watch(channel, &ending);
  if (!watch.registered()) return base::Fail(base::Error::New("cannot watch the SSH session"));

  for (;;) {
    int rc = ssh_channel_request_exec(channel, command.c_str());
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return base::Fail(LibsshError(session, "the server refused to run the command"));
    if (auto w = waiter.WaitSession(session); !w) return base::Fail(w.error());
  }
  // No standard input: the command reads its end at once.
  if (ssh_channel_send_eof(channel) == SSH_ERROR) {
    return base::Fail(LibsshError(session, "closing the command's standard input failed"));
  }

  std::string out;
  bool outEnded = false;
  bool errEnded = false;
  // The exit status comes before or after the end of the output, and
  // before the server closes the session.
  auto ended = [&] { return ending.status || !ending.signal.empty() || ending.closed; };
  for (;;) {
    if (!outEnded) {
      auto atEnd = drain(session, channel, 0, &out);
      if (!atEnd) return base::Fail(atEnd.error());
      outEnded = *atEnd;
    }
    if (!errEnded) {
      auto atEnd = drain(session, channel, 1, nullptr);
      if (!atEnd) return base::Fail(atEnd.error());
      errEnded = *atEnd;
    }
    if (outEnded && errEnded) {
      if (ended()) break;
      // Once both streams ended the reads take in no more packets; this
      // takes in what has arrived (its answer comes through the callbacks).
      ssh_channel_get_exit_status(channel);
      if (ended()) break;
      if ((ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        return base::Fail(LibsshError(session, "the SSH connection was lost"));
      }
    }
    if (auto w = waiter.WaitSession(session); !w) return base::Fail(w.error());
  }

  if (ending.status) {
    if (*ending.status == 0) return out;
    return base::Fail(base::Errorf("the command exited with status %d", *ending.status));
  }
  if (!ending.signal.empty()) {
    return base::Fail(base::Errorf("the command was ended by signal %s", ending.signal));
  }
  return base::Fail(base::Error::New("the command ended without an exit status"));
}

}  // namespace ssh

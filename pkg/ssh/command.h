// One command in one SSH session: open the session, run the command with no
// terminal and its standard input at its end, collect standard output.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/ssh/waiter.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace ssh {

struct ChannelDeleter {
  void operator()(ssh_channel_struct* channel) const;
};
// A session on the connection; freeing it closes the session, ignoring errors.
using Channel = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

base::Result<Channel> OpenChannel(const Waiter& waiter, ssh_session_struct* session);

// The command's whole standard output once it ended with status 0. Standard
// error is read and dropped, so that it cannot stall the command.
base::Result<std::string> RunCommand(const Waiter& waiter, ssh_session_struct* session,
                                     ssh_channel_struct* channel, const std::string& command);

}  // namespace ssh

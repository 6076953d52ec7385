// The library's own account of a session's last failure.
#pragma once

#include <libssh/libssh.h>

#include "pkg/base/error.h"

namespace ssh {

inline base::Error LibsshError(ssh_session session, const char* fallback) {
  const char* why = ssh_get_error(session);
  return base::Error::New(why && *why ? why : fallback);
}

}  // namespace ssh

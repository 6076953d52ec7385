// libcurl loaded at run time, on the first request, instead of linked: the
// dynamic loader would otherwise map and relocate it and its two dozen
// dependencies at every start of the program, most of which send nothing.
// curl.h is still used for the types and constants.
#pragma once

#include <curl/curl.h>

#include "pkg/base/error.h"

namespace http::libcurl {

// The libcurl functions the client calls, as X(name) for curl_<name>.
#define QUINTOR_LIBCURL_FUNCTIONS(X) \
  X(global_init)                     \
  X(easy_init)                       \
  X(easy_cleanup)                    \
  X(easy_reset)                      \
  X(easy_setopt)                     \
  X(easy_getinfo)                    \
  X(easy_strerror)                   \
  X(multi_init)                      \
  X(multi_cleanup)                   \
  X(multi_setopt)                    \
  X(multi_add_handle)                \
  X(multi_remove_handle)             \
  X(multi_perform)                   \
  X(multi_poll)                      \
  X(multi_wakeup)                    \
  X(multi_info_read)                 \
  X(multi_strerror)                  \
  X(slist_append)                    \
  X(slist_free_all)                  \
  X(url)                             \
  X(url_set)                         \
  X(url_get)                         \
  X(url_cleanup)                     \
  X(free)

// Pointers to those functions. The members drop the curl_ prefix because
// curl.h defines some of the full names as type-checking macros.
struct Api {
#define QUINTOR_LIBCURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  QUINTOR_LIBCURL_FUNCTIONS(QUINTOR_LIBCURL_MEMBER)
#undef QUINTOR_LIBCURL_MEMBER
};

// Opens the shared library `soname` and resolves every function of Api in it;
// fails with "failed to load libcurl: <reason>". The library is never unloaded
// once resolved.
base::Result<Api> Load(const char* soname);

// The process's libcurl (libcurl.so.4), loaded and globally initialised on
// the first call; every later call returns that same outcome.
base::Result<const Api*> Get();

}  // namespace http::libcurl

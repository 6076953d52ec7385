#include "pkg/http/libcurl.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "pkg/base/fmt.h"

namespace http::libcurl {

namespace {

// dlerror() is null when the failure left no message (a symbol that resolved to null).
std::string LoaderError(const char* fallback) {
  const char* msg = ::dlerror();
  return msg != nullptr ? std::string(msg) : std::string(fallback);
}

}  // namespace

base::Result<Api> Load(const char* soname) {
  // RTLD_LOCAL keeps libcurl's dependencies' symbols out of the global scope.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return base::Fail(base::Errorf("failed to load libcurl: %s", LoaderError(soname)));
  Api api;
  std::string missing;
#define QUINTOR_LIBCURL_RESOLVE(name)                                              \
  if (missing.empty()) {                                                           \
    ::dlerror();                                                                   \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, "curl_" #name)); \
    if (api.name == nullptr) missing = LoaderError("curl_" #name " not found");    \
  }
  QUINTOR_LIBCURL_FUNCTIONS(QUINTOR_LIBCURL_RESOLVE)
#undef QUINTOR_LIBCURL_RESOLVE
  if (!missing.empty()) {
    ::dlclose(lib);
    return base::Fail(base::Errorf("failed to load libcurl: %s", missing));
  }
  return api;
}

base::Result<const Api*> Get() {
  static std::once_flag once;
  static Api api;
  static base::Result<const Api*> result = nullptr;
  std::call_once(once, [] {
    auto loaded = Load("libcurl.so.4");
    if (!loaded) {
      result = base::Fail(loaded.error());
      return;
    }
    // curl_global_init is not thread-safe and must run once per process.
    if (CURLcode code = loaded->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      result = base::Fail(base::Errorf("initializing libcurl: %s", loaded->easy_strerror(code)));
      return;
    }
    api = *loaded;
    result = &api;
  });
  return result;
}

}  // namespace http::libcurl

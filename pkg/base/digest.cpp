/*
 * Resolves SHA-256, SHA-1 and HMAC from libcrypto with dlopen on first use. It wraps them to
 * return raw digest bytes as strings, and adds lowercase hex encoding.
 */
#include "pkg/base/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <mutex>

#include "pkg/base/print.h"

namespace base {

namespace {

struct Crypto {
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_sha1) sha1 = nullptr;
  decltype(&::HMAC) hmac = nullptr;
};

const Crypto& crypto() {
  static Crypto c;
  static std::once_flag once;
  // The library is loaded once per process, even when several threads race; later calls reuse the
  // resolved pointers.
  std::call_once(once, [] {
    void* lib = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    auto sym = [&](auto& slot, const char* name) {
      if (lib) slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
      // A missing library or symbol ends the process with status 1 through _Exit, without running
      // destructors. The message carries dlerror's text, or the symbol name when dlerror has none.
      if (!slot) {
        const char* why = ::dlerror();
        PrintErr(std::string("quintor: failed to load libcrypto: ") + (why ? why : name) + "\n");
        std::_Exit(1);
      }
    };
    sym(c.digest, "EVP_Digest");
    sym(c.sha256, "EVP_sha256");
    sym(c.sha1, "EVP_sha1");
    sym(c.hmac, "HMAC");
  });
  return c;
}

std::string digestOf(std::string_view data, const EVP_MD* md) {
  // EVP_MAX_MD_SIZE fits any digest; len receives the real size, 32 bytes for SHA-256 and 20 for
  // SHA-1.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  crypto().digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string SHA256(std::string_view data) { return digestOf(data, crypto().sha256()); }

std::string SHA1(std::string_view data) { return digestOf(data, crypto().sha1()); }

std::string HMACSHA256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const Crypto& c = crypto();
  c.hmac(c.sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
  // The result is the raw 32-byte HMAC-SHA256 tag, not hex.
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Two lowercase digits per byte: 0xAB becomes "ab".
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace base

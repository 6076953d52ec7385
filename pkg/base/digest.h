// SHA-256, SHA-1 and HMAC-SHA-256 from the system's libcrypto, which is loaded
// on first use: most runs (version, help) never hash, and loading libcrypto
// is a third of the program's start-up.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Raw digest bytes. A libcrypto that cannot be loaded ends the process with
// a message on standard error and status 1: the installation is broken.
std::string SHA256(std::string_view data);
std::string SHA1(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

// Lower-case hexadecimal of bytes.
std::string Hex(std::string_view bytes);

}  // namespace base

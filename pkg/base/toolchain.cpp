/*
 * Answers fixed at compile time: the preprocessor picks the string for the compiler in use and the
 * platform being built for.
 */
#include "pkg/base/toolchain.h"

namespace base {

std::string ToolchainName() {
#if defined(__clang__)
  return "clang++";
#elif defined(__GNUC__)
  return "g++";
#else
  return "c++";
#endif
}

std::string ToolchainVersion() {
#if defined(__clang__)
  return __clang_version__;
#elif defined(__GNUC__)
  return __VERSION__;
#else
  return "unknown";
#endif
}

std::string TargetOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string TargetArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace base

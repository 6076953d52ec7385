// Go-style formatting of the system's message texts: "%s", "%d", "%t", "%v",
// "%q" and "%w" (which keeps an error cause in the chain of Errorf's result).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/base/error.h"

namespace base {

// One formatting argument; built implicitly from the supported types.
class Arg {
 public:
  enum class Kind { String, Int, Uint, Bool, Float, List, Error, Duration };

  Arg(const char* s) : kind_(Kind::String), str_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::String), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::String), str_(s) {}
  Arg(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
  template <std::signed_integral T>
  Arg(T v) : kind_(Kind::Int), int_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::Uint), uint_(static_cast<std::uint64_t>(v)) {}
  Arg(double v) : kind_(Kind::Float), float_(v) {}
  Arg(const std::vector<std::string>& l) : kind_(Kind::List), list_(l) {}
  Arg(const base::Error& e) : kind_(Kind::Error), err_(e) {}
  Arg(Duration d) : kind_(Kind::Duration), int_(d.count()) {}

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }
  std::int64_t integer() const { return int_; }
  std::uint64_t uinteger() const { return uint_; }
  double floating() const { return float_; }
  const std::vector<std::string>& list() const { return list_; }
  const base::Error& error() const { return err_; }

 private:
  Kind kind_;
  std::string str_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::vector<std::string> list_;
  base::Error err_;
};

// Go's strconv.Quote: double quotes, with quotes, backslashes, control
// characters and invalid UTF-8 escaped.
std::string Quote(std::string_view s);

// Formats `format` with `args`; "%w" formats as "%v". `wrapped`, when given,
// receives every error argument consumed by "%w", in order.
std::string FormatArgs(std::string_view format, const std::vector<Arg>& args,
                       std::vector<Error>* wrapped = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<Arg>{Arg(args)...});
}

// A new error with the formatted message; causes given with "%w" stay in its chain.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  std::vector<Error> wrapped;
  std::string msg = FormatArgs(format, std::vector<Arg>{Arg(args)...}, &wrapped);
  return Error::Wrap(std::move(msg), std::move(wrapped));
}

// The plain text form of a list of texts, "%v" style: "[a b]".
std::string FormatList(const std::vector<std::string>& items);

}  // namespace base

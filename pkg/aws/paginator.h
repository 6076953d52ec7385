// Walks the pages of a listing operation: the first page always, then each
// page the previous answer's token points to, until a page carries none.
#pragma once

#include <functional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace aws {

template <class In, class Out>
class Paginator {
 public:
  using Call = std::function<base::Result<Out>(const base::Context&, const In&)>;
  using TokenOf = std::function<std::string(const Out&)>;
  using SetToken = std::function<void(In&, const std::string&)>;

  Paginator(In input, Call call, TokenOf tokenOf, SetToken setToken)
      : in_(std::move(input)), call_(std::move(call)), tokenOf_(std::move(tokenOf)), setToken_(std::move(setToken)) {}

  bool HasMorePages() const { return first_ || !token_.empty(); }

  base::Result<Out> NextPage(const base::Context& ctx) {
    if (!first_) setToken_(in_, token_);
    auto out = call_(ctx, in_);
    if (!out) return out;
    first_ = false;
    std::string next = tokenOf_(*out);
    // A service that repeats the token would loop forever.
    token_ = next == token_ ? std::string() : next;
    return out;
  }

 private:
  In in_;
  Call call_;
  TokenOf tokenOf_;
  SetToken setToken_;
  bool first_ = true;
  std::string token_;
};

}  // namespace aws

// Errors as values: a message with an optional chain of causes, sentinels
// compared by identity, joined errors and typed payloads found through the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace base {

class Error {
 public:
  // The empty error means success.
  Error() = default;

  // A new error with its own identity; use it for sentinels.
  static Error New(std::string message);
  // A new error whose message is `message` and that keeps `causes` in its chain.
  static Error Wrap(std::string message, std::vector<Error> causes);
  // A new error carrying a typed payload that As<T> finds anywhere in a chain.
  template <class T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {}) {
    Error e = Wrap(std::move(message), std::move(causes));
    e.node_->payload = std::make_shared<T>(std::move(payload));
    e.node_->payloadType = std::type_index(typeid(T));
    return e;
  }

  // True when this is an error (not success), as Go's err != nil.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The message text; empty for success.
  const std::string& Message() const;
  // Errors directly kept in this one's chain (wrapped cause, or joined members).
  const std::vector<Error>& Causes() const;

  // Same identity (not same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    std::type_index payloadType = std::type_index(typeid(void));
  };
  std::shared_ptr<Node> node_;

  template <class T>
  friend const T* As(const Error& err);
};

// Reports whether `target` is `err` or anywhere in err's chain (identity).
bool Is(const Error& err, const Error& target);

// The first payload of type T in err's chain, depth first, or nullptr.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (err.node_->payload && err.node_->payloadType == std::type_index(typeid(T))) {
    return static_cast<const T*>(err.node_->payload.get());
  }
  for (const Error& c : err.node_->causes) {
    if (const T* p = As<T>(c)) return p;
  }
  return nullptr;
}

// Joins the non-empty errors: the message is theirs one per line, in order,
// and every member stays in the chain. No members gives success.
Error Join(const std::vector<Error>& errs);

// Result of an operation that yields a value or fails.
template <class T>
using Result = tl::expected<T, Error>;

// Shorthand for returning a failure from a function returning Result<T>.
inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

}  // namespace base

// Cancellable contexts with deadlines, derived from a parent, as Go's context
// package: cancelling a parent cancels its children, and blocking code can
// wait on a context or be called back when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "pkg/base/duration.h"
#include "pkg/base/error.h"

namespace base {

// The errors a context ends with; compare with Is().
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using Clock = std::chrono::steady_clock;

class Context;

// Cancels its context; safe to call from any thread, any number of times.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend class Context;
  explicit CancelFunc(std::shared_ptr<void> state) : state_(std::move(state)) {}
  std::shared_ptr<void> state_;
};

// Keeps a callback registered with Context::OnDone; unregisters it when destroyed.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept = default;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  ~DoneRegistration();

 private:
  friend class Context;
  void reset();
  std::weak_ptr<void> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

  // True once the context is cancelled or its deadline passed.
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done, else success.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `d` has passed; true when done.
  bool WaitFor(Duration d) const;
  // Blocks until the context is done.
  void Wait() const;

  // Calls `fn` once when the context ends (at once, on this thread, when it
  // already has). The callback runs on the cancelling thread; keep it short.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Shared state of one context; an implementation detail.
  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  static std::pair<Context, CancelFunc> derive(const Context& parent,
                                               std::optional<Clock::time_point> deadline);
  std::shared_ptr<State> state_;
  friend class CancelFunc;
  friend class DoneRegistration;
};

// Sleeps for `d` unless `ctx` ends first; returns ctx.Err() in that case.
Error Sleep(const Context& ctx, Duration d);

}  // namespace base

/*
 * Implements contexts as shared State objects linked from parent to child. Cancelling one marks it
 * done, wakes its waiters, runs its registered callbacks and then cancels each child that still
 * exists. A single background thread sleeps until the earliest queued deadline and cancels that
 * context. A child holds its parent strongly, while the parent, the timer and each
 * DoneRegistration hold it only weakly, so it is freed once its Context and CancelFunc copies are
 * gone.
 */
#include "pkg/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  // Keeps the parent alive while the child is, so the parent's callbacks run.
  std::shared_ptr<State> parent;
  std::uint64_t parentRegistration = 0;

  // The first call wins: done is set only once, so a later cancel keeps the first reason.
  // Callbacks and children are swapped out under the lock but used after it is released, so a
  // callback may call Done() or Err() here without deadlocking, and each callback runs at most
  // once.
  void cancel(const Error& why) {
    std::map<std::uint64_t, std::function<void()>> fns;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = why;
      fns.swap(callbacks);
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) fn();
    for (auto& k : kids) {
      // Children already freed are skipped; live ones end with the same reason, recursively down
      // the tree.
      if (auto s = k.lock()) s->cancel(why);
    }
  }
};

namespace {

// One thread ends every context whose deadline passes.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();  // never destroyed: lives to process end
    return *t;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context::State> s);

 private:
  DeadlineTimer() {
    // The detached thread starts on the first call to Get() and runs for the life of the process.
    std::thread([this] { run(); }).detach();
  }
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  // Ordered by time, so begin() is always the next deadline; weak pointers let a context be freed
  // before its deadline comes.
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> queue_;
};

}  // namespace

// DeadlineTimer needs the full State type; define its members here.
void DeadlineTimer::Add(Clock::time_point when, std::weak_ptr<Context::State> s) {
  {
    std::lock_guard lock(mu_);
    queue_.emplace(when, std::move(s));
  }
  // Wakes the timer so it can wait on a new, earlier deadline instead of the one it was sleeping
  // toward.
  cv_.notify_one();
}

void DeadlineTimer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    if (Clock::now() < first->first) {
      // Wakes at the deadline or on Add; the loop then checks the front again, which may now be an
      // earlier entry.
      cv_.wait_until(lock, first->first);
      continue;
    }
    auto weak = first->second;
    queue_.erase(first);
    // The lock is released while cancelling, because cancel runs callbacks that may derive
    // contexts and so call Add.
    lock.unlock();
    if (auto s = weak.lock()) s->cancel(ErrDeadlineExceeded);
    lock.lock();
  }
}

void CancelFunc::operator()() const {
  if (state_) static_cast<Context::State*>(state_.get())->cancel(ErrCanceled);
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    // The callback registered before is dropped first, so reassigning unregisters the old
    // callback.
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { reset(); }

void DoneRegistration::reset() {
  // Id 0 means nothing is registered, as for a default, moved-from or already-reset registration.
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    auto* st = static_cast<Context::State*>(s.get());
    std::lock_guard lock(st->mu);
    st->callbacks.erase(id_);
  }
  id_ = 0;
}

Context Context::Background() {
  // One shared state serves every Background context; no CancelFunc is ever made for it, so it
  // never ends.
  static std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

std::pair<Context, CancelFunc> Context::derive(const Context& parent,
                                               std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<State>();
  auto pd = parent.Deadline();
  // The earlier deadline wins: a one-hour timeout under a parent ending in 50ms ends in 50ms.
  if (pd && (!deadline || *pd < *deadline)) deadline = pd;
  s->deadline = deadline;
  s->parent = parent.state_;
  bool parentDone = false;
  Error parentErr;
  {
    // Checking done and linking the child both happen under the parent's lock, so a concurrent
    // cancel of the parent either finds the child or is seen here.
    std::lock_guard lock(parent.state_->mu);
    if (parent.state_->done) {
      parentDone = true;
      parentErr = parent.state_->err;
    } else {
      auto& kids = parent.state_->children;
      // Once the list holds 16 entries, freed children are pruned so it does not grow with every
      // short-lived child.
      if (kids.size() >= 16) {
        std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      }
      kids.push_back(s);
    }
  }
  if (parentDone) {
    s->cancel(parentErr);
  } else if (deadline) {
    if (Clock::now() >= *deadline) {
      s->cancel(ErrDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(*deadline, s);
    }
  }
  return {Context(s), CancelFunc(std::shared_ptr<void>(s))};
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return derive(parent, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Duration timeout) {
  return derive(parent, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return derive(parent, deadline);
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

// Read without the lock: derive sets the deadline before the Context is handed out, and nothing
// writes it afterwards.
std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Duration d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  DoneRegistration reg;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      reg.id_ = state_->nextId++;
      reg.state_ = std::shared_ptr<void>(state_);
      state_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  // When the context has already ended, fn runs at once on this thread, outside the lock, and the
  // returned registration is empty.
  fn();
  return reg;
}

Error Sleep(const Context& ctx, Duration d) {
  // WaitFor is true only when the context ended, so a sleep that runs its full length returns
  // success.
  if (ctx.WaitFor(d)) return ctx.Err();
  return {};
}

}  // namespace base

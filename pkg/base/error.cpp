/*
 * Gives each new error its own shared node, so identity is the node pointer. Is walks the causes
 * tree recursively, and Join builds a single node whose causes are the non-empty members.
 */
#include "pkg/base/error.h"

namespace base {

namespace {
// Returned by reference for success, which has no node to hold a message or causes.
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::New(std::string message) { return Wrap(std::move(message), {}); }

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  Error e;
  e.node_ = std::make_shared<Node>();
  e.node_->message = std::move(message);
  for (Error& c : causes) {
    // Empty causes are dropped, so a chain holds only real errors.
    if (c) e.node_->causes.push_back(std::move(c));
  }
  return e;
}

const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }

bool Is(const Error& err, const Error& target) {
  // Two successes match each other, but success never matches a real error in either direction.
  if (!err || !target) return !err && !target;
  if (err.SameAs(target)) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

Error Join(const std::vector<Error>& errs) {
  std::vector<Error> members;
  std::string message;
  for (const Error& e : errs) {
    if (!e) continue;
    if (!members.empty()) message += '\n';
    message += e.Message();
    members.push_back(e);
  }
  if (members.empty()) return {};
  return Error::Wrap(std::move(message), std::move(members));
}

}  // namespace base

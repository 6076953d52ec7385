// Errors answered by the Kubernetes API: the Status object's reason, code and
// message, carried as a payload so callers find it anywhere in a chain.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"

namespace k8s {

struct StatusError {
  std::string reason;  // "NotFound", "Conflict", ...; empty when the server gave none
  int code = 0;        // HTTP status code
  std::string message;
  nlohmann::json status;  // the Status object as sent, or a made-up one
};

// The error for a non-2xx answer: the Status object of the body when there is
// one, else a reason derived from the HTTP status code.
base::Error NewStatusError(long httpStatus, const std::string& body);

// True when the reason is one of the API's own.
bool IsKnownReason(const std::string& reason);

// The API status error in err's chain whose reason is `reason`, or whose
// reason is unknown and whose code is `code`.
bool HasStatusReason(const base::Error& err, const std::string& reason, int code);

// A write rejected because the object changed since it was read.
bool IsConflict(const base::Error& err);

}  // namespace k8s

/*
 * Turns a non-2xx Kubernetes API answer into a base::Error carrying a StatusError payload, and
 * tests such errors by reason. NewStatusError prefers a body that parses as an object with kind
 * "Status" and takes its reason, message and code. Otherwise it derives the reason and message
 * from the HTTP code through reasonForCode and builds a matching Status object. HasStatusReason
 * then matches on the reason, and falls back to the code only when the stored reason is not one of
 * the API's known reasons.
 */
#include "pkg/k8s/status_error.h"

#include <array>
#include <string_view>

namespace k8s {

namespace {

// HasStatusReason never lets the code fallback override these reasons; an empty or unlisted reason
// lets the code decide.
constexpr std::array<std::string_view, 18> kKnownReasons = {
    "Unauthorized", "Forbidden",        "NotFound",      "AlreadyExists",      "Conflict",
    "Gone",         "Invalid",          "ServerTimeout", "StoreReadError",     "Timeout",
    "TooManyRequests", "BadRequest",    "MethodNotAllowed", "NotAcceptable", "RequestEntityTooLarge",
    "UnsupportedMediaType", "InternalError", "ServiceUnavailable",
};

// What the API means by a bare status code, for answers without a Status body.
std::pair<std::string, std::string> reasonForCode(long code) {
  // Codes not listed, such as 502, give two empty strings, and NewStatusError replaces the empty
  // message with one that quotes the body.
  switch (code) {
    case 400: return {"BadRequest", "the server rejected our request for an unknown reason"};
    case 401: return {"Unauthorized", "the server has asked for the client to provide credentials"};
    case 403: return {"Forbidden", "the server does not allow access to the requested resource"};
    case 404: return {"NotFound", "the server could not find the requested resource"};
    case 405: return {"MethodNotAllowed", "the server does not allow this method on the requested resource"};
    case 406: return {"NotAcceptable", "the server was unable to respond with a content type that the client supports"};
    case 409: return {"Conflict", "the server reported a conflict"};
    case 410: return {"Gone", "the requested resource is no longer available"};
    case 413: return {"RequestEntityTooLarge", "the server has rejected the request because it is too large"};
    case 415: return {"UnsupportedMediaType", "the server was unable to process the request because of an unsupported media type"};
    case 422: return {"Invalid", "the server rejected our request due to an error in our request"};
    case 429: return {"TooManyRequests", "the server has received too many requests and has asked us to try again later"};
    case 500: return {"InternalError", "an error on the server has prevented the request from succeeding"};
    case 503: return {"ServiceUnavailable", "the server is currently unable to handle the request"};
    case 504: return {"Timeout", "the server was unable to return a response in the time allotted"};
    default: break;
  }
  return {"", ""};
}

}  // namespace

bool IsKnownReason(const std::string& reason) {
  for (std::string_view r : kKnownReasons) {
    if (r == reason) return true;
  }
  return false;
}

base::Error NewStatusError(long httpStatus, const std::string& body) {
  StatusError se;
  se.code = static_cast<int>(httpStatus);
  // The non-throwing parse yields a discarded value for invalid JSON, which is not an object, so a
  // plain-text body takes the fallback path.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.value("kind", "") == "Status") {
    se.status = parsed;
    if (parsed.contains("reason") && parsed["reason"].is_string()) se.reason = parsed["reason"].get<std::string>();
    if (parsed.contains("message") && parsed["message"].is_string()) se.message = parsed["message"].get<std::string>();
    // A code in the body overrides the HTTP status code, while a missing reason or message stays
    // empty.
    if (parsed.contains("code") && parsed["code"].is_number_integer()) se.code = parsed["code"].get<int>();
  }
  // status is still null only when no Status body was accepted.
  if (se.status.is_null()) {
    auto [reason, message] = reasonForCode(httpStatus);
    se.reason = reason;
    // For example, 502 with body "bad gateway" has no mapped message, so the message quotes "bad
    // gateway" and the reason stays empty. Quoted bodies are cut to 256 characters.
    se.message = message.empty()
                     ? "an error on the server (\"" + body.substr(0, 256) + "\") has prevented the request from succeeding"
                     : message;
    se.status = {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
                 {"message", se.message}, {"reason", se.reason}, {"code", se.code}};
  }
  // Reached when a Status body had no message. For example, HTTP 409 with a Status body holding
  // only reason "Conflict" gives "unknown (status 409)".
  if (se.message.empty()) se.message = "unknown (status " + std::to_string(httpStatus) + ")";
  std::string text = se.message;
  return base::Error::WithPayload(std::move(text), std::move(se));
}

bool HasStatusReason(const base::Error& err, const std::string& reason, int code) {
  // base::As looks up the StatusError payload, and errors without one never match.
  const StatusError* se = base::As<StatusError>(err);
  if (se == nullptr) return false;
  // A matching reason wins. Otherwise the code decides only for reasons outside kKnownReasons:
  // reason "" with code 409 counts as Conflict, while reason "NotFound" with code 409 does not.
  if (se->reason == reason) return true;
  return !IsKnownReason(se->reason) && se->code == code;
}

bool IsConflict(const base::Error& err) { return HasStatusReason(err, "Conflict", 409); }

}  // namespace k8s

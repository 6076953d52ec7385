/*
 * Implements the REST-JSON call path. RestJSONCall packs an Operation with an optional JSON body
 * and DecodeRestJSONError as its decoder, then hands it to ServiceClient::Send for signing and
 * retries, and parses a 2xx body into JSON. An error answer becomes a ServiceError: its code comes
 * from the X-Amzn-ErrorType header or, failing that, from the body. sanitizeCode reduces either
 * form to the bare code.
 */
#include "pkg/aws/restjson.h"

#include "pkg/base/fmt.h"

namespace aws {

namespace {

// "ResourceNotFoundException:http://internal..." and "aws.eks#Code" both name "Code".
std::string sanitizeCode(std::string code) {
  // Cut at the first colon, then keep what follows the last '#': "aws.eks#Code:extra" becomes
  // "aws.eks#Code", then "Code".
  if (auto c = code.find(':'); c != std::string::npos) code = code.substr(0, c);
  if (auto h = code.rfind('#'); h != std::string::npos) code = code.substr(h + 1);
  return code;
}

}  // namespace

std::string PathSegment(const std::string& s) { return PercentEncode(s); }

ServiceError DecodeRestJSONError(const http::Response& resp) {
  ServiceError e;
  // The header wins; the body's code fields are read only when it is absent or empty.
  e.Code = sanitizeCode(resp.Header("X-Amzn-ErrorType"));
  // Non-throwing parse: a malformed body gives a discarded value, which is not an object, so it
  // falls through to the raw-text branch.
  auto j = nlohmann::json::parse(resp.body, nullptr, false);
  if (j.is_object()) {
    // The first key holding a string wins, in this order.
    for (const char* k : {"message", "Message", "errorMessage"}) {
      if (j.contains(k) && j[k].is_string()) {
        e.Message = j[k].get<std::string>();
        break;
      }
    }
    if (e.Code.empty()) {
      for (const char* k : {"code", "__type", "Code"}) {
        if (j.contains(k) && j[k].is_string()) {
          e.Code = sanitizeCode(j[k].get<std::string>());
          break;
        }
      }
    }
  } else if (!resp.body.empty()) {
    // A body that is not a JSON object supplies its first 256 bytes as the message.
    e.Message = resp.body.substr(0, 256);
  }
  return e;
}

base::Result<nlohmann::json> RestJSONCall(const base::Context& ctx, const ServiceClient& client,
                                          const std::string& operation, const std::string& method,
                                          const std::string& path, const QueryParams& query,
                                          const std::optional<nlohmann::json>& body) {
  Operation op;
  op.Name = operation;
  op.Method = method;
  op.Path = path;
  op.Query = query;
  if (body) {
    op.Body = body->dump();
    op.Headers = {{"Content-Type", "application/json"}};
  }
  op.DecodeError = DecodeRestJSONError;
  auto resp = client.Send(ctx, op);
  if (!resp) return base::Fail(resp.error());
  // An empty 2xx body counts as an empty object, not as a decode failure.
  if (resp->body.empty()) return nlohmann::json::object();
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded()) {
    return base::Fail(OperationError(client.Info().ID, operation, base::Error::New("failed to decode response body")));
  }
  return j;
}

}  // namespace aws

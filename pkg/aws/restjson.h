// The REST-JSON protocol of EKS: path and query carry the identifiers, JSON
// bodies both ways, and the error code in X-Amzn-ErrorType or the body.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/aws/service.h"

namespace aws {

base::Result<nlohmann::json> RestJSONCall(const base::Context& ctx, const ServiceClient& client,
                                          const std::string& operation, const std::string& method,
                                          const std::string& path, const QueryParams& query = {},
                                          const std::optional<nlohmann::json>& body = std::nullopt);

ServiceError DecodeRestJSONError(const http::Response& resp);

// One path segment, percent-encoded.
std::string PathSegment(const std::string& s);

}  // namespace aws

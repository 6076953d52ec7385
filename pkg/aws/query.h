// The query protocol of EC2, IAM, STS and Auto Scaling: form-encoded
// "Action" requests, XML answers, and the two XML error shapes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "pkg/aws/service.h"

namespace aws {

using XMLDoc = std::shared_ptr<pugi::xml_document>;

// Query parameters of one request, in the order added.
class QueryInput {
 public:
  QueryInput& Set(const std::string& key, const std::string& value);
  // EC2 flattens lists as Key.1, Key.2; the others as Key.member.1.
  QueryInput& List(const std::string& key, const std::vector<std::string>& values, bool ec2);
  // EC2 filters: Filter.N.Name and Filter.N.Value.M.
  QueryInput& Filter(const std::string& name, const std::vector<std::string>& values);
  const QueryParams& Params() const { return params_; }

 private:
  QueryParams params_;
  int filters_ = 0;
};

// Sends the action and parses the answer's XML; service errors come from
// <Response><Errors><Error> (EC2) or <ErrorResponse><Error> (the others).
base::Result<XMLDoc> QueryCall(const base::Context& ctx, const ServiceClient& client, const std::string& action,
                               const QueryInput& in);

ServiceError DecodeQueryError(const http::Response& resp);

// Child element text, empty when absent.
std::string XText(const pugi::xml_node& n, const char* child);
bool XBool(const pugi::xml_node& n, const char* child);
// Texts of <child><item>..</item></child> (EC2) or <child><member>..</member></child>.
std::vector<std::string> XStrings(const pugi::xml_node& n, const char* child);
// Elements of such a list.
std::vector<pugi::xml_node> XItems(const pugi::xml_node& n, const char* child);

}  // namespace aws

/*
 * Speaks the query protocol. QueryInput collects parameters in insertion order. QueryCall places
 * Action and Version ahead of them, form-encodes the body and sends it with DecodeQueryError for
 * failures, then parses the success body into a shared XML document that the X helpers read.
 */
#include "pkg/aws/query.h"

#include "pkg/base/fmt.h"

namespace aws {

QueryInput& QueryInput::Set(const std::string& key, const std::string& value) {
  params_.emplace_back(key, value);
  return *this;
}

QueryInput& QueryInput::List(const std::string& key, const std::vector<std::string>& values, bool ec2) {
  for (size_t i = 0; i < values.size(); ++i) {
    params_.emplace_back(ec2 ? base::Sprintf("%s.%d", key, i + 1) : base::Sprintf("%s.member.%d", key, i + 1),
                         values[i]);
  }
  return *this;
}

QueryInput& QueryInput::Filter(const std::string& name, const std::vector<std::string>& values) {
  // The counter persists across calls, so a second Filter with one value adds Filter.2.Name and
  // Filter.2.Value.1. A filter with no values still gets its Name.
  ++filters_;
  params_.emplace_back(base::Sprintf("Filter.%d.Name", filters_), name);
  for (size_t i = 0; i < values.size(); ++i) {
    params_.emplace_back(base::Sprintf("Filter.%d.Value.%d", filters_, i + 1), values[i]);
  }
  return *this;
}

ServiceError DecodeQueryError(const http::Response& resp) {
  ServiceError e;
  pugi::xml_document doc;
  // A body that is not XML keeps at most its first 256 bytes as the message, with no code.
  if (!doc.load_buffer(resp.body.data(), resp.body.size())) {
    e.Message = resp.body.substr(0, 256);
    return e;
  }
  pugi::xml_node err;
  if (auto r = doc.child("Response")) {
    err = r.child("Errors").child("Error");
    // The ID is spelled RequestID under Response and RequestId under ErrorResponse; the searches
    // below try both spellings anywhere in the document.
    e.RequestID = XText(r, "RequestID");
  } else if (auto r = doc.child("ErrorResponse")) {
    err = r.child("Error");
    e.RequestID = XText(r, "RequestId");
  }
  // Some front ends nest the error differently; the first Error element counts.
  if (!err) err = doc.select_node("//Error").node();
  if (e.RequestID.empty()) e.RequestID = doc.select_node("//RequestId").node().text().as_string();
  if (e.RequestID.empty()) e.RequestID = doc.select_node("//RequestID").node().text().as_string();
  // With no Error element, err is a null node and pugixml yields an empty Code and Message.
  e.Code = XText(err, "Code");
  e.Message = XText(err, "Message");
  return e;
}

base::Result<XMLDoc> QueryCall(const base::Context& ctx, const ServiceClient& client, const std::string& action,
                               const QueryInput& in) {
  Operation op;
  op.Name = action;
  QueryParams form{{"Action", action}, {"Version", client.Info().APIVersion}};
  form.insert(form.end(), in.Params().begin(), in.Params().end());
  op.Body = EncodeQuery(form);
  op.Headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  op.DecodeError = DecodeQueryError;
  auto resp = client.Send(ctx, op);
  if (!resp) return base::Fail(resp.error());
  auto doc = std::make_shared<pugi::xml_document>();
  auto res = doc->load_buffer(resp->body.data(), resp->body.size());
  if (!res) {
    return base::Fail(OperationError(client.Info().ID, action,
                                     base::Errorf("failed to decode response body: %s", res.description())));
  }
  return doc;
}

std::string XText(const pugi::xml_node& n, const char* child) { return n.child(child).text().as_string(); }

bool XBool(const pugi::xml_node& n, const char* child) { return n.child(child).text().as_bool(); }

std::vector<pugi::xml_node> XItems(const pugi::xml_node& n, const char* child) {
  std::vector<pugi::xml_node> out;
  for (auto c : n.child(child).children()) {
    // Only element children named item or member are kept; any other children are skipped.
    if (c.type() != pugi::node_element) continue;
    std::string name = c.name();
    if (name == "item" || name == "member") out.push_back(c);
  }
  return out;
}

std::vector<std::string> XStrings(const pugi::xml_node& n, const char* child) {
  std::vector<std::string> out;
  for (const auto& c : XItems(n, child)) out.emplace_back(c.text().as_string());
  return out;
}

}  // namespace aws

/*
 * Decodes the JSON text that terraform prints for a module's outputs into a name-keyed map, and
 * turns outputs back into JSON. formatOutputs adds logging around decode and puts a fixed prefix
 * on any decoding error. ToJson builds one output's object, and OutputsForLog reuses it while
 * dropping sensitive values.
 */
#include "pkg/terraform/outputs.h"

#include "pkg/base/fmt.h"

namespace terraform {

namespace {

// Messages of decoding errors name positions and members, never the text:
// the text holds the values of sensitive outputs.
base::Error decode(std::string_view text, Outputs* out) {
  base::Json doc;
  try {
    doc = base::Json::parse(text);
  } catch (const base::Json::parse_error& e) {
    // Text that is empty or only whitespace gets a fixed end-of-input message instead of a byte
    // position, as the tests expect for "" and " \n".
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return base::Error::New("unexpected end of JSON input");
    }
    return base::Errorf("invalid JSON at byte %d", static_cast<std::uint64_t>(e.byte));
  }
  if (!doc.is_object()) return base::Error::New("the outputs are not a JSON object");
  for (auto& [name, member] : doc.items()) {
    OutputValue v;
    // A null member still creates an entry, with Sensitive false and both Type and Value null.
    if (member.is_null()) {
      (*out)[name] = v;
      continue;
    }
    if (!member.is_object()) return base::Errorf("output %q is not a JSON object", name);
    // A null "sensitive" counts as missing and leaves false. Any other non-boolean stops the whole
    // decode.
    if (auto it = member.find("sensitive"); it != member.end() && !it->is_null()) {
      if (!it->is_boolean()) return base::Errorf("member \"sensitive\" of output %q is not a boolean", name);
      v.Sensitive = it->get<bool>();
    }
    // Type and Value are taken as they are, without any check of their kind, and moved out of a
    // document that is discarded on return.
    if (auto it = member.find("type"); it != member.end()) v.Type = std::move(*it);
    if (auto it = member.find("value"); it != member.end()) v.Value = std::move(*it);
    (*out)[name] = std::move(v);
  }
  return {};
}

}  // namespace

base::Result<Outputs> formatOutputs(std::string_view r, const base::Logger& fileLogger) {
  fileLogger.Info("Formatting terraform output");
  // The whole text is already in memory; reading it cannot fail.
  fileLogger.Info("Read terraform output from reader successfully");
  Outputs outputs;
  // On failure the partly filled map is dropped and only the wrapped error goes back, so a caller
  // never sees some outputs without the rest.
  if (base::Error err = decode(r, &outputs)) {
    fileLogger.Error("Failed to unmarshal the terraform output data", err);
    return base::Fail(base::Errorf("failed to unmarshal the terraform output data: %w", err));
  }
  fileLogger.Info("Formatted terraform output successfully");
  return outputs;
}

base::Json ToJson(const OutputValue& v) {
  return base::Json{{"sensitive", v.Sensitive}, {"type", v.Type}, {"value", v.Value}};
}

base::Json OutputsForLog(const Outputs& outputs) {
  base::Json out = base::Json::object();
  for (const auto& [name, v] : outputs) {
    base::Json j = ToJson(v);
    // Only "value" is removed. "sensitive" and "type" stay, so the log still shows that the output
    // exists.
    if (v.Sensitive) j.erase("value");
    out[name] = std::move(j);
  }
  return out;
}

}  // namespace terraform

// A module's Terraform outputs, as "terraform output -json" prints them.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace terraform {

// Type and value are kept as decoded, so callers can tell a string, number,
// boolean, list, object and null (no value) apart and must check the kind
// they need.
struct OutputValue {
  bool Sensitive = false;
  base::Json Type;
  base::Json Value;
};

// By output name; a module without outputs gives an empty map.
using Outputs = std::map<std::string, OutputValue>;

// Decodes the text of "terraform output -json": one object whose members
// are the outputs, each an object with "sensitive", "type" and "value";
// other members are ignored and missing ones left empty.
base::Result<Outputs> formatOutputs(std::string_view r, const base::Logger& fileLogger);

// The JSON form of one output, members in the order above.
base::Json ToJson(const OutputValue& v);

// The outputs as a JSON object for a log line or printed text, with the
// values of sensitive outputs left out.
base::Json OutputsForLog(const Outputs& outputs);

}  // namespace terraform

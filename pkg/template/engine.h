// A small text-template engine: the subset of Go's text/template syntax that
// quintor's reports and Terraform module files use, rendering JSON data.
//
// Supported: {{.Field}}, {{.A.B}}, {{.}}, $ and $.Field, variables ($x := ...,
// $x = ..., range $i, $v := ...), if / else if / else, range over lists and
// objects (in sorted key order) with else, with (with else and else with),
// comments, the trim markers "{{- " and " -}}", pipelines, parenthesised
// sub-expressions, string, raw string, character, number and boolean literals,
// the built-in functions and, or, not, len, eq and ne, and caller-supplied
// functions. Output and error texts follow Go's. Not supported, and rejected
// with an error: define, template, block, break, continue, the other
// built-in functions, complex and hex-float literals, non-ASCII identifiers.
//
// Values render as Go prints the equivalent Go value: strings as they are,
// booleans as true/false, integers without a fraction, floats as Go's %v,
// lists as "[a b]", objects as Go maps ("map[k:v]", keys sorted). A missing
// object key or a null renders as "<no value>", as Go does for map data.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"

namespace text {

namespace detail {
struct Tree;
}

// A function that templates call by name, as an entry of Go's FuncMap. It
// receives its arguments as JSON (a missing value or nil arrives as null) and
// returns a value or fails; a failure stops the execution.
struct Function {
  // How many arguments the function takes; a negative number accepts any
  // number of them, and the function checks them itself.
  int arity = -1;
  std::function<base::Result<nlohmann::ordered_json>(const std::vector<nlohmann::ordered_json>& args)> call;
};

// The caller's functions by name. A name that is also a built-in replaces it.
using FuncMap = std::map<std::string, Function, std::less<>>;

// Receives the rendered text in chunks as it is produced; an error stops the
// execution and is returned unchanged by Execute.
using Writer = std::function<base::Error(std::string_view chunk)>;

class Template {
 public:
  // Parses `text` under `name`. Errors read like Go's:
  //   template: <name>:<line>: <message>
  static base::Result<Template> Parse(std::string name, std::string text, FuncMap funcs = {});

  const std::string& Name() const;

  // Renders the template with `data` as dot, handing the output to `write` as
  // it is produced (what was written before a failure stays written).
  // Execution errors read like Go's:
  //   template: <name>:<line>:<col>: executing "<name>" at <<node>>: <message>
  base::Error Execute(const nlohmann::ordered_json& data, const Writer& write) const;

  // Renders the template with `data` into a string.
  base::Result<std::string> Execute(const nlohmann::ordered_json& data) const;

 private:
  explicit Template(std::shared_ptr<const detail::Tree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<const detail::Tree> tree_;
};

}  // namespace text

// The AWS shared configuration and credentials file format: sections of
// "key = value" lines, comments, and indented sub-keys under an empty key.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace aws {

// Keys are lower-cased; a sub-key is stored as "parent.sub".
using IniSection = std::map<std::string, std::string>;
using IniSections = std::map<std::string, IniSection>;

// Parses one file's text; `name` only labels errors.
base::Result<IniSections> ParseIni(std::string_view text, const std::string& name);

}  // namespace aws

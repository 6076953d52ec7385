// Writing records as JSON for the logs, shared by the layer and the
// operations on it: lists and maps of records, through each record's ToJson
// (found next to the record's type).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/base/log.h"

namespace aws {

template <class T, class F>
base::Json ArrayJson(const std::vector<T>& items, F f) {
  base::Json a = base::Json::array();
  for (const auto& i : items) a.push_back(f(i));
  return a;
}

template <class T>
base::Json ArrayJson(const std::vector<T>& items) {
  return ArrayJson(items, [](const T& i) { return ToJson(i); });
}

// Key -> record, or key -> list of records.
template <class V>
base::Json MapJson(const std::map<std::string, V>& m) {
  base::Json o = base::Json::object();
  for (const auto& [k, v] : m) o[k] = ToJson(v);
  return o;
}
template <class V>
base::Json MapJson(const std::map<std::string, std::vector<V>>& m) {
  base::Json o = base::Json::object();
  for (const auto& [k, v] : m) o[k] = ArrayJson(v);
  return o;
}

inline base::Json StringMapJson(const std::map<std::string, std::string>& m) {
  base::Json o = base::Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

}  // namespace aws

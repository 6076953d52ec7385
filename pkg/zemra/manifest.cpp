/*
 * Decodes the release manifest from JSON text into a Manifest, leniently. A key is matched exactly
 * first, then without regard to case, and null or missing members leave fields empty. A value of
 * the wrong type fails with a message naming its JSON kind, the dotted field path and the target
 * type. NewManifest parses the first JSON value, and decode then walks the fields in a fixed
 * order, stopping at the first error. ToJson writes the fields back out, with empty snapshot maps
 * as null.
 */
#include "pkg/zemra/manifest.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "pkg/base/fmt.h"

namespace zemra {

namespace {

using base::Json;

// Lengths must match and bytes are compared after tolower, so "ubuntu" matches "UBUNTU", but
// non-ASCII letters match only when their bytes are equal.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The member for `key`: the exact key wins, else the first that matches
// without regard to case.
const Json* member(const Json& obj, std::string_view key) {
  // The exact lookup comes first, so with both "Ubuntu" and "ubuntu" present the exact key wins.
  // Otherwise the first match in the object's order is used.
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (equalFold(m.key(), key)) return &*m;
  }
  return nullptr;
}

std::string jsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    // The default covers null and any other kind the library has.
    default: return "null";
  }
}

base::Error typeError(const Json& v, const std::string& field, const std::string& goType) {
  return base::Error::New("json: cannot unmarshal " + jsonKind(v) + " into Go struct field " + field +
                          " of type " + goType);
}

base::Error decodeString(const Json& obj, std::string_view key, const std::string& field, std::string& out) {
  const Json* v = member(obj, key);
  // Missing and null leave out untouched, which for a fresh Manifest means empty.
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(*v, field, "string");
  out = v->get<std::string>();
  return {};
}

base::Error decodeMap(const Json& obj, std::string_view key, const std::string& field,
                      std::map<std::string, std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return typeError(*v, field, "map[string]string");
  for (auto it = v->begin(); it != v->end(); ++it) {
    // A null entry stores an empty string. A non-string entry stops decoding with a path such as
    // "Manifest.Snapshots.ubuntu.r" for key "r", and entries stored before it stay in the map.
    if (it->is_null()) {
      out[it.key()] = "";
    } else if (it->is_string()) {
      out[it.key()] = it->get<std::string>();
    } else {
      return typeError(*it, field + "." + it.key(), "string");
    }
  }
  return {};
}

base::Error decode(const Json& doc, Manifest& m) {
  // A null document decodes to an empty manifest with no error.
  if (doc.is_null()) return {};
  if (!doc.is_object()) return base::Error::New("json: cannot unmarshal " + jsonKind(doc) + " into Go value of type zemra.Manifest");
  if (auto e = decodeString(doc, "ZemraRelease", "Manifest.ZemraRelease", m.Release)) return e;
  if (auto e = decodeString(doc, "brvVersion", "Manifest.brvVersion", m.BRVVersion)) return e;
  // "Snapshots" is found leniently, and its two maps are then looked up inside it the same way.
  if (const Json* s = member(doc, "Snapshots"); s && !s->is_null()) {
    if (!s->is_object()) return typeError(*s, "Manifest.Snapshots", "zemra.Snapshots");
    if (auto e = decodeMap(*s, "ubuntu", "Manifest.Snapshots.ubuntu", m.Snapshots.Ubuntu)) return e;
    if (auto e = decodeMap(*s, "k8s-129", "Manifest.Snapshots.k8s-129", m.Snapshots.K8s)) return e;
  }
  if (auto e = decodeString(doc, "TarvoVersion", "Manifest.TarvoVersion", m.TarvoVersion)) return e;
  if (auto e = decodeString(doc, "TarvoVersionPrefix", "Manifest.TarvoVersionPrefix", m.TarvoVersionPrefix)) return e;
  if (auto e = decodeString(doc, "KettrinVersion", "Manifest.KettrinVersion", m.KettrinVersion)) return e;
  return {};
}

}  // namespace

Json ToJson(const Manifest& m) {
  Json snaps = Json::object();
  // Empty maps are written as null, which decode turns back into empty maps.
  snaps["ubuntu"] = m.Snapshots.Ubuntu.empty() ? Json(nullptr) : Json(m.Snapshots.Ubuntu);
  snaps["k8s-129"] = m.Snapshots.K8s.empty() ? Json(nullptr) : Json(m.Snapshots.K8s);
  Json j = Json::object();
  j["ZemraRelease"] = m.Release;
  j["brvVersion"] = m.BRVVersion;
  j["Snapshots"] = snaps;
  j["TarvoVersion"] = m.TarvoVersion;
  j["TarvoVersionPrefix"] = m.TarvoVersionPrefix;
  j["KettrinVersion"] = m.KettrinVersion;
  return j;
}

base::Result<Manifest> NewManifest(std::string_view r, const base::Logger& fileLogger) {
  fileLogger.Info("Creating a new manifest");
  Manifest m;
  base::Error err;
  try {
    // Reading from a stream stops after the first JSON value, as a decoder does.
    std::istringstream in{std::string(r)};
    Json doc;
    in >> doc;
    err = decode(doc, m);
  } catch (const Json::exception& e) {
    // Parse failures carry the library's own message. Type mismatches come back from decode as
    // errors, not exceptions.
    err = base::Error::New(e.what());
  }
  if (err) {
    fileLogger.Error("Failed to decode manifest content from reader", err);
    // On any error the partly filled manifest is dropped, and only the wrapped error is returned.
    return base::Fail(base::Errorf("failed to decode manifest content from reader: %w", err));
  }
  fileLogger.Info("Manifest got created successfully");
  return m;
}

}  // namespace zemra

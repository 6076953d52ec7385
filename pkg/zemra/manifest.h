// The release manifest built into the program: the Zemra release, its
// component versions and the per-region snapshot IDs.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace zemra {

struct Snapshots {
  std::map<std::string, std::string> Ubuntu;  // "ubuntu"
  std::map<std::string, std::string> K8s;     // "k8s-129"
};

struct Manifest {
  std::string Release;             // "ZemraRelease"
  std::string BRVVersion;          // "brvVersion"
  zemra::Snapshots Snapshots;      // "Snapshots"
  std::string TarvoVersion;        // "TarvoVersion"
  std::string TarvoVersionPrefix;  // "TarvoVersionPrefix"
  std::string KettrinVersion;      // "KettrinVersion"
};

// The manifest as the JSON object the log lines carry (keys in field order).
base::Json ToJson(const Manifest& m);

// Decodes one JSON document leniently: exact key first, else a key equal
// without regard to case; unknown keys ignored; null or missing leaves a field
// empty; a value of the wrong JSON type fails.
base::Result<Manifest> NewManifest(std::string_view r, const base::Logger& fileLogger);

// The manifest embedded at build time.
std::string_view EmbeddedManifest();

}  // namespace zemra

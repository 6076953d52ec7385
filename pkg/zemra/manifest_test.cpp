/*
 * Checks that NewManifest turns manifest JSON text into a zemra::Manifest and that ToJson writes
 * one back out. The embedded manifest is expected to list the same twelve regions in both snapshot
 * maps. Hand-written inputs show that key matching ignores case and skips unknown members, nulls
 * and trailing text, and that an exact key spelling beats a case-insensitive one. Wrong member
 * types and non-object or non-JSON input fail with one shared message prefix, and ToJson is pinned
 * to a fixed key order.
 */
#include "pkg/zemra/manifest.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A default-constructed logger handed to every NewManifest call; no test reads what it writes.
const base::Logger kNoLog;

TEST(NewManifest, EmbeddedManifestCoversTwelveRegionsWithWellFormedIDs) {
  auto m = zemra::NewManifest(zemra::EmbeddedManifest(), kNoLog);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(std::regex_match(m->Release, std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_TRUE(std::regex_match(m->TarvoVersion, std::regex(R"(tarvo-\d+\.\d+\.\d+)")));
  EXPECT_TRUE(std::regex_match(m->TarvoVersionPrefix, std::regex(R"(tarvo-\d+\.\d+)")));
  const std::vector<std::string> regions = {"us-east-1",    "us-east-2",    "us-west-1",  "us-west-2",
                                            "eu-central-1", "eu-west-1",    "eu-west-2",  "eu-west-3",
                                            "ca-central-1", "ap-south-1",   "ap-southeast-1", "ap-southeast-2"};
  // Both snapshot maps go through the same checks, so the size comparison plus a lookup per region
  // rules out extra regions as well as missing ones.
  for (const auto* map : {&m->Snapshots.Ubuntu, &m->Snapshots.K8s}) {
    EXPECT_EQ(map->size(), regions.size());
    for (const auto& r : regions) {
      ASSERT_TRUE(map->count(r)) << r;
      // A snapshot ID must be "snap-" followed by exactly 17 lowercase hex digits; an uppercase
      // digit or a 16-digit ID fails the match.
      EXPECT_TRUE(std::regex_match(map->at(r), std::regex("snap-[0-9a-f]{17}"))) << map->at(r);
    }
  }
}

// Case-folded "zemrarelease" and "SNAPSHOTS", an unknown top-level member, a null string and text
// after the closing brace must all decode without error.
TEST(NewManifest, LenientKeysUnknownMembersAndNulls) {
  auto m = zemra::NewManifest(R"({
    "zemrarelease": "2.4.0.0",
    "ExtraTopLevel": {"x": 1},
    "brvVersion": null,
    "SNAPSHOTS": {"ubuntu": {"us-east-1": "snap-0123456789abcdef0"}},
    "TarvoVersion": "tarvo-1.2.3"
  } trailing text is never read)",
                              kNoLog);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Release, "2.4.0.0");
  // A null value decodes to an empty string rather than failing.
  EXPECT_EQ(m->BRVVersion, "");
  EXPECT_EQ(m->Snapshots.Ubuntu.at("us-east-1"), "snap-0123456789abcdef0");
  // An absent snapshot map stays empty rather than failing the decode.
  EXPECT_TRUE(m->Snapshots.K8s.empty());
  EXPECT_EQ(m->TarvoVersion, "tarvo-1.2.3");
}

TEST(NewManifest, ExactKeyWinsOverCaseInsensitiveMatch) {
  // Both keys match Release case-insensitively, and the exact-case "ZemraRelease" is the one that
  // sets it.
  auto m = zemra::NewManifest(R"({"zemrarelease": "lower", "ZemraRelease": "exact"})", kNoLog);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Release, "exact");
}

TEST(NewManifest, WrongTypesAndBadJsonFail) {
  // In order: an array where a region map belongs, a number for a string, a number as a snapshot
  // ID, a top-level array, non-JSON text and empty input.
  const char* cases[] = {
      R"({"Snapshots": {"ubuntu": ["snap-1"]}})",
      R"({"ZemraRelease": 2.4})",
      R"({"Snapshots": {"k8s-129": {"us-east-1": 5}}})",
      R"([1, 2])",
      "not json",
      "",
  };
  for (const char* text : cases) {
    auto m = zemra::NewManifest(text, kNoLog);
    ASSERT_FALSE(m) << text;
    // rfind with position 0 acts as a starts-with test, so every kind of failure must carry the
    // same prefix.
    EXPECT_EQ(m.error().Message().rfind("failed to decode manifest content from reader: ", 0), 0u)
        << m.error().Message();
  }
}

TEST(ToJson, KeysInFieldOrder) {
  zemra::Manifest m;
  m.Release = "1.0.0.0";
  m.Snapshots.Ubuntu["us-east-1"] = "snap-1";
  // A whole-string comparison pins the key order to the field order and shows that an empty K8s
  // map is written as null under "k8s-129".
  EXPECT_EQ(zemra::ToJson(m).dump(),
            R"({"ZemraRelease":"1.0.0.0","brvVersion":"","Snapshots":{"ubuntu":{"us-east-1":"snap-1"},"k8s-129":null},)"
            R"("TarvoVersion":"","TarvoVersionPrefix":"","KettrinVersion":""})");
}

}  // namespace

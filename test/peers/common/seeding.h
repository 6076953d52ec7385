// Seeds a running peer for a test binary: `python3 SCRIPT ENDPOINT`, which
// prints what it made as JSON. A failed run fails the current test.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/peers/common/launcher.h"

namespace peers {

inline nlohmann::json SeedPeer(const std::string& script, const std::string& endpoint) {
  std::string cmd = "python3 " + script + " " + endpoint;
  auto r = RunShell(cmd);
  if (r.status != 0) ADD_FAILURE() << cmd << " exited " << r.status << "\n" << r.output;
  return nlohmann::json::parse(r.output);
}

}  // namespace peers

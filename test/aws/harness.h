// Shared set-up of the AWS layer's peer tests: configurations built from a
// given environment (never the process's), temporary homes, and moto seeding.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/aws/load_config.h"
#include "pkg/base/path.h"
#include "test/peers/common/seeding.h"

namespace awstest {

using EnvMap = std::map<std::string, std::string>;

inline aws::EnvLookup MapEnv(EnvMap m) {
  return [m = std::move(m)](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// A fresh directory under the test's temporary directory.
inline std::string TempHome() {
  std::string tmpl = testing::TempDir() + "/awshome.XXXXXX";
  char* d = mkdtemp(tmpl.data());
  EXPECT_NE(d, nullptr);
  return tmpl;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos) base::MkdirAll(path.substr(0, slash), 0755);
  std::ofstream(path) << text;
}

// Environment that keeps every lookup on loopback: no metadata service.
inline EnvMap BaseEnv(const std::string& endpoint) {
  return {{"AWS_ENDPOINT_URL", endpoint}, {"AWS_REGION", "us-east-1"}, {"AWS_EC2_METADATA_DISABLED", "true"}};
}

inline std::shared_ptr<const aws::Config> Load(EnvMap env, const std::string& home, aws::LoadOptions o = {}) {
  o.Env = MapEnv(std::move(env));
  o.HomeDir = home;
  auto cfg = aws::LoadDefaultConfig(base::Context::Background(), o);
  EXPECT_TRUE(cfg) << cfg.error().Message();
  if (!cfg) return nullptr;
  return std::make_shared<const aws::Config>(std::move(*cfg));
}

inline nlohmann::json Seed(const std::string& endpoint) {
  return peers::SeedPeer(std::string(QUINTOR_SOURCE_DIR) + "/test/aws/seed.py", endpoint);
}

}  // namespace awstest

// One AWS test peer (moto behind its front) for the whole test binary, seeded
// once, and the process-wide AWS client pointed at it with both loggers
// writing into memory so that tests can read the lines.
#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/aws/client.h"
#include "pkg/base/log.h"
#include "test/peers/common/seeding.h"
#include "test/peers/moto-front/moto_front.h"

namespace awsops {

// A log sink that keeps every line.
class MemorySink : public base::LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  std::vector<nlohmann::json> Lines() const {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_) out.push_back(nlohmann::json::parse(l, nullptr, false));
    return out;
  }
  // Messages in order, from `from` on.
  std::vector<std::string> Messages(size_t from = 0) const {
    std::vector<std::string> out;
    auto lines = Lines();
    for (size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].value("message", ""));
    return out;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Peer {
  std::optional<peers::MotoFront> front;
  nlohmann::json seed;
  std::shared_ptr<MemorySink> console = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> file = std::make_shared<MemorySink>();
  base::Logger consoleLogger{console, base::Level::Info};
  base::Logger fileLogger{file, base::Level::Debug};
};

inline Peer& P() {
  static Peer p;
  return p;
}

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    auto front = peers::MotoFront::Start();
    ASSERT_TRUE(front) << front.error().Message();
    P().front.emplace(std::move(*front));
    const std::string& ep = P().front->Endpoint();
    P().seed = peers::SeedPeer(std::string(QUINTOR_SOURCE_DIR) + "/test/aws-ops/seed_ops.py", ep);

    // Only the peer on loopback, static keys, no files or metadata service of the machine.
    ::setenv("AWS_ENDPOINT_URL", ep.c_str(), 1);
    ::setenv("AWS_ACCESS_KEY_ID", "testing", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "testing", 1);
    ::unsetenv("AWS_SESSION_TOKEN");
    ::unsetenv("AWS_PROFILE");
    ::setenv("AWS_REGION", "us-east-1", 1);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    ::setenv("AWS_CONFIG_FILE", "/nonexistent/aws-config", 1);
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/aws-credentials", 1);

    zemra::Manifest manifest;
    manifest.Snapshots.Ubuntu["us-east-1"] = P().seed["ubuntu_snapshot"];
    manifest.Snapshots.K8s["us-east-1"] = P().seed["k8s_snapshot"];
    auto err = aws::InitClient(P().consoleLogger, P().fileLogger, "us-east-1", "", manifest, {}, {}, true);
    ASSERT_FALSE(err) << err.Message();
  }
  void TearDown() override { P().front.reset(); }
};

inline const nlohmann::json& Seed() { return P().seed; }
inline const peers::MotoFront& Front() { return *P().front; }

// The requests the peer received for one operation since the last clear.
inline std::vector<nlohmann::json> RequestsFor(const std::string& operation) {
  auto all = Front().Requests();
  EXPECT_TRUE(all) << all.error().Message();
  std::vector<nlohmann::json> out;
  if (!all) return out;
  for (const auto& r : *all) {
    if (r["operation"] == operation) out.push_back(r);
  }
  return out;
}

// Every test starts with no faults, no paging and an empty request log.
class PeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Front().Control("/moto-front/faults/clear", std::string("{}")));
    ASSERT_FALSE(Front().Control("/moto-front/page-sizes/clear", std::string("{}")));
    ASSERT_FALSE(Front().ClearRequests());
    consoleMark_ = P().console->Size();
    fileMark_ = P().file->Size();
  }
  base::Context ctx_ = base::Context::Background();
  size_t consoleMark_ = 0, fileMark_ = 0;

  std::vector<nlohmann::json> ConsoleLines() const { return since(*P().console, consoleMark_); }
  std::vector<nlohmann::json> FileLines() const { return since(*P().file, fileMark_); }

 private:
  static std::vector<nlohmann::json> since(const MemorySink& s, size_t mark) {
    auto all = s.Lines();
    return std::vector<nlohmann::json>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
  }
};

inline const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace awsops

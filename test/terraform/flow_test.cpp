#include "internal/pkg/flow/flow.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/terraform/runner.h"
#include "test/terraform/tf_fixture.h"

namespace {

using tftest::Count;

// A Zemra module directory applied with the given outputs (none when empty).
std::string appliedWith(const std::string& outputs) {
  std::string dir = tftest::NewDir("zemra.state");
  tftest::WriteFile(dir + "/main.tf", outputs);
  tftest::PrintCapture quiet;
  EXPECT_FALSE(terraform::Apply(base::Context::Background(), dir));
  return dir;
}

TEST(DetermineStandaloneFlowFlag, Cases) {
  tftest::TheEnv();
  std::string file = tftest::NewDir("not-a-dir") + "/file";
  tftest::WriteFile(file, "");
  auto [cancelled, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();

  struct Case {
    std::string name;
    std::string dir;
    base::Context ctx;
    bool want;
    // What the console (info and up) shows: nothing when empty.
    std::string console;
  };
  const Case cases[] = {
      {"no directory", tftest::TheEnv().root + "/no-such-cluster/zemra.state", base::Context::Background(),
       false, ""},
      {"directory that cannot be looked at", file + "/zemra.state", base::Context::Background(), false,
       "\"level\":\"warn\",\"error\":\"stat " + file + "/zemra.state: not a directory\",\"directory\":"},
      {"never applied: empty outputs", tftest::NewDir("zemra.state"), base::Context::Background(), false, ""},
      {"standalone", appliedWith("output \"is_standalone_flow\" {\n  value = true\n}\n"),
       base::Context::Background(), true, "\"standalone-flow\":true,"},
      {"existing cluster", appliedWith("output \"is_standalone_flow\" {\n  value = false\n}\n"),
       base::Context::Background(), false, "\"standalone-flow\":false,"},
      {"text instead of a boolean", appliedWith("output \"is_standalone_flow\" {\n  value = \"true\"\n}\n"),
       base::Context::Background(), false, ""},
      {"output command cancelled", appliedWith("output \"is_standalone_flow\" {\n  value = true\n}\n"),
       cancelled, false, "\"level\":\"warn\",\"error\":\"failed to execute command"},
  };
  for (const Case& c : cases) {
    auto console = std::make_shared<tftest::MemorySink>();
    auto file = std::make_shared<tftest::MemorySink>();
    bool got = flow::DetermineStandaloneFlowFlag(c.ctx, base::Logger(console, base::Level::Info),
                                                 base::Logger(file, base::Level::Debug), c.dir);
    EXPECT_EQ(got, c.want) << c.name;
    std::string shown = console->Text();
    if (c.console.empty()) {
      EXPECT_EQ(shown, "") << c.name;
    } else {
      EXPECT_EQ(Count(shown, "\n"), 1u) << c.name << ": " << shown;
      EXPECT_NE(shown.find(c.console), std::string::npos) << c.name << ": " << shown;
    }
    EXPECT_NE(file->Text().find("Checking if zemra module directory exists or not"), std::string::npos);
  }
}

TEST(DetermineStandaloneFlowFlag, LogLines) {
  tftest::TheEnv();
  std::string dir = appliedWith("output \"is_standalone_flow\" {\n  value = true\n}\n");
  auto console = std::make_shared<tftest::MemorySink>();
  auto file = std::make_shared<tftest::MemorySink>();
  ASSERT_TRUE(flow::DetermineStandaloneFlowFlag(base::Context::Background(),
                                                base::Logger(console, base::Level::Info),
                                                base::Logger(file, base::Level::Debug), dir));
  std::string want = "\"level\":\"info\",\"module-directory\":\"" + dir + "\",\"standalone-flow\":true,";
  EXPECT_EQ(console->Text().rfind("{" + want, 0), 0u) << console->Text();
  EXPECT_NE(console->Text().find("\"message\":\"Flow determined\"}"), std::string::npos);
  EXPECT_NE(file->Text().find(want), std::string::npos);

  std::string missing = tftest::TheEnv().root + "/gone/zemra.state";
  file->Clear();
  EXPECT_FALSE(flow::DetermineStandaloneFlowFlag(base::Context::Background(),
                                                 base::Logger(console, base::Level::Debug),
                                                 base::Logger(file, base::Level::Debug), missing));
  EXPECT_NE(file->Text().find("{\"level\":\"error\",\"error\":\"stat " + missing +
                              ": no such file or directory\",\"directory\":\"" + missing + "\""),
            std::string::npos)
      << file->Text();
  EXPECT_NE(file->Text().find("Directory not found, i.e., flow undetermined"), std::string::npos);

  std::string text = appliedWith("output \"is_standalone_flow\" {\n  value = \"true\"\n}\n");
  file->Clear();
  EXPECT_FALSE(flow::DetermineStandaloneFlowFlag(base::Context::Background(), base::Logger(),
                                                 base::Logger(file, base::Level::Debug), text));
  EXPECT_NE(file->Text().find("{\"level\":\"debug\",\"field\":\"is_standalone_flow\","), std::string::npos)
      << file->Text();
}

}  // namespace

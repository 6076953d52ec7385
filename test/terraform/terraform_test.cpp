#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/base/fmt.h"
#include "pkg/process/lookpath.h"
#include "pkg/terraform/terraform.h"
#include "test/terraform/tf_fixture.h"

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using tftest::Count;
using tftest::PrintCapture;

// The module under test: one terraform_data resource whose create-time
// provisioner runs `command`, and a sensitive output.
const char* kModule = R"(
variable "name" {
  type = string
}
variable "command" {
  type    = string
  default = "true"
}
variable "secret" {
  type      = string
  default   = "none"
  sensitive = true
}
resource "terraform_data" "r" {
  input = var.name
  provisioner "local-exec" {
    command = var.command
  }
}
output "name" {
  value = terraform_data.r.output
}
output "secret" {
  value     = var.secret
  sensitive = true
}
)";

const char* kSecret = "s3cr3t-do-not-log-7f2c";

class TerraformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tftest::TheEnv();
    archive_ = tftest::PackModule(tftest::NewDir("modules"), "demo", "1.0.0", kModule);
  }

  // A module directory whose main.tf uses the module archive by absolute
  // path, as a local module source directory gives it.
  static std::string moduleDir(const std::string& command = "true", const std::string& extra = "") {
    std::string dir = tftest::NewDir("module");
    writeMain(dir, command, extra);
    return dir;
  }
  static void writeMain(const std::string& dir, const std::string& command, const std::string& extra = "") {
    tftest::WriteFile(dir + "/main.tf", R"(
module "demo" {
  source  = ")" + archive_ + R"("
  name    = "demo"
  command = ")" + command + R"("
  secret  = ")" + kSecret + R"("
}
output "name" {
  value = module.demo.name
}
output "secret" {
  value     = module.demo.secret
  sensitive = true
}
output "flag" {
  value = true
}
output "num" {
  value = 3
}
output "list" {
  value = ["a", "b"]
}
output "obj" {
  value = { b = 1, a = "x" }
}
)" + extra);
  }
  static std::string commandLine(const std::string& dir, const std::string& args) {
    return tftest::TheEnv().tfBinPath + " -chdir=" + dir + " " + args;
  }
  static std::string fileLog() { return tftest::TheEnv().file->Text(); }

  static std::string archive_;
};

std::string TerraformTest::archive_;

TEST_F(TerraformTest, PlanBufferOutputFailures) {
  std::string empty = tftest::NewDir("empty");
  std::string uninitialised = moduleDir();
  std::string broken = tftest::NewDir("broken");
  tftest::WriteFile(broken + "/main.tf", "output \"x\" {\n");

  struct Case {
    std::string name;
    std::string dir;
    base::Error sentinel;
  };
  const Case sentinels[] = {
      {"no configuration files", empty, terraform::ErrNoConfigFiles},
      {"configuration never initialised", uninitialised, terraform::ErrModuleNotInstalled},
  };
  for (const Case& c : sentinels) {
    tftest::TheEnv().file->Clear();
    auto got = terraform::PlanBufferOutput(base::Context::Background(), c.dir);
    ASSERT_FALSE(got) << c.name;
    // Returned as they are, not wrapped.
    EXPECT_TRUE(got.error().SameAs(c.sentinel)) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Count(fileLog(), "\"error-type\":\"" + c.sentinel.Message() + "\""), 1u) << c.name;
  }

  auto got = terraform::PlanBufferOutput(base::Context::Background(), broken);
  ASSERT_FALSE(got);
  const std::string& msg = got.error().Message();
  std::string prefix = base::Sprintf("failed to execute command %q: ", commandLine(broken, "plan -input=false"));
  EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
  EXPECT_NE(msg.find("Unclosed configuration block"), std::string::npos) << msg;
  EXPECT_EQ(msg.substr(msg.size() - 15), ": exit status 1") << msg;
}

TEST_F(TerraformTest, ApplyStopsWhenInitFails) {
  std::string dir = tftest::NewDir("init-fails");
  tftest::WriteFile(dir + "/main.tf", "module \"m\" {\n  source = \"" + tftest::TheEnv().root +
                                          "/missing-1.0.0.tar.gz\"\n}\n");
  tftest::TheEnv().file->Clear();
  PrintCapture print;
  base::Error err = terraform::Apply(base::Context::Background(), dir);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), base::Sprintf("failed to stream command %q's output: failed to wait for "
                                         "command to execute: exit status 1",
                                         commandLine(dir, "init -upgrade")));
  // Terraform's own complaint reached the console as it happened.
  EXPECT_NE(print.Err().find("missing-1.0.0.tar.gz"), std::string::npos) << print.Err();
  EXPECT_EQ(Count(fileLog(), "Formed terraform init command"), 1u);
  EXPECT_EQ(Count(fileLog(), "Formed terraform apply command"), 0u);
  EXPECT_FALSE(tftest::Exists(dir + "/terraform.tfstate"));
}

TEST_F(TerraformTest, ApplyStreamsOutputsDecodeAndDestroyRemoves) {
  std::string dir = moduleDir();
  tftest::TheEnv().file->Clear();
  {
    PrintCapture print;
    ASSERT_FALSE(terraform::Apply(base::Context::Background(), dir));
    EXPECT_NE(print.Out().find("Terraform has been successfully initialized"), std::string::npos);
    EXPECT_NE(print.Out().find("Apply complete! Resources: 1 added"), std::string::npos);
    EXPECT_EQ(print.Err(), "");
  }
  std::string log = fileLog();
  EXPECT_GT(Count(log, "\"message\":\"Chunk of output being streamed\""), 10u);
  EXPECT_EQ(Count(log, "Command executed and streamed output successfully"), 2u);
  EXPECT_NE(log.find("\"command\":\"" + commandLine(dir, "apply -auto-approve") + "\""), std::string::npos);
  EXPECT_NE(log.find("Terraform apply command executed successfully"), std::string::npos);

  auto outputs = terraform::Output(base::Context::Background(), dir);
  ASSERT_TRUE(outputs) << outputs.error().Message();
  const terraform::Outputs& o = *outputs;
  ASSERT_EQ(o.size(), 6u);
  EXPECT_EQ(o.at("name").Value, "demo");
  EXPECT_EQ(o.at("name").Type, "string");
  EXPECT_EQ(o.at("flag").Value, true);
  EXPECT_TRUE(o.at("num").Value.is_number());
  EXPECT_EQ(o.at("num").Value.get<double>(), 3.0);
  EXPECT_EQ(o.at("list").Value, base::Json::parse(R"(["a","b"])"));
  EXPECT_TRUE(o.at("list").Type.is_array());
  EXPECT_EQ(o.at("obj").Value, base::Json::parse(R"({"a":"x","b":1})"));
  EXPECT_TRUE(o.at("secret").Sensitive);
  EXPECT_EQ(o.at("secret").Value, kSecret);  // callers get the value itself

  {
    PrintCapture print;
    ASSERT_FALSE(terraform::Destroy(base::Context::Background(), dir));
    EXPECT_NE(print.Out().find("Destroy complete! Resources: 1 destroyed"), std::string::npos);
  }
  auto after = terraform::Output(base::Context::Background(), dir);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_TRUE(after->empty());
}

TEST_F(TerraformTest, ApplyBufferOutput) {
  {
    std::string dir = moduleDir();
    PrintCapture print;
    auto got = terraform::ApplyBufferOutput(base::Context::Background(), dir);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(print.Out(), "");
    EXPECT_EQ(print.Err(), "");
    size_t init = got->find("Terraform has been successfully initialized");
    size_t apply = got->find("Apply complete! Resources: 1 added");
    ASSERT_NE(init, std::string::npos);
    ASSERT_NE(apply, std::string::npos);
    EXPECT_LT(init, apply);
  }
  {
    // Init works, apply fails: the failing command's line and output.
    std::string dir = moduleDir("exit 3");
    PrintCapture print;
    auto got = terraform::ApplyBufferOutput(base::Context::Background(), dir);
    ASSERT_FALSE(got);
    const std::string& msg = got.error().Message();
    std::string prefix = base::Sprintf("failed to execute command %q: ", commandLine(dir, "apply -auto-approve"));
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_NE(msg.find("local-exec provisioner error"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("Terraform has been successfully initialized"), std::string::npos) << msg;
    EXPECT_EQ(print.Out(), "");
  }
}

// A 70,000-character line (a long output value in the plan) stops what is
// passed on from that stream; terraform still runs to its end.
TEST_F(TerraformTest, OverlongOutputLine) {
  const std::string longOutput = "output \"long\" {\n  value = format(\"%070000d\", 0)\n}\n";
  struct Case {
    std::string name;
    std::string command;
    std::string wantErr;
  };
  const Case cases[] = {
      {"terraform succeeds", "true", ""},
      {"terraform fails", "exit 3",
       "failed to stream apply command's output: failed to wait for command to execute: exit status 1"},
  };
  for (const Case& c : cases) {
    std::string dir = moduleDir(c.command, longOutput);
    PrintCapture print;
    base::Error err = terraform::Apply(base::Context::Background(), dir);
    EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    EXPECT_EQ(Count(print.Err(), "Failed to read from pipe: line too long\n"), 1u) << c.name;
    EXPECT_EQ(print.Out().find("00000000000000000000"), std::string::npos) << c.name;
    // Nothing after the long line was passed on.
    EXPECT_EQ(print.Out().find("Apply complete!"), std::string::npos) << c.name;
    if (c.wantErr.empty()) {
      auto outputs = terraform::Output(base::Context::Background(), dir);
      ASSERT_TRUE(outputs) << outputs.error().Message();
      EXPECT_EQ(outputs->at("long").Value.get<std::string>().size(), 70000u) << c.name;
    } else {
      // The stream with the failure's messages went on being passed.
      EXPECT_NE(print.Err().find("local-exec provisioner error"), std::string::npos) << c.name;
    }
  }
}

// The child gets SIGINT and stops on its own, so its state is written and its
// lock released: the next apply works.
TEST_F(TerraformTest, InterruptDuringApply) {
  struct Case {
    std::string name;
    bool deadline;
  };
  for (const Case& c : {Case{"cancelled while streaming", false}, Case{"deadline while buffering", true}}) {
    std::string dir = tftest::NewDir("interrupt");
    std::string marker = dir + "/provisioner-started";
    writeMain(dir, "touch " + marker + " && sleep 30");

    base::Error err;
    Clock::duration stopping{};
    if (!c.deadline) {
      auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
      Clock::time_point cancelledAt;
      std::thread canceller([&, cancel = cancel] {
        for (int i = 0; i < 600 && !tftest::Exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelledAt = Clock::now();
        cancel();
      });
      PrintCapture print;
      err = terraform::Apply(ctx, dir);
      Clock::time_point returnedAt = Clock::now();
      canceller.join();
      stopping = returnedAt - cancelledAt;
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message().rfind("failed to stream apply command's output: failed to wait for command "
                                    "to execute: context canceled: ", 0), 0u)
          << err.Message();
      EXPECT_TRUE(base::Is(err, base::ErrCanceled));
      EXPECT_NE(print.Out().find("Interrupt received"), std::string::npos) << print.Out();
    } else {
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), seconds(6));
      auto got = terraform::ApplyBufferOutput(ctx, dir);
      stopping = Clock::now() - *ctx.Deadline();
      ASSERT_FALSE(got) << c.name;
      err = got.error();
      std::string prefix = base::Sprintf("failed to execute command %q: ", commandLine(dir, "apply -auto-approve"));
      EXPECT_EQ(err.Message().rfind(prefix, 0), 0u) << err.Message();
      EXPECT_NE(err.Message().find("Interrupt received"), std::string::npos) << err.Message();
      EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded));
    }
    EXPECT_TRUE(tftest::Exists(marker)) << c.name;
    // Well inside both the 30-second sleep and the 30-second grace period.
    EXPECT_LT(stopping, seconds(15)) << c.name;
    EXPECT_FALSE(tftest::Exists(dir + "/.terraform.tfstate.lock.info")) << c.name;

    writeMain(dir, "true");
    PrintCapture print;
    base::Error again = terraform::Apply(base::Context::Background(), dir);
    EXPECT_FALSE(again) << c.name << ": " << again.Message() << "\n" << print.Err();
  }
}

TEST_F(TerraformTest, SensitiveValuesStayOutOfLogsAndConsole) {
  std::string dir = moduleDir();
  PrintCapture print;
  ASSERT_FALSE(terraform::Apply(base::Context::Background(), dir));
  auto plan = terraform::PlanBufferOutput(base::Context::Background(), dir);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_NE(plan->find("No changes."), std::string::npos);
  EXPECT_NE(fileLog().find("\"plan-output\":"), std::string::npos);
  ASSERT_TRUE(terraform::ApplyBufferOutput(base::Context::Background(), dir));
  auto outputs = terraform::Output(base::Context::Background(), dir);
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->at("secret").Value, kSecret);
  base::Json forLog = terraform::OutputsForLog(*outputs);
  EXPECT_FALSE(forLog["secret"].contains("value"));
  EXPECT_EQ(forLog["name"]["value"], "demo");
  ASSERT_FALSE(terraform::Destroy(base::Context::Background(), dir));

  for (const std::string& text : {fileLog(), tftest::TheEnv().console->Text(), print.Out(), print.Err(),
                                  forLog.dump()}) {
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
}

TEST(TerraformInitClient, FindsTerraformOnceAndFailsWithoutIt) {
  const tftest::Env& env = tftest::TheEnv();
  EXPECT_EQ(env.tfBinPath, *process::LookPath("terraform"));
  EXPECT_EQ(Count(env.initLog, "Initialized terraform client successfully"), 1u);
  EXPECT_NE(env.initLog.find("\"path\":\"" + env.tfBinPath + "\""), std::string::npos);

  // A second call finds the program again but keeps the first client.
  auto second = std::make_shared<tftest::MemorySink>();
  ASSERT_FALSE(terraform::InitClient(base::Logger(), base::Logger(second, base::Level::Debug)));
  EXPECT_NE(second->Text().find("Looking for terraform binary's path successful"), std::string::npos);
  EXPECT_EQ(second->Text().find("Initialized terraform client successfully"), std::string::npos);

  std::string oldPath = getenv("PATH");
  std::string bare = tftest::NewDir("bare-path");
  setenv("PATH", bare.c_str(), 1);
  auto failed = std::make_shared<tftest::MemorySink>();
  base::Error err = terraform::InitClient(base::Logger(), base::Logger(failed, base::Level::Debug));
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "failed to look for terraform binary with name \"terraform\": exec: \"terraform\": "
            "executable file not found in $PATH");
  EXPECT_TRUE(base::Is(err, process::ErrNotFound));
  EXPECT_NE(failed->Text().find("\"binary-file-name\":\"terraform\""), std::string::npos);
  EXPECT_NE(failed->Text().find("Failed to look for terraform binary"), std::string::npos);
  EXPECT_EQ(terraform::GetClient()->tfBinPath, env.tfBinPath);
}

}  // namespace

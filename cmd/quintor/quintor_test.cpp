// Runs the built program as an operator would, each test with its own HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test/peers/moto/moto_peer.h"

// run() copies this environment into the child, leaving out the filtered keys.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// status stays -1 when the spawn fails, becomes 128 plus the signal number when the child is
// killed, and otherwise holds the exit code.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A missing file gives an empty string, because nothing is copied from a stream that failed to
// open.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on line feeds, and a trailing line feed adds no empty element: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

class Quintor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep concurrent processes and tests apart; remove_all first clears
    // leftovers from an earlier run that had the same pid.
    dir_ = fs::temp_directory_path() /
           ("quintor-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    home_ = (dir_ / "home").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with HOME set to the test's home and the rest of the environment kept.
  // AWS settings of the machine are left out, and no credential lookup leaves the machine.
  Outcome run(const std::vector<std::string>& args, const std::string& home = "",
              const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      bool overridden = false;
      // An override such as "PATH=/x" matches by its "PATH=" prefix, which drops the inherited
      // entry so the child never sees two values for one key.
      for (const auto& x : extraEnv) overridden |= kv.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
      // HOME, every AWS_ variable and KUBECONFIG are always dropped, so the machine's settings
      // cannot leak in; a test can only supply them through extraEnv.
      if (!overridden && kv.rfind("HOME=", 0) != 0 && kv.rfind("AWS_", 0) != 0 && kv.rfind("KUBECONFIG=", 0) != 0) {
        env.push_back(kv);
      }
    }
    env.push_back("HOME=" + (home.empty() ? home_ : home));
    // This variable tells the AWS SDK not to query the instance metadata endpoint for credentials.
    env.push_back("AWS_EC2_METADATA_DISABLED=true");
    // Overrides come last, after the forced HOME and metadata settings.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // These pointers stay valid only while env and argv are unchanged, and both vectors outlive
    // the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {QUINTOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);

    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With stdin on /dev/null, any prompt reads end of file instead of waiting for input.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The output goes to files rather than pipes, so a large output cannot fill a pipe and stall
    // the child while the parent sits in waitpid.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Outcome r;
    if (posix_spawn(&pid, argvp[0], &fa, nullptr, argvp.data(), envp.data()) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      // For example, a child killed by SIGKILL (9) reports 137.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // This is the same path that main's initFileLogger builds under HOME.
  std::string logText() { return slurp(fs::path(home_) / ".zemra" / "quintor.log"); }

  fs::path dir_;
  std::string home_;
};

TEST_F(Quintor, VersionPrintsEightLinesAndLogsAsJson) {
  Outcome r = run({"version"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ls = lines(r.out);
  // The eight lines are the version, the compiler, OS/arch, the modules heading and four module
  // lines.
  ASSERT_EQ(ls.size(), 8u) << r.out;
  // "dev" is what the program prints when no build version was set.
  EXPECT_EQ(ls[0], "Version: dev");
  EXPECT_EQ(ls[1].rfind("g++ version: ", 0), 0u) << ls[1];
  EXPECT_EQ(ls[2].rfind("g++ OS/Arch: linux/", 0), 0u) << ls[2];
  EXPECT_EQ(ls[3], "Zemra Terraform modules:");
  const char* archives[] = {"/zemra-dev.tar.gz", "/zemra-iam-dev.tar.gz", "/nuvokarpenter-dev.tar.gz",
                            "/infra-eks-dev.tar.gz"};
  for (int i = 0; i < 4; ++i) {
    const std::string& l = ls[4 + i];
    EXPECT_EQ(l.rfind(" \xf0\x9f\x97\xb8  s3::https://", 0), 0u) << l;
    // The module lines must appear in this fixed order, each ending with its archive name.
    EXPECT_EQ(l.substr(l.size() - std::string(archives[i]).size()), archives[i]);
  }
  EXPECT_TRUE(r.err.empty()) << r.err;

  struct stat st{};
  ASSERT_EQ(stat((home_ + "/.zemra").c_str(), &st), 0);
  // The expected modes are the 0750 and 0644 passed in main, which assumes the umask leaves those
  // bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((home_ + "/.zemra/quintor.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto logLines = lines(logText());
  ASSERT_FALSE(logLines.empty());
  for (const auto& l : logLines) {
    // ordered_json keeps the keys in the order they appear in the text, which is what lets this
    // check that "level" comes first.
    auto j = nlohmann::ordered_json::parse(l);
    auto it = j.begin();
    EXPECT_EQ(it.key(), "level");
    ASSERT_TRUE(j.contains("time") && j.contains("caller")) << l;
  }
  auto last = nlohmann::ordered_json::parse(logLines.back());
  EXPECT_EQ(last["message"], "quintor command executed and exited successfully");
  // The log records an empty build-version even though stdout prints "dev"; the test pins both.
  EXPECT_NE(logText().find("\"build-version\":\"\",\"command\":\"version\""), std::string::npos);

  // A second run appends.
  size_t before = logLines.size();
  ASSERT_EQ(run({"version", "positional", "--http-timeout", "5m"}).status, 0);
  // More than five new lines and an unchanged first line show the file was appended to, not
  // truncated; the positional argument and the --http-timeout value must not make version fail.
  EXPECT_GT(lines(logText()).size(), before + 5);
  EXPECT_EQ(lines(logText())[0], logLines[0]);
}

TEST_F(Quintor, HelpAndNoArgumentsExitZeroWithoutPreRun) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"precheck", "--help"},
                                                                {"create-standalone", "-h"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    // Because "Running root command" never appears in the log, the pre-run hook did not run for
    // help or for no arguments.
    EXPECT_EQ(logText().find("Running root command"), std::string::npos);
  }
  Outcome r = run({"precheck", "--help"});
  EXPECT_NE(r.out.find("--ssh-key-pair-name string"), std::string::npos);
  EXPECT_NE(r.out.find("--apply-timeout duration"), std::string::npos);
  EXPECT_NE(r.out.find("(default 30m0s)"), std::string::npos);
  Outcome root = run({});
  for (const char* name : {"apply-iam", "create-standalone", "post-install", "update-kubeconfig", "version"}) {
    // The leading indent and trailing space keep a name from matching inside a longer one.
    EXPECT_NE(root.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
  }
}

TEST_F(Quintor, ParseErrorsExitOneWithErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stderrFirstLine;
  } cases[] = {
      {{"nope"}, "Error: unknown command \"nope\" for \"quintor\""},
      {{"version", "--bogus"}, "Error: unknown flag: --bogus"},
      {{"apply", "--region", "us-east-1"}, "Error: unknown flag: --region"},
      {{"version", "--http-timeout", "soon"},
       "Error: invalid argument \"soon\" for \"--http-timeout\" flag: time: invalid duration \"soon\""},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.stderrFirstLine;
    // Only the first stderr line is compared exactly.
    EXPECT_EQ(lines(r.err).at(0), c.stderrFirstLine);
    auto out = lines(r.out);
    ASSERT_FALSE(out.empty());
    auto j = nlohmann::ordered_json::parse(out.back());
    EXPECT_EQ(j["level"], "error");
    EXPECT_EQ(j["message"], "Failed to execute quintor command");
    // substr(7) strips "Error: ", so for example "Error: unknown flag: --bogus" must appear in the
    // log as "unknown flag: --bogus" under the root-command wrapper.
    EXPECT_EQ(j["error"], "failed to execute root command: " + c.stderrFirstLine.substr(7));
    // The kubeconfig hint appears only for the cluster-context error, never for parse errors.
    EXPECT_EQ(r.out.find("aws eks update-kubeconfig"), std::string::npos);
  }
}

TEST_F(Quintor, UnwritableHomeIsFatal) {
  // Because dir_/file is a regular file, dir_/file/home/.zemra cannot be created and MkdirAll
  // fails.
  std::ofstream(dir_ / "file") << "x";
  Outcome r = run({"version"}, (dir_ / "file" / "home").string());
  EXPECT_EQ(r.status, 1);
  auto out = lines(r.out);
  // Exactly one console line, the fatal one, shows that nothing from the command tree ran.
  ASSERT_EQ(out.size(), 1u) << r.out;
  auto j = nlohmann::ordered_json::parse(out[0]);
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["message"], "Failed to initialize file logger");
  EXPECT_EQ(j["error"].get<std::string>().rfind("failed to create root configuration directory", 0), 0u);
}

TEST_F(Quintor, PreRunFailuresCarryTheirChains) {
  // Pointing PATH at an empty directory makes the terraform lookup fail.
  const std::string noTerraformPath = "PATH=" + (dir_ / "empty-bin").string();
  fs::create_directories(dir_ / "empty-bin");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{"version", "--aws-profile", "nope"},
       {},
       "Error: failed to initialize AWS client: failed to load AWS configs: failed to load default AWS config: "
       "failed to get shared config profile, nope"},
      {{"version"},
       {noTerraformPath},
       "Error: failed to initialize Terraform client: failed to look for terraform binary with name \"terraform\": "
       "exec: \"terraform\": executable file not found in $PATH"},
      {{"precheck", "--region", "ap-east-1", "--cluster", "c1"},
       {},
       "Error: failed to initialize AWS client: failed to look up snapshot IDs: failed to find Ubuntu snapshots in "
       "region \"ap-east-1\""},
  };
  for (const auto& c : cases) {
    // The first case relies on the fresh HOME holding no AWS profile named "nope".
    Outcome r = run(c.args, "", c.env);
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_EQ(lines(r.err).at(0), c.want);
  }
}

// A kubeconfig that loads; nothing listens at its server.
std::string writeKubeconfig(const fs::path& p) {
  std::ofstream(p) << "apiVersion: v1\nkind: Config\ncurrent-context: c1\n"
                      "clusters:\n- name: c1\n  cluster:\n    server: https://127.0.0.1:1\n"
                      "users:\n- name: u1\n  user:\n    token: not-a-real-token\n"
                      "contexts:\n- name: c1\n  context:\n    cluster: c1\n    user: u1\n";
  return p.string();
}

TEST_F(Quintor, KubeconfigIsLoadedBeforeTheRequiredFlagCheck) {
  std::string missing = (dir_ / "no-such-kubeconfig").string();
  // This fails while building the kube client even though --cluster is missing, so that client is
  // built before the required-flag check.
  Outcome r = run({"precheck", "--region", "us-east-1", "--kubeconfig", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0).rfind("Error: failed to initialize kube client: failed to build config from flags: ", 0),
            0u)
      << r.err;

  std::ofstream(dir_ / "broken") << "clusters: [";
  // A kubeconfig that is not valid YAML fails at the same step.
  r = run({"apply", "--cluster", "c1", "--kubeconfig", (dir_ / "broken").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0).rfind("Error: failed to initialize kube client: failed to build config from flags: ", 0),
            0u)
      << r.err;

  // version and create-standalone build no Kubernetes client.
  EXPECT_EQ(run({"version", "--kubeconfig", missing}).status, 0);
}

TEST_F(Quintor, UpdateKubeconfigRefusesAnExistingCluster) {
  std::string kubeconfig = writeKubeconfig(dir_ / "kubeconfig");
  std::string before = slurp(kubeconfig);
  // The extra positional argument is accepted; the refusal comes after the progress line.
  Outcome r = run({"update-kubeconfig", "--cluster", "c1", "--kubeconfig", kubeconfig, "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0),
            "Error: not a standalone flow. Note: \"update-kubeconfig\" only works with standalone stack");
  EXPECT_EQ(lines(r.out).at(0), "Initializing Zemra configs, modules, etc. for standalone stack \"c1\"...");
  // The refusal leaves no per-cluster directory behind and keeps the kubeconfig byte for byte.
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".zemra" / "c1"));
  EXPECT_EQ(slurp(kubeconfig), before);
}

TEST_F(Quintor, WorkflowCommandCreatesModuleDirectoriesFirst) {
  std::string kubeconfig = writeKubeconfig(dir_ / "kubeconfig");
  Outcome r = run({"apply", "-c", "c1", "--kubeconfig", kubeconfig});
  // The progress line is printed before any contact with the unreachable server.
  EXPECT_EQ(lines(r.out).at(0), "Initializing Zemra configs, modules, etc...");
  for (const char* d : {"zemra.state", "zemra-iam.state", "nuvokarpenter.state"}) {
    struct stat st{};
    ASSERT_EQ(stat((fs::path(home_) / ".zemra" / "c1" / d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0750u);
  }
  // This run creates only the three module directories above.
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".zemra" / "c1" / "infra-k8s.state"));
}

TEST_F(Quintor, ValidatorsRunInThePreRunBeforeTheRequiredFlagCheck) {
  auto moto = peers::MotoServer::Start();
  ASSERT_TRUE(moto) << moto.error().Message();
  const std::vector<std::string> env = {"AWS_ENDPOINT_URL=" + moto->Endpoint(), "AWS_ACCESS_KEY_ID=testing",
                                        "AWS_SECRET_ACCESS_KEY=testing", "AWS_REGION=us-east-1"};
  std::string create = "AWS_ENDPOINT_URL=" + moto->Endpoint() +
                       " AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=us-east-1 "
                       "aws ec2 create-key-pair --key-name dev-key --query KeyName --output text >/dev/null";
  // This needs the aws command-line tool; it creates the key pair "dev-key" that the third run
  // needs.
  ASSERT_EQ(std::system(create.c_str()), 0);
  std::string kubeconfig = writeKubeconfig(dir_ / "kubeconfig");

  // No key-pair name: the pre-run fails before the parser looks for required flags.
  Outcome r = run({"precheck", "--region", "us-east-1", "--kubeconfig", kubeconfig}, "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).at(0), "Running validations...");
  EXPECT_EQ(lines(r.err).at(0).rfind("Error: failed at validation(s): ", 0), 0u) << r.err;
  // A failure in the pre-run leaves no per-cluster directory.
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".zemra" / "c1"));

  // A key pair that does not exist: the lookup's own lines show between the validators' lines.
  r = run({"precheck", "--region", "us-east-1", "--ssh-key-pair-name", "missing", "--kubeconfig", kubeconfig}, "",
          env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0).rfind(
                "Error: failed at validation(s): failed to validate \"AWS-SSH-Key-Pair-Validator\": ", 0),
            0u)
      << r.err;
  // The lookup logs to the console logger, so its JSON line lands on stdout.
  EXPECT_NE(r.out.find("\"message\":\"Fetching the SSH key-pair details\""), std::string::npos) << r.out;

  // A key pair that exists: the validations pass, then "cluster" is missing.
  r = run({"precheck", "--region", "us-east-1", "--ssh-key-pair-name", "dev-key", "--kubeconfig", kubeconfig}, "",
          env);
  EXPECT_EQ(r.status, 1);
  // The parser reports the missing cluster only after every validator has passed.
  EXPECT_EQ(lines(r.err).at(0), "Error: required flag(s) \"cluster\" not set");

  // create-standalone needs no kubeconfig and validates the key pair first.
  r = run({"create-standalone", "--region", "us-east-1", "--cluster", "s1", "--kubeconfig",
           (dir_ / "none").string()},
          "", env);
  // With no key-pair name given, the validator fails; the missing kubeconfig path does no harm
  // here.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0).rfind("Error: failed at validation(s): ", 0), 0u) << r.err;
  // The pre-run's "command" field reaches the log file.
  EXPECT_NE(logText().find("\"command\":\"create-standalone\""), std::string::npos);
}

}  // namespace

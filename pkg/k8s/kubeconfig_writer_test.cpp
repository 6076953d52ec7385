/*
 * Tests ModifyKubeconfigFile through WriteKubeconfig in four cases: new files and directories, a
 * merge into a populated file, a file that fails to parse, and four processes writing at once.
 * Each test gets its own directory and points TMPDIR into it so lock files stay there. Results are
 * checked by reloading with LoadKubeConfig or yaml-cpp and by searching the raw text and captured
 * logs.
 */
#include "pkg/k8s/kubeconfig_writer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/k8s/base64.h"
#include "pkg/k8s/kubeconfig.h"
#include "pkg/k8s/test_log.h"

namespace k8s {
namespace {

const std::string kARN = "arn:aws:eks:us-east-1:111122223333:cluster/demo";
const std::string kToken = "k8s-aws-v1.c2VjcmV0LXRva2Vu";

class KubeconfigWriter : public ::testing::Test {
 protected:
  // TMPDIR points at a subdirectory that does not exist yet, so the writer has to create it. The
  // old value is saved for TearDown.
  void SetUp() override {
    std::string t = ::testing::TempDir() + "kcw-XXXXXX";
    dir = ::mkdtemp(t.data());
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value means TMPDIR was unset, so it is removed rather than set to "".
    if (oldTmp.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Only the permission bits are compared, and a failed stat leaves the zeroed struct, giving 0.
  static unsigned modeOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::string dir, oldTmp;
};

TEST_F(KubeconfigWriter, NewFileAndDirectoryGetTheirModesAndTheEntries) {
  const std::string path = dir + "/new/sub/config";
  ::umask(022);
  testing::CapturedLogger log;
  auto written = WriteKubeconfig(path, kARN, "https://ABC.gr7.us-east-1.eks.amazonaws.com", kToken,
                                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", log.logger);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, path);
  EXPECT_EQ(modeOf(dir + "/new/sub"), 0755u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir + "/tmp"), 0755u);
  // The lock file outlives the call and sits under the test's TMPDIR.
  EXPECT_EQ(::access(KubeconfigLockPath(path).c_str(), F_OK), 0);
  EXPECT_EQ(KubeconfigLockPath(path).rfind(dir + "/tmp/", 0), 0u);

  auto cfg = LoadKubeConfig(path);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->currentContext, kARN);
  EXPECT_EQ(cfg->clusters[kARN].server, "https://ABC.gr7.us-east-1.eks.amazonaws.com");
  EXPECT_EQ(cfg->clusters[kARN].certificateAuthorityData,
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(cfg->users[kARN].token, kToken);
  EXPECT_EQ(cfg->contexts[kARN].cluster, kARN);
  EXPECT_EQ(cfg->contexts[kARN].user, kARN);
  EXPECT_EQ(cfg->contexts[kARN].namespace_, "");
  // The raw text must hold the encoded certificate, which shows that the file stores base64 while
  // LoadKubeConfig returns the decoded PEM.
  EXPECT_NE(read(path).find("certificate-authority-data: " + Base64Encode("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")),
            std::string::npos);

  // The log must carry the file name but never the token.
  EXPECT_EQ(log.sink->All().find(kToken), std::string::npos) << "the token must never be logged";
  EXPECT_NE(log.sink->All().find("\"filename\":\"" + path + "\""), std::string::npos);
  EXPECT_NE(log.sink->All().find("Kubeconfig written successfully to the file"), std::string::npos);
}

TEST_F(KubeconfigWriter, MergeKeepsEverythingElseAndReplacesSameNamedEntries) {
  const std::string path = dir + "/config";
  {
    std::ofstream out(path);
    out << R"(apiVersion: v1
kind: Config
preferences:
  colors: true
extensions:
- name: ext
  extension: {a: "1"}
current-context: other
clusters:
- name: other
  cluster:
    server: https://other:443
    insecure-skip-tls-verify: true
- name: )" << kARN << R"(
  cluster:
    server: https://stale
    proxy-url: http://stale-proxy
users:
- name: other-user
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: aws
      env:
      - name: FLAG
        value: "true"
      - name: NUM
        value: "0123"
- name: )" << kARN << R"(
  user: {token: old-token, username: stale}
contexts:
- name: other
  context: {cluster: other, user: other-user, namespace: team}
)";
  }
  ::chmod(path.c_str(), 0640);
  testing::CapturedLogger log;
  // kARN already names a cluster and a user with stale fields, so this call shows that same-named
  // entries are swapped whole while the others stay.
  ASSERT_TRUE(WriteKubeconfig(path, kARN, "https://new", kToken, "CA", log.logger));
  EXPECT_EQ(modeOf(path), 0640u) << "an existing file keeps its mode";

  auto cfg = LoadKubeConfig(path);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->currentContext, kARN);
  EXPECT_EQ(cfg->clusters.size(), 2u);
  EXPECT_TRUE(cfg->clusters["other"].insecureSkipTLSVerify);
  EXPECT_EQ(cfg->clusters[kARN].server, "https://new");
  EXPECT_EQ(cfg->clusters[kARN].proxyURL, "") << "a same-named entry is replaced whole";
  EXPECT_EQ(cfg->users[kARN].token, kToken);
  ASSERT_TRUE(cfg->users["other-user"].exec);
  EXPECT_EQ(cfg->contexts["other"].namespace_, "team");

  // Fields the reader does not model, such as preferences and extensions, are checked on the raw
  // YAML.
  YAML::Node root = YAML::LoadFile(path);
  EXPECT_TRUE(root["preferences"]["colors"].as<bool>());
  EXPECT_EQ(root["extensions"][0]["name"].as<std::string>(), "ext");
  EXPECT_FALSE(root["users"][1]["user"]["username"]) << "a same-named user is replaced whole";
  // Quoted texts stay texts: an env value "true" must not turn into a boolean.
  std::string text = read(path);
  // These values were quoted in the source; writing them plain would turn "true" into a boolean
  // and "0123" into a number.
  EXPECT_NE(text.find("value: \"true\""), std::string::npos) << text;
  EXPECT_NE(text.find("value: \"0123\""), std::string::npos) << text;
  EXPECT_NE(text.find("a: \"1\""), std::string::npos) << text;
  EXPECT_EQ(root["clusters"][0]["name"].as<std::string>(), "other") << "entries keep their order";
}

// A YAML syntax error stops the call before anything is written, so the file keeps its exact
// bytes. The message carries only the two wrapping texts.
TEST_F(KubeconfigWriter, UnreadableExistingFileIsLeftAlone) {
  const std::string path = dir + "/config";
  { std::ofstream(path) << "clusters: [\n"; }
  testing::CapturedLogger log;
  auto r = WriteKubeconfig(path, kARN, "https://new", kToken, "CA", log.logger);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to write kube config to file: unable to read existing kubeconfig file \"" +
                                     path + "\"");
  EXPECT_EQ(read(path), "clusters: [\n");
  EXPECT_NE(log.sink->All().find("Failed to write kube config to file"), std::string::npos);
}

// Four forked processes write ten distinct ARNs each, and all 40 clusters, users and contexts must
// be present at the end, so each read-merge-write must run under the lock.
TEST_F(KubeconfigWriter, ConcurrentWritersInSeparateProcessesLoseNothing) {
  const std::string path = dir + "/config";
  constexpr int kProcs = 4, kEach = 10;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child uses a default Logger and leaves through _exit with a status reflecting its
      // failures, so no test-framework teardown runs in the child.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string arn = "arn:aws:eks:us-east-1:111122223333:cluster/c" + std::to_string(p) + "-" + std::to_string(i);
        if (!WriteKubeconfig(path, arn, "https://h", "t", "CA", base::Logger())) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The file is parsed without LoadKubeConfig's context check, because only the entry counts
  // matter here.
  auto cfg = ParseKubeConfig(read(path), dir);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->clusters.size(), static_cast<size_t>(kProcs * kEach));
  EXPECT_EQ(cfg->users.size(), static_cast<size_t>(kProcs * kEach));
  EXPECT_EQ(cfg->contexts.size(), static_cast<size_t>(kProcs * kEach));
}

}  // namespace
}  // namespace k8s

/*
 * Tests LookPath against a scratch tree under /tmp, with $PATH set per case and restored in
 * TearDown. SetUp creates three things named "tool": an executable, a file without the execute bit
 * and a directory, so a search has to skip the two that cannot run. The cases cover search order,
 * the wording of failures, refusal of programs reached through relative or empty entries, and
 * names with a slash taken as they stand.
 */
#include "pkg/process/lookpath.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// A scratch directory with an executable, a plain file and a directory, all
// named "tool", and a $PATH that the test sets and the fixture restores.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lookpath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // "/dir/tool" follows "/dir" because mkdir does not create parents.
    for (const char* d : {"/exe", "/plain", "/dir", "/dir/tool"}) {
      ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
    }
    writeFile(root_ + "/exe/tool", 0755);
    writeFile(root_ + "/plain/tool", 0644);
    // A $PATH that was unset is saved as empty, so TearDown leaves it set but empty.
    const char* old = getenv("PATH");
    oldPath_ = old ? old : "";
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    // The root is quoted for the shell; names made by mkdtemp from this template contain no quote.
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void writeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
  }

  std::string root_;
  std::string oldPath_;
};

TEST_F(LookPathTest, SearchesPathEntriesInOrderSkippingWhatCannotRun) {
  // The plain file lacks the execute bit for everyone, so even root skips it.
  std::string path = root_ + "/dir:" + root_ + "/plain:" + root_ + "/exe";
  setenv("PATH", path.c_str(), 1);
  auto found = process::LookPath("tool");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, root_ + "/exe/tool");
}

TEST_F(LookPathTest, Failures) {
  struct Case {
    std::string name;
    std::string path;
    std::string file;
    std::string want;
  };
  std::string exe = root_ + "/exe";
  // The slash cases carry the errno text from the checks: "no such file or directory" for a
  // missing path, "is a directory" for the directory.
  const Case cases[] = {
      {"not on path", root_ + "/plain:" + root_ + "/dir", "tool",
       "exec: \"tool\": executable file not found in $PATH"},
      {"empty path", "", "tool", "exec: \"tool\": executable file not found in $PATH"},
      {"slash name missing", exe, root_ + "/none/tool",
       "exec: \"" + root_ + "/none/tool\": no such file or directory"},
      {"slash name is a directory", exe, root_ + "/dir/tool",
       "exec: \"" + root_ + "/dir/tool\": is a directory"},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    auto found = process::LookPath(c.file);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().Message(), c.want) << c.name;
  }
  setenv("PATH", "", 1);
  EXPECT_TRUE(base::Is(process::LookPath("tool").error(), process::ErrNotFound));
}

TEST_F(LookPathTest, RefusesProgramFoundRelativeToCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((root_ + "/exe").c_str()), 0);
  // Three ways the current directory enters a search: a leading empty entry, an explicit ".", and
  // a trailing empty entry; with the working directory at exe, each finds tool relatively.
  for (const char* path : {":/nonexistent", "/nonexistent:.", "/nonexistent:"}) {
    setenv("PATH", path, 1);
    auto found = process::LookPath("tool");
    ASSERT_FALSE(found) << path;
    EXPECT_TRUE(base::Is(found.error(), process::ErrDot)) << path;
    EXPECT_EQ(found.error().Message(),
              "exec: \"tool\": cannot run executable found relative to current directory");
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(LookPathTest, NameWithSlashIsTakenAsItStands) {
  // An empty $PATH shows that a name with a slash never consults the search path.
  setenv("PATH", "", 1);
  auto found = process::LookPath(root_ + "/exe/tool");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, root_ + "/exe/tool");
}

}  // namespace

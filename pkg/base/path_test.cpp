/*
 * Checks CleanPath and JoinPath against Go's results, and that MkdirAll makes missing parents with
 * the mode given, accepts an existing directory and refuses a path under a regular file;
 * UserHomeDir must return $HOME when it is set.
 */
#include "pkg/base/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Path, CleanAndJoinLikeGo) {
  EXPECT_EQ(base::CleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(base::CleanPath(""), ".");
  EXPECT_EQ(base::CleanPath("../x/.."), "..");
  EXPECT_EQ(base::CleanPath("/../x"), "/x");
  EXPECT_EQ(base::JoinPath({"/home/u/.zemra", ""}), "/home/u/.zemra");
  EXPECT_EQ(base::JoinPath({"/opt/mods/", "zemra-iam-0.0.22.tar.gz"}), "/opt/mods/zemra-iam-0.0.22.tar.gz");
  EXPECT_EQ(base::JoinPath({"", ""}), "");
}

TEST(Path, MkdirAllCreatesParentsWithModeAndAcceptsExisting) {
  auto root = std::filesystem::temp_directory_path() / ("quintor-path-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  // With umask 022 the mode 0750 passes through unchanged, so the exact mode bits can be checked
  // below.
  mode_t old = umask(022);
  std::string dir = (root / "a" / "b").string();
  EXPECT_FALSE(base::MkdirAll(dir, 0750));
  EXPECT_FALSE(base::MkdirAll(dir, 0750));
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  std::string file = (root / "f").string();
  FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  // Stat of "f/sub" fails, so MkdirAll recurses on "f", which exists as a file; the error
  // therefore names the file, not the requested path.
  base::Error err = base::MkdirAll(file + "/sub", 0750);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + file + ": not a directory");
  umask(old);
  std::filesystem::remove_all(root);
}

TEST(Path, UserHomeDirFromEnvironment) {
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*base::UserHomeDir(), "/home/u");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace

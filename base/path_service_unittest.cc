/*
 * Tests path lookup mostly from the outside. The fixture places this binary at a chosen path,
 * RunProbe starts it there with a chosen environment, and the child's printed lines come back
 * through a pipe to ParseProbeOutput, which turns them into a map for the tests to compare. A
 * fresh child per environment is needed because answers stay cached for the life of a process. The
 * last tests run in this process instead.
 */
#include "base/path_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base_paths.h"
#include "base/files/file_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "gtest/gtest.h"

// The declaration for the process environment; RunProbe passes its own array to the child instead.
extern char** environ;

namespace base {
namespace {

// Answers are cached per process, so the cases that depend on the executable's
// location or on the environment run a copy of this test binary (a hard link
// placed at a chosen path) as a child with a chosen environment. The child
// runs only the disabled PathServiceProbe.DISABLED_PrintPaths, which prints
// one line per key.
constexpr char kProbePrefix[] = "PROBE ";
// A key must be listed here to reach the map; paths.at throws for a key that is not in it.
constexpr int32_t kAllKeys[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 401};

TEST(PathServiceProbe, DISABLED_PrintPaths) {
  for (const int32_t key : kAllKeys) {
    // A failed lookup leaves the path alone, so an unanswered key 7 prints as "PROBE 7 !
    // untouched".
    FilePath path("untouched");
    const bool found = PathServiceGet(key, &path);
    printf("%s%d %s %s\n", kProbePrefix, key, found ? "=" : "!",
           path.value().c_str());
  }
  fflush(stdout);
}

// Key -> path; absent keys were not answered.
using ProbeResult = std::map<int32_t, std::string>;

ProbeResult ParseProbeOutput(const std::string& output) {
  ProbeResult result;
  for (const std::string& line :
       SplitText(output, "\n", WhitespaceHandling::kKeepWhitespace,
                 SplitResultMode::kDropEmpty)) {
    // The child's stdout also carries gtest's own progress lines, which are skipped here.
    if (line.rfind(kProbePrefix, 0) != 0) continue;
    const std::string rest = line.substr(sizeof(kProbePrefix) - 1);
    const size_t space = rest.find(' ');
    int32_t key;
    // For "4 = /tmp" the space is at 1, the mark at 2 and the path starts at 4. The shortest
    // accepted rest is "4 = ", with an empty path.
    if (space == std::string::npos || rest.size() < space + 3 ||
        !ParseDecimalInt32(rest.substr(0, space), &key)) {
      ADD_FAILURE() << "bad probe line: " << line;
      continue;
    }
    if (rest[space + 1] == '=') result[key] = rest.substr(space + 3);
  }
  return result;
}

// Starts the binary at the given path, reads its stdout to the end and returns the answered keys.
// Problems are recorded as test failures, and whatever was parsed is still returned.
ProbeResult RunProbe(const FilePath& exe, std::vector<std::string> env) {
  // The child sees only `env`.
  std::vector<char*> envp;
  // The array points into the strings of env, so env must not change until the child is spawned.
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string program = exe.value();
  std::string filter = "--gtest_filter=PathServiceProbe.DISABLED_PrintPaths";
  // Without this flag gtest would skip the probe, since its name starts with DISABLED_.
  std::string run_disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), run_disabled.data(), nullptr};

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the loop below, or read would never see the end of the
  // pipe.
  close(fds[1]);
  std::string output;
  char buffer[4096];
  // Reading to the end before waitpid keeps the child from blocking on a full pipe while the
  // parent waits for it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) {
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  if (spawned == 0) {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  }
  // The status stays 0 when the spawn failed, so that case is reported by the check on spawned
  // alone.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return ParseProbeOutput(output);
}

void MakeDirs(const FilePath& dir) {
  std::error_code error;
  // Creates missing parents too, and a directory that already exists is not an error.
  std::filesystem::create_directories(dir.value(), error);
  ASSERT_FALSE(error) << dir;
}

// Lays out <root>/opt/x/bin/tool as a link to this test binary.
class PathServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FilePath self;
    ASSERT_TRUE(ReadSymbolicLinkTarget(FilePath("/proc/self/exe"), &self));
    // A hard link must stay on the binary's file system, so the scratch tree
    // lives beside it.
    std::string pattern = self.DirName().Append("path_probe_XXXXXX").value();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = MakeAbsoluteFilePath(FilePath(pattern));
    bin_ = root_.Append("opt/x/bin");
    MakeDirs(bin_);
    tool_ = bin_.Append("tool");
    // A symbolic link would not do: /proc/self/exe resolves it, and the child would see the
    // original location. Where a hard link is refused, the binary is copied.
    if (link(self.value().c_str(), tool_.value().c_str()) != 0) {
      std::error_code error;
      std::filesystem::copy_file(self.value(), tool_.value(), error);
      ASSERT_FALSE(error);
      // The owner needs execute permission on the copy for the spawn to work.
      chmod(tool_.value().c_str(), 0700);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown runs even when SetUp stopped early, and a failed removal should not fail the test.
    std::filesystem::remove_all(root_.value(), ignored);
  }

  FilePath root_;
  FilePath bin_;
  FilePath tool_;
};

TEST_F(PathServiceTest, ExecutableRelativeAndEnvironmentKeys) {
  const ProbeResult paths = RunProbe(tool_, {"HOME=/home/u", "TMPDIR="});
  EXPECT_EQ(paths.at(PATH_EXE_FILE), tool_.value());
  EXPECT_EQ(paths.at(PATH_MODULE_FILE), tool_.value());
  EXPECT_EQ(paths.at(PATH_EXE_DIR), bin_.value());
  EXPECT_EQ(paths.at(PATH_MODULE_DIR), bin_.value());
  EXPECT_EQ(paths.at(PATH_ASSETS_DIR), bin_.value());
  EXPECT_EQ(paths.at(PATH_OUTPUT_ROOT), bin_.value());
  EXPECT_EQ(paths.at(PATH_GEN_TEST_DATA), bin_.Append("gen").value());
  // Two levels above the executable's directory.
  EXPECT_EQ(paths.at(PATH_SOURCE_ROOT), root_.Append("opt").value());
  EXPECT_EQ(paths.at(PATH_TEMP_DIR), "/tmp");
  EXPECT_EQ(paths.at(PATH_HOME_DIR), "/home/u");
  // No user-dirs.dirs file is set up here, so the default name under HOME is expected;
  // TemporaryHomeAndXdgFallbacks supplies such a file.
  EXPECT_EQ(paths.at(PATH_DESKTOP_DIR), "/home/u/Desktop");
  EXPECT_EQ(paths.at(PATH_CACHE_DIR), "/home/u/.cache");
  // Nothing creates base/test/data under the source root here, and the key is expected to go
  // unanswered.
  EXPECT_EQ(paths.count(PATH_TEST_DATA), 0u);
}

TEST_F(PathServiceTest, SourceRootFromEnvironment) {
  const FilePath src = bin_.Append("src");
  const FilePath data = src.Append("base/test/data");
  MakeDirs(data);

  // The relative root is expected under the executable's directory, not under the working
  // directory the child inherits.
  ProbeResult paths = RunProbe(tool_, {"AR_SOURCE_ROOT=src"});
  EXPECT_EQ(paths.at(PATH_SOURCE_ROOT), src.value());
  EXPECT_EQ(paths.at(PATH_TEST_DATA), data.value());

  // A parent reference is resolved to the absolute path.
  paths = RunProbe(tool_, {"AR_SOURCE_ROOT=" + bin_.value() + "/../bin/src"});
  // Going from bin up and back into bin ends at the same src directory, so the string must equal
  // the one from the relative form.
  EXPECT_EQ(paths.at(PATH_SOURCE_ROOT), src.value());

  // A root that does not exist falls back to two levels above the
  // executable's directory.
  paths = RunProbe(tool_, {"AR_SOURCE_ROOT=/no/such/root"});
  EXPECT_EQ(paths.at(PATH_SOURCE_ROOT), root_.Append("opt").value());
  EXPECT_EQ(paths.count(PATH_TEST_DATA), 0u);
}

TEST_F(PathServiceTest, TemporaryHomeAndXdgFallbacks) {
  const FilePath temp = root_.Append("t");
  // With HOME absent, the temporary directory serves as home and the cache directory is built on
  // it. The directory t is never created, so the answers do not depend on its existence.
  ProbeResult paths = RunProbe(tool_, {"TMPDIR=" + temp.value()});
  EXPECT_EQ(paths.at(PATH_TEMP_DIR), temp.value());
  EXPECT_EQ(paths.at(PATH_HOME_DIR), temp.value());
  EXPECT_EQ(paths.at(PATH_CACHE_DIR), temp.Append(".cache").value());

  paths = RunProbe(tool_, {"HOME=", "TMPDIR=/tt", "XDG_CACHE_HOME=/c/d//"});
  EXPECT_EQ(paths.at(PATH_HOME_DIR), "/tt");
  // XDG_CACHE_HOME wins over the .cache directory under home, and its trailing slashes are
  // dropped.
  EXPECT_EQ(paths.at(PATH_CACHE_DIR), "/c/d");

  const FilePath config = root_.Append("cfg");
  MakeDirs(config);
  FILE* file = fopen(config.Append("user-dirs.dirs").value().c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The child must expand $HOME from its own environment and drop the closing slash, giving
  // /home/u/My Desk. The file is closed before the child starts, so that the text is on disk.
  fputs("XDG_DESKTOP_DIR=\"$HOME/My Desk/\"\n", file);
  fclose(file);
  paths = RunProbe(tool_, {"HOME=/home/u", "XDG_CONFIG_HOME=" + config.value()});
  EXPECT_EQ(paths.at(PATH_DESKTOP_DIR), "/home/u/My Desk");
}

TEST(PathServiceInProcessTest, CachedAndUncachedKeys) {
  FilePath exe;
  ASSERT_TRUE(PathServiceGet(PATH_EXE_FILE, &exe));
  FilePath link_target;
  ASSERT_TRUE(ReadSymbolicLinkTarget(FilePath("/proc/self/exe"), &link_target));
  EXPECT_EQ(exe, link_target);
  FilePath dir;
  ASSERT_TRUE(PathServiceGet(PATH_EXE_DIR, &dir));
  EXPECT_EQ(dir, exe.DirName());

  FilePath untouched("keep");
  // A key that no provider answers must leave the caller's path as it was.
  EXPECT_FALSE(PathServiceGet(12345, &untouched));
  EXPECT_EQ(untouched.value(), "keep");

  // The working directory is read on every call.
  FilePath before;
  ASSERT_TRUE(PathServiceGet(PATH_CURRENT_DIR, &before));
  ASSERT_EQ(chdir("/"), 0);
  FilePath now;
  EXPECT_TRUE(PathServiceGet(PATH_CURRENT_DIR, &now));
  // An answer cached by the first call would still name the old directory.
  EXPECT_EQ(now.value(), "/");
  // The working directory belongs to the whole process, so later tests would otherwise run in the
  // root directory.
  ASSERT_EQ(chdir(before.value().c_str()), 0);
}

TEST(PathServiceInProcessTest, ScopedTempDirPrefix) {
  EXPECT_EQ(ScopedTempDirPrefix(), "scoped_dir");
}

}  // namespace
}  // namespace base

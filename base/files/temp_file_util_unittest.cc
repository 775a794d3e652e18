#include "base/files/temp_file_util.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/scoped_environment_variable_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

mode_t ModeOf(const FilePath& path) {
  struct stat info;
  EXPECT_EQ(stat(path.value().c_str(), &info), 0) << path;
  return info.st_mode;
}

// Temporarily sets a known umask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  const mode_t old_;
};

class TempFileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    root_ = temp_.GetPath();
  }

  ScopedTempDir temp_;
  FilePath root_;
};

TEST_F(TempFileUtilTest, CreatesMissingParentsWithMode0700) {
  ScopedUmask umask(0);
  const FilePath deep = root_.Append("a/b/c");
  FileError error = FILE_OK;
  EXPECT_TRUE(CreateDirectoryAndGetError(deep, &error));
  EXPECT_EQ(error, FILE_OK);
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_EQ(ModeOf(root_.Append("a")) & 0777, 0700u);
  EXPECT_EQ(ModeOf(deep) & 0777, 0700u);
  // Existing: nothing to do.
  EXPECT_TRUE(CreateDirectory(deep));
  // Relative paths are resolved against the current directory.
  FilePath cwd;
  ASSERT_TRUE(GetCurrentDirectory(&cwd));
  ASSERT_EQ(chdir(root_.value().c_str()), 0);
  EXPECT_TRUE(CreateDirectory(FilePath("rel/x")));
  ASSERT_EQ(chdir(cwd.value().c_str()), 0);
  EXPECT_TRUE(DirectoryExists(root_.Append("rel/x")));
}

TEST_F(TempFileUtilTest, CreateDirectoryErrors) {
  const FilePath file = root_.Append("file");
  ASSERT_TRUE(WriteFile(file, "x"));
  FileError error = FILE_OK;
  EXPECT_FALSE(CreateDirectoryAndGetError(file.Append("sub/dir"), &error));
  EXPECT_EQ(error, FILE_ERROR_NOT_A_DIRECTORY);
  error = FILE_OK;
  EXPECT_FALSE(CreateDirectoryAndGetError(file, &error));
  EXPECT_EQ(error, FILE_ERROR_EXISTS);
  EXPECT_FALSE(CreateDirectory(file));
}

TEST(TempDirectoryTest, TempAndHomeDirectories) {
  FilePath temp;
  {
    ScopedEnvironmentVariable tmpdir("TMPDIR", "/some/tmp");
    ScopedEnvironmentVariable home("HOME", nullptr);
    EXPECT_TRUE(GetTempDir(&temp));
    EXPECT_EQ(temp.value(), "/some/tmp");
    EXPECT_EQ(GetHomeDir().value(), "/some/tmp");
  }
  {
    ScopedEnvironmentVariable tmpdir("TMPDIR", "");
    ScopedEnvironmentVariable home("HOME", "");
    EXPECT_TRUE(GetTempDir(&temp));
    EXPECT_EQ(temp.value(), "/tmp");
    EXPECT_EQ(GetHomeDir().value(), "/tmp");
  }
  ScopedEnvironmentVariable home("HOME", "/home/u");
  EXPECT_EQ(GetHomeDir().value(), "/home/u");
}

TEST(TempDirectoryTest, NameTemplates) {
  EXPECT_EQ(TemporaryFileName("XXXXXX", true), ".org.argentor.Argentor.XXXXXX");
  EXPECT_EQ(TemporaryFileName("id", false), "org.argentor.Argentor.id");
  EXPECT_EQ(MakeTempNameTemplate("scoped_dir", false),
            "org.argentor.Argentor.scoped_dir.XXXXXX");
  EXPECT_EQ(MakeTempNameTemplate("", true), ".org.argentor.Argentor.XXXXXX");
}

TEST_F(TempFileUtilTest, TemporaryFiles) {
  ScopedUmask umask(0);
  FilePath first;
  ScopedFile fd = CreateAndOpenFdForTemporaryFileInDir(root_, &first);
  ASSERT_TRUE(fd.IsValid());
  EXPECT_EQ(first.DirName(), root_);
  const std::string name = first.BaseName().value();
  ASSERT_EQ(name.size(), std::string(".org.argentor.Argentor.XXXXXX").size());
  EXPECT_EQ(name.rfind(".org.argentor.Argentor.", 0), 0u);
  EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
  EXPECT_EQ(ModeOf(first) & 0777, 0600u);

  FilePath second;
  File file = CreateAndOpenTemporaryFileInDir(root_, &second);
  ASSERT_TRUE(FileIsValid(file));
  EXPECT_NE(first, second);
  EXPECT_EQ(file.WriteAtCurrentPos("x", 1), 1);

  FilePath third;
  EXPECT_TRUE(CreateTemporaryFileInDir(root_, &third));
  EXPECT_TRUE(PathExists(third));

  ScopedEnvironmentVariable tmpdir("TMPDIR", root_.value().c_str());
  FilePath fourth;
  EXPECT_TRUE(CreateTemporaryFile(&fourth));
  EXPECT_EQ(fourth.DirName(), root_);
}

TEST_F(TempFileUtilTest, TemporaryFileFailuresReportTheError) {
  const FilePath missing = root_.Append("missing");
  FilePath path;
  EXPECT_FALSE(CreateAndOpenFdForTemporaryFileInDir(missing, &path).IsValid());
  EXPECT_EQ(path, missing.Append(".org.argentor.Argentor.XXXXXX"));
  File file = CreateAndOpenTemporaryFileInDir(missing, &path);
  EXPECT_FALSE(FileIsValid(file));
  EXPECT_EQ(file.error_details(), FILE_ERROR_NOT_FOUND);
  EXPECT_FALSE(CreateTemporaryFileInDir(missing, &path));
}

TEST_F(TempFileUtilTest, TemporaryDirectories) {
  ScopedUmask umask(0);
  FilePath dir;
  EXPECT_TRUE(CreateTemporaryDirInDir(root_, "pre_", &dir));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_EQ(dir.DirName(), root_);
  EXPECT_EQ(dir.BaseName().value().rfind("pre_", 0), 0u);
  EXPECT_EQ(dir.BaseName().value().size(), 10u);
  EXPECT_EQ(ModeOf(dir) & 0777, 0700u);

  FilePath untouched("kept");
  EXPECT_FALSE(
      CreateTemporaryDirInDir(root_.Append("missing"), "p", &untouched));
  EXPECT_EQ(untouched.value(), "kept");
  EXPECT_FALSE(CreateTemporaryDirInDirImpl(root_, "no_x", &untouched));
}

TEST_F(TempFileUtilTest, ExecutableMappingsProbe) {
  // The temporary directory here is an ordinary mount.
  EXPECT_TRUE(DirectoryAllowsExecutableMappings(root_));
  EXPECT_FALSE(DirectoryAllowsExecutableMappings(root_.Append("missing")));
  // The probe leaves nothing behind.
  EXPECT_TRUE(IsDirectoryEmpty(root_));
}

// Runs the probe in a child with a private mount namespace where `root_`
// is a noexec tmpfs; skipped without the privilege to mount.
TEST_F(TempFileUtilTest, ExecutableMappingsRefusedOnNoexecMounts) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", root_.value().c_str(), "tmpfs", MS_NOEXEC, nullptr) !=
            0) {
      _exit(2);
    }
    _exit(DirectoryAllowsExecutableMappings(root_) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a noexec mount allowed PROT_EXEC";
}

// Replaces the process command line for the life of the scope.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(const std::vector<std::string>& argv) {
    if (!CommandLineInitialized()) {
      const char* program = "base_unittests";
      CommandLineInit(1, &program);
    }
    line_ = CurrentProcessCommandLine();
    old_argv_ = line_->argv();
    CommandLineInitFromArgv(*line_, argv);
  }
  ~ScopedCommandLine() { CommandLineInitFromArgv(*line_, old_argv_); }

 private:
  CommandLine* line_;
  std::vector<std::string> old_argv_;
};

TEST(SharedMemoryTempDirTest, DevShmUnlessDisabled) {
  ScopedEnvironmentVariable tmpdir("TMPDIR", "/some/tmp");
  FilePath path;
  {
    ScopedCommandLine line({"program"});
    EXPECT_TRUE(GetSharedMemoryTempDir(false, &path));
    EXPECT_EQ(path.value(), "/dev/shm");
    EXPECT_TRUE(GetSharedMemoryTempDir(true, &path));
    EXPECT_EQ(path.value(),
              DirectoryAllowsExecutableMappings(FilePath("/dev/shm"))
                  ? "/dev/shm"
                  : "/some/tmp");
  }
  ScopedCommandLine line({"program", "--disable-dev-shm-usage"});
  EXPECT_TRUE(GetSharedMemoryTempDir(false, &path));
  EXPECT_EQ(path.value(), "/some/tmp");
  EXPECT_TRUE(GetSharedMemoryTempDir(true, &path));
  EXPECT_EQ(path.value(), "/some/tmp");
}

}  // namespace
}  // namespace base

#include "base/files/file_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// A fresh directory removed with its contents at the end of the test.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() +
                          "/file_util_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = FilePath(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_.value(), ignored);
  }

  FilePath dir_;
};

// Sets or unsets a variable for the life of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* const name_;
  std::optional<std::string> old_;
};

TEST_F(FileUtilTest, ExistenceAndSymbolicLinks) {
  const FilePath sub = dir_.Append("sub");
  ASSERT_EQ(mkdir(sub.value().c_str(), 0700), 0);
  const FilePath file = sub.Append("f");
  FILE* f = fopen(file.value().c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const FilePath link = dir_.Append("link");
  ASSERT_EQ(symlink("sub/f", link.value().c_str()), 0);

  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(PathExists(link));
  EXPECT_FALSE(PathExists(dir_.Append("missing")));
  EXPECT_TRUE(DirectoryExists(sub));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(dir_.Append("missing")));

  FilePath target("stale");
  EXPECT_TRUE(ReadSymbolicLinkTarget(link, &target));
  EXPECT_EQ(target.value(), "sub/f");
  EXPECT_FALSE(ReadSymbolicLinkTarget(file, &target));
  EXPECT_TRUE(target.empty());

  const FilePath real_dir = MakeAbsoluteFilePath(dir_);
  ASSERT_FALSE(real_dir.empty());
  EXPECT_EQ(MakeAbsoluteFilePath(link), real_dir.Append("sub").Append("f"));
  EXPECT_EQ(MakeAbsoluteFilePath(sub.Append("..").Append("link")),
            real_dir.Append("sub").Append("f"));
  EXPECT_TRUE(MakeAbsoluteFilePath(dir_.Append("missing")).empty());
}

TEST_F(FileUtilTest, CurrentDirectory) {
  FilePath before;
  ASSERT_TRUE(GetCurrentDirectory(&before));
  ASSERT_EQ(chdir(dir_.value().c_str()), 0);
  FilePath now;
  EXPECT_TRUE(GetCurrentDirectory(&now));
  EXPECT_EQ(now, MakeAbsoluteFilePath(dir_));
  ASSERT_EQ(chdir(before.value().c_str()), 0);
}

TEST_F(FileUtilTest, TempAndHomeDirectories) {
  FilePath temp;
  {
    ScopedEnv tmpdir("TMPDIR", "/some/tmp");
    ScopedEnv home("HOME", nullptr);
    EXPECT_TRUE(TempDirectory(&temp));
    EXPECT_EQ(temp.value(), "/some/tmp");
    EXPECT_EQ(HomeDirectory().value(), "/some/tmp");
  }
  {
    ScopedEnv tmpdir("TMPDIR", "");
    ScopedEnv home("HOME", "");
    EXPECT_TRUE(TempDirectory(&temp));
    EXPECT_EQ(temp.value(), "/tmp");
    EXPECT_EQ(HomeDirectory().value(), "/tmp");
  }
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(HomeDirectory().value(), "/home/u");
}

// Reads one number that python3 prints for `expression` over os.statvfs(p).
std::optional<int64_t> PythonStatvfs(const FilePath& path,
                                     const char* expression) {
  const std::string command = "python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(" +
                              std::string(expression) + ")' '" + path.value() +
                              "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  long long value;
  const bool ok = fscanf(pipe, "%lld", &value) == 1;
  pclose(pipe);
  if (!ok) return std::nullopt;
  return value;
}

TEST_F(FileUtilTest, AmountOfDiskSpaceMatchesPython) {
  const std::optional<DiskSpace> space = AmountOfDiskSpace(dir_);
  ASSERT_TRUE(space.has_value());
  const std::optional<int64_t> total =
      PythonStatvfs(dir_, "s.f_blocks*s.f_frsize");
  const std::optional<int64_t> available =
      PythonStatvfs(dir_, "s.f_bavail*s.f_frsize");
  if (!total || !available) GTEST_SKIP() << "python3 unavailable";
  if (*total == 0) {
    // A memory-backed file system without a size limit.
    EXPECT_EQ(space->total_bytes, INT64_MAX);
    return;
  }
  EXPECT_EQ(space->total_bytes, *total);
  // Other processes write meanwhile: allow 256 MiB of drift.
  EXPECT_NEAR(static_cast<double>(space->available_bytes),
              static_cast<double>(*available), 256.0 * 1024 * 1024);
  EXPECT_FALSE(AmountOfDiskSpace(dir_.Append("missing")).has_value());
}

}  // namespace
}  // namespace base

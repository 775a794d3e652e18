/*
 * Checks the file helpers on real files, links, FIFOs and pipes, and compares several results with
 * an independent source: python3 for resolved paths and disk space, raw fcntl and stat for flags
 * and modes. Path tests share a fixture with its own directory, while descriptor tests need only
 * pipes. The working directory, the environment and the umask belong to the whole process, so
 * tests that change them restore them before they finish. Comparisons with python3 are skipped
 * when it gives no answer.
 */
#include "base/files/file_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/files/file.h"
#include "base/scoped_environment_variable_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A fresh directory removed with its contents at the end of the test.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() +
                          "/file_util_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and `dir_` can
    // be set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = FilePath(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    std::filesystem::remove_all(dir_.value(), ignored);
  }

  FilePath dir_;
};

TEST_F(FileUtilTest, ExistenceAndSymbolicLinks) {
  const FilePath sub = dir_.Append("sub");
  ASSERT_EQ(mkdir(sub.value().c_str(), 0700), 0);
  const FilePath file = sub.Append("f");
  FILE* f = fopen(file.value().c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const FilePath link = dir_.Append("link");
  // The target is relative to the directory of the link, not to the working directory.
  ASSERT_EQ(symlink("sub/f", link.value().c_str()), 0);

  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(PathExists(link));
  EXPECT_FALSE(PathExists(dir_.Append("missing")));
  EXPECT_TRUE(DirectoryExists(sub));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(dir_.Append("missing")));

  // Starts with text so that both outcomes are visible: success replaces it, failure clears it.
  FilePath target("stale");
  EXPECT_TRUE(ReadSymbolicLinkTarget(link, &target));
  EXPECT_EQ(target.value(), "sub/f");
  // `file` is a regular file, on which readlink fails.
  EXPECT_FALSE(ReadSymbolicLinkTarget(file, &target));
  EXPECT_TRUE(target.empty());

  const FilePath made = dir_.Append("made");
  EXPECT_TRUE(CreateSymbolicLink(FilePath("sub"), made));
  EXPECT_FALSE(CreateSymbolicLink(FilePath("sub"), made));  // Exists.
  EXPECT_TRUE(ReadSymbolicLink(made, &target));
  EXPECT_EQ(target.value(), "sub");
  EXPECT_TRUE(DirectoryExists(made));

  // The temporary directory may itself be reached through a link, so the expected paths are built
  // from its resolved form.
  const FilePath real_dir = MakeAbsoluteFilePath(dir_);
  ASSERT_FALSE(real_dir.empty());
  EXPECT_EQ(MakeAbsoluteFilePath(link), real_dir.Append("sub").Append("f"));
  // "sub/.." leads back to the fixture directory, where "link" points to sub/f.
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
  // getcwd returns a path without links, so it is compared with the resolved form of `dir_`.
  EXPECT_EQ(now, MakeAbsoluteFilePath(dir_));
  ASSERT_EQ(chdir(before.value().c_str()), 0);
}

TEST_F(FileUtilTest, TempAndHomeDirectories) {
  FilePath temp;
  {
    ScopedEnvironmentVariable tmpdir("TMPDIR", "/some/tmp");
    // Without HOME the home directory falls back to the temporary one, which is why both checks
    // expect "/some/tmp".
    ScopedEnvironmentVariable home("HOME", nullptr);
    EXPECT_TRUE(TempDirectory(&temp));
    EXPECT_EQ(temp.value(), "/some/tmp");
    EXPECT_EQ(HomeDirectory().value(), "/some/tmp");
  }
  {
    // Empty variables count as unset, and the last resort is "/tmp".
    ScopedEnvironmentVariable tmpdir("TMPDIR", "");
    ScopedEnvironmentVariable home("HOME", "");
    EXPECT_TRUE(TempDirectory(&temp));
    EXPECT_EQ(temp.value(), "/tmp");
    EXPECT_EQ(HomeDirectory().value(), "/tmp");
  }
  ScopedEnvironmentVariable home("HOME", "/home/u");
  EXPECT_EQ(HomeDirectory().value(), "/home/u");
}

// Reads one number that python3 prints for `expression` over os.statvfs(p).
std::optional<int64_t> PythonStatvfs(const FilePath& path,
                                     const char* expression) {
  // The shell sees the path between single quotes, so it must not contain one itself.
  const std::string command =
      "python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(" +
      std::string(expression) + ")' '" + path.value() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  long long value;
  // popen starts a shell and succeeds even when python3 is missing. The sign of that is output
  // without a number, which makes fscanf return something other than 1.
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
  // Python prints the raw product of 0 blocks, while AmountOfDiskSpace turns this case into
  // INT64_MAX, so the two cannot be compared directly.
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

namespace base {
namespace {

// Gives an empty string when no line comes back, which the caller takes as a reason to skip.
std::string PythonRealpath(const FilePath& path) {
  const std::string command =
      "python3 -c 'import os,sys; print(os.path.realpath(sys.argv[1]))' '" +
      path.value() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  char line[4096] = {};
  const bool ok = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  std::string result = ok ? line : "";
  // fgets keeps the newline that print adds, and it would spoil the comparison.
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

TEST_F(FileUtilTest, LexicalAbsolutePaths) {
  EXPECT_FALSE(MakeAbsoluteFilePathLexically(FilePath()).has_value());
  // The steps are /a, then "." dropped, /a/b, back to /a, and finally /a/c.
  EXPECT_EQ(MakeAbsoluteFilePathLexically(FilePath("/a/./b/../c")),
            FilePath("/a/c"));
  // ".." at the root stays at the root.
  EXPECT_EQ(MakeAbsoluteFilePathLexically(FilePath("/../x")), FilePath("/x"));

  FilePath before;
  ASSERT_TRUE(GetCurrentDirectory(&before));
  // Two levels below the fixture directory, so that a path can climb above the working directory
  // and still land inside the fixture.
  const FilePath u = dir_.Append("home").Append("u");
  ASSERT_EQ(mkdir(dir_.Append("home").value().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(u.value().c_str(), 0700), 0);
  ASSERT_EQ(chdir(u.value().c_str()), 0);
  FilePath cwd;
  // Read back rather than taken from `u`, since getcwd resolves links that `dir_` may contain.
  ASSERT_TRUE(GetCurrentDirectory(&cwd));
  // Links and missing components stay as written.
  EXPECT_EQ(MakeAbsoluteFilePathLexically(FilePath("x/../../y")),
            cwd.DirName().Append("y"));
  EXPECT_EQ(MakeAbsoluteFilePathLexically(FilePath("./missing/.")),
            cwd.Append("missing"));
  ASSERT_EQ(chdir(before.value().c_str()), 0);
}

TEST_F(FileUtilTest, RealpathAgreesWithPython) {
  const FilePath sub = dir_.Append("sub");
  ASSERT_EQ(mkdir(sub.value().c_str(), 0700), 0);
  // Seen from sub, "../sub/." is sub itself, so the link can be followed any number of times
  // without leaving sub.
  ASSERT_TRUE(CreateSymbolicLink(FilePath("../sub/."), sub.Append("loop")));
  // Both "loop" steps stay in sub, and ".." then leads to the fixture directory. Removing
  // components by text alone would give sub/loop instead.
  const FilePath path = sub.Append("loop").Append("loop").Append("..");
  const std::string expected = PythonRealpath(path);
  if (expected.empty()) GTEST_SKIP() << "python3 unavailable";
  EXPECT_EQ(MakeAbsoluteFilePath(path).value(), expected);
}

TEST_F(FileUtilTest, FileInfoAndSize) {
  const FilePath file = dir_.Append("f");
  ASSERT_TRUE(WriteFile(file, "12345"));
  FileStatus info;
  ASSERT_TRUE(GetFileInfo(file, &info));
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.directory);
  EXPECT_EQ(GetFileSize(file), 5);
  // Reuses `info`, so `directory` has to change from false to true.
  ASSERT_TRUE(GetFileInfo(dir_, &info));
  EXPECT_TRUE(info.directory);
  EXPECT_FALSE(GetFileInfo(dir_.Append("missing"), &info));
  EXPECT_EQ(GetFileSize(dir_.Append("missing")), std::nullopt);
}

TEST_F(FileUtilTest, WholeFileRoundTrips) {
  const FilePath file = dir_.Append("data");
  std::string binary;
  // 7 is odd, so i * 7 runs through all 256 byte values, zeros included, and text handling or a
  // stop at a zero byte would show up. The length is well above the 4096-byte buffer of
  // ReadFileNonBlocking, which needs 49 full or partial chunks for it.
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFile(file, binary));
  std::string read;
  EXPECT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, binary);
  // Null only asks whether the file can be read.
  EXPECT_TRUE(ReadFileToString(file, nullptr));
  // `read` still holds the same data, so the comparison below would also fail if the function
  // appended without clearing first.
  EXPECT_TRUE(ReadFileNonBlocking(file, &read));
  EXPECT_EQ(read, binary);

  // Zero bytes truncate.
  ASSERT_TRUE(WriteFile(file, ""));
  // Old text shows that reading an empty file clears the string, and the same trick is used for
  // the failures below.
  read = "stale";
  EXPECT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, "");
  EXPECT_EQ(GetFileSize(file), 0);

  read = "stale";
  EXPECT_FALSE(ReadFileToString(dir_.Append("missing"), &read));
  EXPECT_EQ(read, "");
  EXPECT_FALSE(ReadFileNonBlocking(dir_.Append("missing"), &read));
  // The parent directory "no" does not exist, and WriteFile does not create it.
  EXPECT_FALSE(WriteFile(dir_.Append("no").Append("dir"), "x"));

  // "a/../data" names an existing file but is refused.
  ASSERT_TRUE(WriteFile(file, "x"));
  // "a" has to exist, or the read would fail for lack of the directory and prove nothing about the
  // refusal.
  ASSERT_EQ(mkdir(dir_.Append("a").value().c_str(), 0700), 0);
  read = "stale";
  EXPECT_FALSE(ReadFileToString(dir_.Append("a/../data"), &read));
  EXPECT_EQ(read, "");
}

TEST_F(FileUtilTest, ReadFileToStringReadsStreamsOfUnknownSize) {
  // A FIFO reports size 0, like /proc files: the read goes on to end of
  // file through the 64 KiB chunks.
  const FilePath fifo = dir_.Append("fifo");
  ASSERT_EQ(mkfifo(fifo.value().c_str(), 0600), 0);
  std::string sent;
  // Read as 4096 bytes, four full chunks of 65536 and a last one of 33760 that meets end of file.
  // The repeating alphabet makes lost or swapped pieces visible.
  for (int i = 0; i < 300000; ++i) sent += static_cast<char>('a' + i % 26);
  // Needs its own thread: opening a FIFO for writing waits for a reader, and the data is larger
  // than a pipe holds by default, so writing and reading have to overlap.
  std::thread writer([&] { EXPECT_TRUE(WriteFile(fifo, sent)); });
  std::string read;
  EXPECT_TRUE(ReadFileToString(fifo, &read));
  // The thread uses `sent` by reference and must be finished before the test leaves.
  writer.join();
  EXPECT_EQ(read, sent);

  std::string stat_line;
  ASSERT_TRUE(ReadFileToString(FilePath("/proc/self/stat"), &stat_line));
  EXPECT_EQ(stat_line.back(), '\n');
  // rfind with position 0 can match only at the start, so this tests for a prefix: the line begins
  // with the process id and an opening parenthesis.
  EXPECT_EQ(stat_line.rfind(std::to_string(getpid()) + " (", 0), 0u);
}

TEST_F(FileUtilTest, OpenFileAddsCloseOnExec) {
  const FilePath file = dir_.Append("f");
  ASSERT_TRUE(WriteFile(file, "text"));
  // One mode without a comma and one with, for both ways of placing the "e".
  for (const char* mode : {"rb", "r,ccs=UTF-8"}) {
    FILE* stream = OpenFile(file, mode);
    ASSERT_NE(stream, nullptr) << mode;
    EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) << mode;
    fclose(stream);
  }
  EXPECT_EQ(OpenFile(dir_.Append("missing"), "r"), nullptr);
}

TEST_F(FileUtilTest, WriteFileUsesMode0666BeforeTheUmask) {
  const FilePath file = dir_.Append("f");
  // 0666 without the bits of 022 gives 0644. The mode counts only when a file is created, so "f"
  // must not exist before the write.
  const mode_t old_umask = umask(022);
  ASSERT_TRUE(WriteFile(file, "x"));
  umask(old_umask);
  struct stat info;
  ASSERT_EQ(stat(file.value().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(FileUtilDescriptorTest, PipesAndExactReads) {
  ScopedFile read_end;
  ScopedFile write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, false));
  // Without `non_blocking` the ends get neither O_NONBLOCK nor close-on-exec.
  EXPECT_FALSE(fcntl(read_end.Get(), F_GETFL) & O_NONBLOCK);
  EXPECT_FALSE(fcntl(read_end.Get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(write_end.Get(), "abc", 3), 3);
  // Closing the write end gives the reader an end of input. With it open, the request for 5 bytes
  // below would wait forever after the first 3.
  write_end.Reset();
  char buffer[5];
  // Reads nothing, so "abc" is still in the pipe for the next call.
  EXPECT_TRUE(ReadFromFD(read_end.Get(), buffer, 0));
  EXPECT_FALSE(ReadFromFD(read_end.Get(), buffer, 5));  // Only 3 came.

  // The outputs still hold the first pipe's read end, so this also covers replacing an owned
  // descriptor.
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, true));
  EXPECT_TRUE(fcntl(read_end.Get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(write_end.Get(), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(write_end.Get(), "hello", 5), 5);
  EXPECT_TRUE(ReadFromFD(read_end.Get(), buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // A non-blocking pipe with nothing in it fails instead of blocking.
  EXPECT_FALSE(ReadFromFD(read_end.Get(), buffer, 1));
}

TEST(FileUtilDescriptorTest, DescriptorFlags) {
  ScopedFile read_end;
  ScopedFile write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, false));
  const int fd = read_end.Get();
  EXPECT_TRUE(SetNonBlocking(fd));
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  // The second call finds the flag already set and must still report success; the repeated calls
  // below do the same for close-on-exec, both set and cleared.
  EXPECT_TRUE(SetNonBlocking(fd));
  EXPECT_TRUE(SetCloseOnExec(fd));
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(SetCloseOnExec(fd));
  EXPECT_TRUE(RemoveCloseOnExec(fd));
  EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(RemoveCloseOnExec(fd));
  // -1 is not an open descriptor, so the first fcntl in each helper fails and the result is false.
  EXPECT_FALSE(SetNonBlocking(-1));
  EXPECT_FALSE(SetCloseOnExec(-1));
  EXPECT_FALSE(RemoveCloseOnExec(-1));
}

TEST(FileUtilDescriptorTest, PageSize) {
  // getpagesize gives the same figure by another route than the sysconf call behind GetPageSize.
  EXPECT_EQ(GetPageSize(), static_cast<size_t>(getpagesize()));
}

}  // namespace
}  // namespace base

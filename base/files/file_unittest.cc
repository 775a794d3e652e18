/*
 * Runs File against the real file system and checks what each step leaves behind. The FileTest
 * cases work inside a temporary directory, while the plain tests at the end need at most
 * /dev/null. The helpers look at files by path, apart from the File under test, so a wrong result
 * in File is not hidden by File itself. Several tests build on earlier steps in the same body,
 * through the file contents, the cursor or errno, so the order of their statements matters.
 */
#include "base/files/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Borrows the characters without copying, so `text` must outlive the span. A literal such as
// "hello" gives 5 bytes, without its terminating zero.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A failed read is a non-fatal test failure, and the caller then compares against whatever was
// read.
std::string Contents(const FilePath& path) {
  std::string contents;
  EXPECT_TRUE(ReadFileToString(path, &contents)) << path;
  return contents;
}

// The mask drops the file type, so a regular file with st_mode 0100600 gives 0600.
mode_t PermissionBits(const FilePath& path) {
  struct stat info;
  EXPECT_EQ(stat(path.value().c_str(), &info), 0);
  return info.st_mode & 0777;
}

class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so tests can rely on the directory.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  FilePath Path(std::string_view name) const {
    return temp_.GetPath().Append(name);
  }

  // gtest builds a new fixture object for each test, so no two tests share this directory.
  ScopedTempDir temp_;
};

TEST_F(FileTest, ValidityFollowsTheDescriptor) {
  File none;
  EXPECT_FALSE(FileIsValid(none));
  EXPECT_EQ(none.error_details(), FILE_ERROR_FAILED);
  // -1 keeps "no file" apart from an empty file, whose length is 0.
  EXPECT_EQ(none.GetLength(), -1);

  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The braces matter: with parentheses this line would declare a function that takes a ScopedFile
  // named fd.
  File file{ScopedFile(fd)};
  EXPECT_TRUE(FileIsValid(file));
  EXPECT_EQ(file.error_details(), FILE_OK);
  File moved = std::move(file);
  EXPECT_FALSE(FileIsValid(file));
  EXPECT_TRUE(FileIsValid(moved));

  EXPECT_EQ(moved.TakeDescriptor(), fd);
  EXPECT_FALSE(FileIsValid(moved));
  // The number is still open after TakeDescriptor, so ownership has passed to the test, which has
  // to close it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);

  EXPECT_EQ(File(FILE_ERROR_NOT_FOUND).error_details(), FILE_ERROR_NOT_FOUND);
}

TEST_F(FileTest, MoveAssignmentClosesTheTargetAndCopiesTheState) {
  File target(Path("a"), File::FLAG_CREATE | File::FLAG_WRITE);
  ASSERT_TRUE(FileIsValid(target));
  const int old_fd = target.Descriptor();
  File source(Path("b"),
              File::FLAG_CREATE | File::FLAG_READ | File::FLAG_ASYNC);
  const int source_fd = source.Descriptor();
  target = std::move(source);
  EXPECT_EQ(target.Descriptor(), source_fd);
  EXPECT_TRUE(target.created());
  EXPECT_TRUE(target.async());
  EXPECT_FALSE(FileIsValid(source));
  // F_GETFD fails on a closed number, which shows that the assignment closed the old descriptor.
  // Nothing may be opened between the assignment and this check, because the kernel could hand out
  // the same number again.
  if (old_fd != source_fd) {
    EXPECT_EQ(fcntl(old_fd, F_GETFD), -1);
  }
}

TEST_F(FileTest, OpenAndCreateFlags) {
  const FilePath path = Path("f");
  {
    File missing(path, File::FLAG_OPEN | File::FLAG_READ);
    EXPECT_FALSE(FileIsValid(missing));
    EXPECT_EQ(missing.error_details(), FILE_ERROR_NOT_FOUND);
  }
  {
    // With a umask of 077 even a requested mode of 0666 would come out as 0600, so the mask is
    // cleared to see the mode File asks for. It belongs to the whole process and is put back right
    // after the open.
    const mode_t old_umask = umask(0);
    File created(path, File::FLAG_OPEN_OR_CREATE | File::FLAG_WRITE);
    umask(old_umask);
    ASSERT_TRUE(FileIsValid(created));
    EXPECT_TRUE(created.created());
    EXPECT_EQ(PermissionBits(path), 0600u);
    EXPECT_TRUE(created.WriteAtCurrentPosExactly(Bytes("hello")));
  }
  {
    // The file now exists, so the same disposition opens it, and only created() tells the two
    // outcomes apart.
    File existing(path, File::FLAG_OPEN_OR_CREATE | File::FLAG_READ);
    ASSERT_TRUE(FileIsValid(existing));
    EXPECT_FALSE(existing.created());
  }
  {
    File exclusive(path, File::FLAG_CREATE | File::FLAG_WRITE);
    EXPECT_EQ(exclusive.error_details(), FILE_ERROR_EXISTS);
  }
  {
    File truncated(path, File::FLAG_CREATE_OR_TRUNCATE | File::FLAG_WRITE);
    ASSERT_TRUE(FileIsValid(truncated));
    // Truncating an existing file counts as creating it; the length of 0 shows that "hello" is
    // gone.
    EXPECT_TRUE(truncated.created());
    EXPECT_EQ(truncated.GetLength(), 0);
  }
  {
    File directory(temp_.GetPath(), File::FLAG_OPEN | File::FLAG_WRITE);
    EXPECT_EQ(directory.error_details(), FILE_ERROR_ACCESS_DENIED);  // EISDIR
  }
}

TEST_F(FileTest, ParentReferencesAreRefusedWithoutTouchingTheFileSystem) {
  // With "a" present the kernel would resolve "a/../b" to "b" and create it, so a failure can only
  // come from the refusal of "..".
  ASSERT_EQ(mkdir(Path("a").value().c_str(), 0700), 0);
  const FilePath sneaky = Path("a/../b");
  // Cleared so that the EACCES found below must have been set by the constructor.
  errno = 0;
  File file(sneaky, File::FLAG_CREATE | File::FLAG_WRITE);
  EXPECT_FALSE(FileIsValid(file));
  EXPECT_EQ(file.error_details(), FILE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(PathExists(Path("b")));
}

// An unlinked file lives on while a descriptor refers to it, so reads and writes work after the
// name is gone.
TEST_F(FileTest, DeleteOnCloseUnlinksAtOnce) {
  const FilePath path = Path("gone");
  File file(path, File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE |
                      File::FLAG_DELETE_ON_CLOSE);
  ASSERT_TRUE(FileIsValid(file));
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(file.WriteExactly(0, Bytes("still here")));
  std::vector<uint8_t> back(10);
  EXPECT_TRUE(file.ReadExactly(0, back));
}

TEST_F(FileTest, ReadsAndWrites) {
  File file(Path("rw"), File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE);
  ASSERT_TRUE(FileIsValid(file));
  EXPECT_EQ(file.Write(0, "0123456789", 10), 10);
  EXPECT_EQ(file.Write(20, "xy", 2), 2);  // Leaves a hole of zeros.
  EXPECT_EQ(file.GetLength(), 22);

  char buffer[16] = {};
  EXPECT_EQ(file.Read(6, buffer, 10), 10);
  // The explicit length is needed because the zeros would otherwise end the literal after "6789".
  // Bytes 6 to 15 are four digits and six zeros from the hole.
  EXPECT_EQ(std::string(buffer, 10), std::string("6789\0\0\0\0\0\0", 10));
  EXPECT_EQ(file.Read(18, buffer, 10), 4);  // The 4-byte remainder.
  EXPECT_EQ(file.Read(22, buffer, 10), 0);  // End of file.
  EXPECT_EQ(file.Read(0, buffer, -1), -1);
  // Offset plus size would pass INT64_MAX, so the read is refused.
  EXPECT_EQ(file.Read(std::numeric_limits<int64_t>::max(), buffer, 2), -1);

  EXPECT_EQ(file.Seek(File::FROM_BEGIN, 2), 2);
  EXPECT_EQ(file.ReadAtCurrentPos(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  // Moving by 0 reports the cursor: 2 from the seek plus 3 bytes read.
  EXPECT_EQ(file.Seek(File::FROM_CURRENT, 0), 5);
  EXPECT_EQ(file.Seek(File::FROM_END, -2), 20);

  std::vector<uint8_t> span_buffer(2);
  // The cursor stands at 20, so the first read takes "xy" and the second meets the end. That is a
  // count of 0, not an error, but the exact variant reports it as false.
  EXPECT_EQ(file.ReadAtCurrentPosChecked(span_buffer), 2u);
  EXPECT_EQ(file.ReadAtCurrentPosChecked(span_buffer), 0u);
  EXPECT_FALSE(file.ReadAtCurrentPosExactly(span_buffer));
  EXPECT_EQ(file.ReadChecked(21, span_buffer), 1u);
  EXPECT_EQ(file.WriteChecked(22, Bytes("z")), 1u);
  EXPECT_EQ(file.WriteAtCurrentPosNoBestEffort(Bytes("!")), 1u);
  EXPECT_EQ(file.Seek(File::FROM_BEGIN, 0), 0);
  EXPECT_EQ(file.ReadAtCurrentPosNoBestEffort(span_buffer), 2u);

  EXPECT_TRUE(file.SetLength(4));
  EXPECT_EQ(file.GetLength(), 4);
  EXPECT_TRUE(file.Flush());
  file.Close();
  EXPECT_FALSE(FileIsValid(file));
  EXPECT_EQ(file.GetLength(), -1);
  // nullopt marks a failure, where 0 would mean end of file.
  EXPECT_EQ(file.ReadAtCurrentPosChecked(span_buffer), std::nullopt);
  EXPECT_EQ(file.ReadAtCurrentPosNoBestEffort(span_buffer), std::nullopt);
}

TEST_F(FileTest, WriteOnAnAppendingFileIgnoresTheOffset) {
  const FilePath path = Path("log");
  ASSERT_TRUE(WriteFile(path, "abc"));
  // FLAG_APPEND is enough as the access flag; FLAG_WRITE is not needed.
  File file(path, File::FLAG_OPEN | File::FLAG_APPEND);
  ASSERT_TRUE(FileIsValid(file));
  EXPECT_EQ(file.Write(0, "de", 2), 2);
  file.Close();
  EXPECT_EQ(Contents(path), "abcde");
}

TEST_F(FileTest, InfoAndTimes) {
  const FilePath path = Path("t");
  File file(path, File::FLAG_CREATE | File::FLAG_WRITE);
  ASSERT_TRUE(file.WriteAtCurrentPosExactly(Bytes("12345")));
  const WallTime access = WallTime::UnixEpoch() + TimeDelta::FromSeconds(1000);
  // 2000 seconds and 123 microseconds: the odd part would be lost if times were cut to whole
  // seconds.
  const WallTime modified =
      WallTime::UnixEpoch() + TimeDelta::FromMicroseconds(2000000123);
  // Set after the write, which would itself change the modification time.
  EXPECT_TRUE(file.SetTimes(access, modified));

  FileStatus status;
  ASSERT_TRUE(file.GetInfo(&status));
  EXPECT_EQ(status.size, 5);
  EXPECT_FALSE(status.directory);
  EXPECT_EQ(status.last_accessed, access);
  EXPECT_EQ(status.last_modified, modified);

  File closed;
  FileStatus untouched;
  // A marker value, to show that a failed GetInfo leaves the output alone.
  untouched.size = 77;
  EXPECT_FALSE(closed.GetInfo(&untouched));
  EXPECT_EQ(untouched.size, 77);
}

TEST(FileErrorTest, NamesAndErrnoMapping) {
  EXPECT_EQ(File::ErrorToString(FILE_OK), "FILE_OK");
  EXPECT_EQ(File::ErrorToString(FILE_ERROR_NOT_A_DIRECTORY),
            "FILE_ERROR_NOT_A_DIRECTORY");
  EXPECT_EQ(File::ErrorToString(FILE_ERROR_IO), "FILE_ERROR_IO");
  // EXPECT_DEATH runs the statement in a child process, so the test itself goes on. The empty
  // pattern accepts whatever the child prints.
  EXPECT_DEATH(File::ErrorToString(static_cast<FileError>(-17)), "");

  // Several errno values share one FileError. EXDEV has no counterpart and falls back to
  // FILE_ERROR_FAILED, and so does 0, so a failure with errno unset is not reported as FILE_OK.
  struct Case {
    int error_number;
    FileError expected;
  } cases[] = {
      {EPERM, FILE_ERROR_ACCESS_DENIED},
      {EACCES, FILE_ERROR_ACCESS_DENIED},
      {EISDIR, FILE_ERROR_ACCESS_DENIED},
      {EROFS, FILE_ERROR_ACCESS_DENIED},
      {ENOENT, FILE_ERROR_NOT_FOUND},
      {EIO, FILE_ERROR_IO},
      {ENOMEM, FILE_ERROR_NO_MEMORY},
      {EBUSY, FILE_ERROR_IN_USE},
      {ETXTBSY, FILE_ERROR_IN_USE},
      {EEXIST, FILE_ERROR_EXISTS},
      {ENOTDIR, FILE_ERROR_NOT_A_DIRECTORY},
      {ENFILE, FILE_ERROR_TOO_MANY_OPENED},
      {EMFILE, FILE_ERROR_TOO_MANY_OPENED},
      {ENOSPC, FILE_ERROR_NO_SPACE},
      {EXDEV, FILE_ERROR_FAILED},
      {0, FILE_ERROR_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(File::OSErrorToFileError(c.error_number), c.expected)
        << c.error_number;
  }
  // GetLastFileError reads errno, so no other call may come between these two lines.
  errno = ENOTDIR;
  EXPECT_EQ(File::GetLastFileError(), FILE_ERROR_NOT_A_DIRECTORY);
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
}

// The first open lacks a disposition such as FLAG_OPEN, the second lacks an access flag.
TEST(FileDeathTest, FlagsWithoutOpenOrAccessStop) {
  EXPECT_DEATH(File(FilePath("/dev/null"), File::FLAG_READ), "");
  EXPECT_DEATH(File(FilePath("/dev/null"), File::FLAG_OPEN), "");
  // An attributes-only open is allowed.
  File attributes(FilePath("/dev/null"),
                  File::FLAG_OPEN | File::FLAG_WRITE_ATTRIBUTES);
  EXPECT_TRUE(FileIsValid(attributes));
}

TEST(FileDeathTest, OversizedSpansStop) {
  File file(FilePath("/dev/null"), File::FLAG_OPEN | File::FLAG_READ);
  // Never dereferenced: the length check comes first.
  std::span<uint8_t> huge(reinterpret_cast<uint8_t*>(16), size_t{1} << 31);
  EXPECT_DEATH((void)file.ReadAtCurrentPosChecked(huge), "");
}

}  // namespace
}  // namespace base

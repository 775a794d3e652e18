/*
 * Runs ReplaceFile, CopyFileContents and DoCopyDirectory on real files inside a temporary
 * directory that the fixture makes for each test. The fixture also fixes the umask, and its
 * helpers build small trees from names relative to that directory, so a parent has to be made
 * before its children. Most checks read the outcome back from the file system instead of relying
 * on the returned bool alone. Helpers report trouble with EXPECT, which records a failure but lets
 * the test go on.
 */
#include "base/files/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::string Contents(const FilePath& path) {
  std::string contents;
  EXPECT_TRUE(ReadFileToString(path, &contents)) << path;
  return contents;
}

// Uses lstat, so a link shows its own mode and not its target's. The result still holds the file
// type bits, so callers mask it: 0777 for plain permissions, 07777 to see setuid, setgid and
// sticky as well.
mode_t ModeOf(const FilePath& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.value().c_str(), &info), 0) << path;
  return info.st_mode;
}

class FileCopyTest : public ::testing::Test {
 protected:
  // A known umask, so that the modes of copies can be checked.
  void SetUp() override {
    // The umask belongs to the whole process. It is saved before the assertion below because
    // TearDown runs, and restores it, even when SetUp fails there.
    old_umask_ = umask(022);
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    root_ = temp_.GetPath();
  }
  void TearDown() override { umask(old_umask_); }
  FilePath MakeDir(std::string_view name, mode_t mode = 0700) {
    const FilePath path = root_.Append(name);
    EXPECT_EQ(mkdir(path.value().c_str(), mode), 0) << name;
    // On Linux mkdir also ignores the setgid bit, so a mode such as 02751 is complete only after
    // this chmod.
    EXPECT_EQ(chmod(path.value().c_str(), mode), 0);  // Past the umask.
    return path;
  }
  FilePath MakeFile(std::string_view name, std::string_view contents) {
    const FilePath path = root_.Append(name);
    EXPECT_TRUE(WriteFile(path, contents)) << name;
    return path;
  }

  mode_t old_umask_ = 0;
  ScopedTempDir temp_;
  FilePath root_;
};

TEST_F(FileCopyTest, ReplaceFile) {
  const FilePath from = MakeFile("from", "new");
  const FilePath to = MakeFile("to", "old");
  FileError error = FILE_OK;
  EXPECT_TRUE(ReplaceFile(from, to, &error));
  EXPECT_EQ(Contents(to), "new");
  EXPECT_FALSE(PathExists(from));

  // Renaming a missing source fails with ENOENT, and `to` has to survive that, since it is the
  // source of the last rename in this test.
  EXPECT_FALSE(ReplaceFile(root_.Append("missing"), to, &error));
  EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
  EXPECT_FALSE(ReplaceFile(root_.Append("missing"), to, nullptr));

  // A file cannot replace a directory.
  const FilePath dir = MakeDir("dir");
  MakeFile("dir/inside", "");
  EXPECT_FALSE(ReplaceFile(to, dir, &error));
  EXPECT_EQ(error, FILE_ERROR_ACCESS_DENIED);  // EISDIR
}

TEST_F(FileCopyTest, ReplaceFileAcrossFileSystemsFails) {
  struct stat tmp_info;
  struct stat shm_info;
  // The order matters: st_dev is compared only after both stat calls have filled their structures.
  // Equal device numbers would make this an ordinary rename that succeeds.
  if (stat("/dev/shm", &shm_info) != 0 ||
      stat(root_.value().c_str(), &tmp_info) != 0 ||
      shm_info.st_dev == tmp_info.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system";
  }
  const FilePath from = MakeFile("from", "x");
  // The process id keeps test processes running at the same time from sharing a target. A failed
  // rename creates nothing there, so there is nothing to clean up.
  const FilePath to(std::string("/dev/shm/replace_file_test_") +
                    std::to_string(getpid()));
  FileError error = FILE_OK;
  EXPECT_FALSE(ReplaceFile(from, to, &error));
  EXPECT_EQ(error, FILE_ERROR_FAILED);  // EXDEV
  EXPECT_TRUE(PathExists(from));
}

TEST_F(FileCopyTest, CopyFileContentsFromTheCurrentPositions) {
  std::string big;
  // A period of 251 does not divide the usual power-of-two block sizes, so a lost or repeated
  // block shows up as a shifted pattern: 4096 % 251 is 80, not 0.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i % 251);
  const FilePath source_path = MakeFile("source", big);
  File source(source_path, File::FLAG_OPEN | File::FLAG_READ);
  ASSERT_EQ(source.Seek(File::FROM_BEGIN, 10), 10);
  File destination(root_.Append("destination"),
                   File::FLAG_CREATE | File::FLAG_WRITE);
  // Moves the destination's position to 4, so the copy has to land after "head". With the source
  // at 10, the result is 4 + 99990 = 99994 bytes.
  ASSERT_EQ(destination.WriteAtCurrentPos("head", 4), 4);
  EXPECT_TRUE(CopyFileContents(source, destination));
  destination.Close();
  EXPECT_EQ(Contents(root_.Append("destination")), "head" + big.substr(10));
}

TEST_F(FileCopyTest, CopyFileContentsOfAProcFile) {
  // /proc files report size 0: the read-and-write path copies them whole.
  File source(FilePath("/proc/self/maps"), File::FLAG_OPEN | File::FLAG_READ);
  ASSERT_TRUE(FileIsValid(source));
  const FilePath copy = root_.Append("maps");
  File destination(copy, File::FLAG_CREATE | File::FLAG_WRITE);
  EXPECT_TRUE(CopyFileContents(source, destination));
  destination.Close();
  const std::string contents = Contents(copy);
  // The mappings may change from one read to the next, so the copy is judged by its shape and not
  // against a second read. The [stack] entry sits near the end of the list and the last line ends
  // in a newline, so a truncated copy would be noticed.
  EXPECT_GT(contents.size(), 100u);
  EXPECT_NE(contents.find("[stack]"), std::string::npos);
  EXPECT_EQ(contents.back(), '\n');

  // Neither side is open here: this File was never given a path, and `destination` was closed
  // above.
  File unreadable;
  EXPECT_FALSE(CopyFileContents(unreadable, destination));
}

TEST_F(FileCopyTest, CopyASingleFile) {
  const FilePath from = MakeFile("f", "data");
  // Differs from the 0600 expected of the copy, so a mode carried over from the source would be
  // caught.
  ASSERT_EQ(chmod(from.value().c_str(), 0755), 0);
  const FilePath to = root_.Append("g");
  EXPECT_TRUE(DoCopyDirectory(from, to, false, false));
  EXPECT_EQ(Contents(to), "data");
  EXPECT_EQ(ModeOf(to) & 0777, 0600u);
  // Overwrites unless exclusive.
  ASSERT_TRUE(WriteFile(from, "newer"));
  EXPECT_TRUE(DoCopyDirectory(from, to, false, false));
  EXPECT_EQ(Contents(to), "newer");
  // Same source and target as the successful call before it; only the exclusive flag turns the
  // existing target into a failure.
  EXPECT_FALSE(DoCopyDirectory(from, to, false, true));
}

TEST_F(FileCopyTest, RecursiveCopyIntoAnExistingDirectoryMakesAChild) {
  // Traced through the copy: group and other bits 051 stay, the owner already has 7, and setgid
  // (02000) goes, which gives 0751.
  MakeDir("b", 02751);
  MakeFile("b/one", "1");
  MakeDir("b/sub");
  MakeFile("b/sub/two", "2");
  ASSERT_TRUE(CreateSymbolicLink(FilePath("one"), root_.Append("b/link")));
  // Opening a FIFO for reading normally blocks until a writer appears, so a copy that opened this
  // entry instead of skipping it could hang the test.
  ASSERT_EQ(mkfifo(root_.Append("b/fifo").value().c_str(), 0600), 0);
  const FilePath x = MakeDir("x");

  // `x` exists, so the tree arrives as x/b and not directly in x.
  EXPECT_TRUE(DoCopyDirectory(root_.Append("b"), x, true, false));
  EXPECT_EQ(Contents(x.Append("b/one")), "1");
  EXPECT_EQ(Contents(x.Append("b/sub/two")), "2");
  // Links and special files are skipped.
  EXPECT_FALSE(PathExists(x.Append("b/link")));
  struct stat ignored;
  // lstat looks at the entry itself, so even a dangling link left in the copy would be found.
  EXPECT_NE(lstat(x.Append("b/link").value().c_str(), &ignored), 0);
  EXPECT_NE(lstat(x.Append("b/fifo").value().c_str(), &ignored), 0);
  // Group and other bits kept, owner rwx forced (setgid dropped).
  EXPECT_EQ(ModeOf(x.Append("b")) & 07777, 0751u);

  // Into a new name: the tree becomes that name.
  EXPECT_TRUE(
      DoCopyDirectory(root_.Append("b"), root_.Append("c"), true, false));
  // `c` did not exist before the call, so there is no extra level: the file is c/sub/two, not
  // c/b/sub/two.
  EXPECT_EQ(Contents(root_.Append("c/sub/two")), "2");

  // Exclusive: existing targets fail the copy.
  EXPECT_FALSE(DoCopyDirectory(root_.Append("b"), x, true, true));
}

TEST_F(FileCopyTest, NonRecursiveCopyTakesOnlyTopLevelFiles) {
  MakeDir("b");
  MakeFile("b/one", "1");
  MakeDir("b/sub");
  MakeFile("b/sub/two", "2");
  const FilePath to = root_.Append("to");
  // `to` does not exist yet, so the copy has to create it. Leaving out the subdirectory still
  // counts as success.
  EXPECT_TRUE(DoCopyDirectory(root_.Append("b"), to, false, false));
  EXPECT_EQ(Contents(to.Append("one")), "1");
  EXPECT_FALSE(PathExists(to.Append("sub")));
}

TEST_F(FileCopyTest, RefusesToCopyIntoItself) {
  const FilePath b = MakeDir("b");
  MakeDir("b/c");
  // `c` exists, so the copy would be made at b/c/b, inside the tree being read, where it could
  // keep meeting its own output.
  EXPECT_FALSE(DoCopyDirectory(b, b.Append("c"), true, false));
  EXPECT_FALSE(DoCopyDirectory(b, b, true, false));
  EXPECT_FALSE(
      DoCopyDirectory(root_.Append("missing"), root_.Append("x"), true, false));
  // Only the last component of the target may be new; missing parents are not created.
  EXPECT_FALSE(DoCopyDirectory(b, root_.Append("no/such/parent"), true, false));
  // Linux limits a path to 4096 bytes including the terminating null, so 4096 characters are one
  // too many.
  EXPECT_FALSE(
      DoCopyDirectory(FilePath(std::string(4096, 'a')), b, true, false));
}

// A link planted where a copied file or directory goes must not send the
// copy somewhere else.
TEST_F(FileCopyTest, PlantedLinksAtTheTargetAreNotFollowed) {
  // A directory of its own, outside root_, so that the copies below could reach it only through a
  // planted link.
  ScopedTempDir outside;
  ASSERT_TRUE(outside.CreateUniqueTempDir());
  const FilePath victim = outside.GetPath().Append("victim");
  ASSERT_TRUE(WriteFile(victim, "untouched"));

  MakeDir("src");
  // Has the same name as the outside file, so the copy's target path is exactly where the link is
  // planted.
  MakeFile("src/victim", "evil");
  MakeDir("src/sub");
  MakeFile("src/sub/payload", "evil");

  // A file target that is a link to an outside file.
  const FilePath to_file = MakeDir("to_file");
  ASSERT_TRUE(CreateSymbolicLink(victim, to_file.Append("victim")));
  // Without recursion the files go straight into to_file, so src/victim meets the link at
  // to_file/victim.
  EXPECT_FALSE(DoCopyDirectory(root_.Append("src"), to_file, false, false));
  EXPECT_EQ(Contents(victim), "untouched");

  // A directory target that is a link to an outside directory.
  const FilePath to_dir = root_.Append("to_dir");
  MakeDir("to_dir");
  // A recursive copy into the existing to_dir goes to to_dir/src. Making that level beforehand
  // allows a link to stand where the copied `sub` belongs.
  MakeDir("to_dir/src");
  ASSERT_TRUE(CreateSymbolicLink(outside.GetPath(), to_dir.Append("src/sub")));
  EXPECT_FALSE(DoCopyDirectory(root_.Append("src"), to_dir, true, false));
  EXPECT_FALSE(PathExists(outside.GetPath().Append("payload")));
  EXPECT_EQ(Contents(victim), "untouched");

  // `to` itself may be a link the caller chose.
  const FilePath real = MakeDir("real");
  const FilePath alias = root_.Append("alias");
  ASSERT_TRUE(CreateSymbolicLink(real, alias));
  // The link is now the target argument itself and not an entry below it, so it is followed and
  // the file arrives in `real`.
  EXPECT_TRUE(DoCopyDirectory(root_.Append("src"), alias, false, false));
  EXPECT_EQ(Contents(real.Append("victim")), "evil");
}

}  // namespace
}  // namespace base

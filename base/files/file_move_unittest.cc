#include "base/files/file_move.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base_paths.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/path_service.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::string Contents(const FilePath& path) {
  std::string contents;
  if (!ReadFileToString(path, &contents)) return "<missing>";
  return contents;
}

class FileMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    root_ = temp_.GetPath();
  }
  FilePath File(std::string_view name, std::string_view contents) {
    const FilePath path = root_.Append(name);
    EXPECT_TRUE(WriteFile(path, contents)) << path;
    return path;
  }
  FilePath Dir(std::string_view name) {
    const FilePath path = root_.Append(name);
    EXPECT_EQ(mkdir(path.value().c_str(), 0700), 0) << path;
    return path;
  }

  ScopedTempDir temp_;
  FilePath root_;
};

TEST_F(FileMoveTest, ParentReferencesAreRefused) {
  Dir("d");
  const FilePath source = File("d/f", "x");
  const FilePath sneaky = root_.Append("d/../g");
  EXPECT_FALSE(MovePath(source, sneaky));
  EXPECT_FALSE(MovePath(sneaky, root_.Append("h")));
  EXPECT_EQ(Contents(source), "x");
  EXPECT_FALSE(PathExists(root_.Append("g")));

  // Names that merely contain two dots are ordinary names.
  Dir("...");
  EXPECT_TRUE(MovePath(source, root_.Append(".../a..b")));
  EXPECT_EQ(Contents(root_.Append(".../a..b")), "x");
  EXPECT_FALSE(PathExists(source));
}

TEST_F(FileMoveTest, KindsMustAgreeWhenTheTargetExists) {
  const FilePath dir = Dir("dir");
  const FilePath inner = File("dir/inner", "i");
  const FilePath file = File("file", "f");
  EXPECT_FALSE(MovePath(dir, file));
  EXPECT_FALSE(MovePath(file, dir));
  EXPECT_EQ(Contents(file), "f");
  EXPECT_EQ(Contents(inner), "i");
  EXPECT_FALSE(PathExists(dir.Append("file")));
}

TEST_F(FileMoveTest, FileReplacesFile) {
  const FilePath from = File("from", "new");
  const FilePath to = File("to", "old");
  EXPECT_TRUE(MovePath(from, to));
  EXPECT_EQ(Contents(to), "new");
  EXPECT_FALSE(PathExists(from));
}

TEST_F(FileMoveTest, MissingSourceFails) {
  EXPECT_FALSE(MovePath(root_.Append("none"), root_.Append("nowhere")));
  EXPECT_FALSE(PathExists(root_.Append("nowhere")));
}

// A scratch directory inside the build tree (next to the test binary) and
// one on the shared-memory tmpfs: two file systems, between which rename
// fails, so moves fall back to copy and delete.
class FileMoveAcrossFileSystemsTest : public FileMoveTest {
 protected:
  void SetUp() override {
    FileMoveTest::SetUp();
    FilePath exe_dir;
    ASSERT_TRUE(PathServiceGet(PATH_EXE_DIR, &exe_dir));
    std::string build_template =
        exe_dir.Append("file_move_test.XXXXXX").value();
    ASSERT_NE(mkdtemp(build_template.data()), nullptr) << build_template;
    ASSERT_TRUE(build_.Set(FilePath(build_template)));
    char shm_template[] = "/dev/shm/file_move_test.XXXXXX";
    ASSERT_NE(mkdtemp(shm_template), nullptr);
    ASSERT_TRUE(shm_.Set(FilePath(shm_template)));
    struct stat build_info, shm_info;
    ASSERT_EQ(stat(build_template.c_str(), &build_info), 0);
    ASSERT_EQ(stat(shm_template, &shm_info), 0);
    if (build_info.st_dev == shm_info.st_dev)
      GTEST_SKIP() << "the build tree is on the shared-memory file system";
  }
  void TearDown() override {
    // A test that made a file undeletable makes it deletable again.
    for (const FilePath& path : undeletable_) SetImmutable(path, false);
  }

  static bool SetImmutable(const FilePath& path, bool immutable) {
    const int fd = open(path.value().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags =
          immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }

  // Makes `path` impossible to delete for whoever runs the test: without
  // write permission on its directory, or (for root, whom permissions do
  // not stop) with the file system's immutable flag.
  bool MakeUndeletable(const FilePath& path) {
    if (geteuid() != 0) return chmod(path.DirName().value().c_str(), 0500) == 0;
    if (!SetImmutable(path, true)) return false;
    undeletable_.push_back(path);
    return true;
  }

  ScopedTempDir build_;
  ScopedTempDir shm_;
  std::vector<FilePath> undeletable_;
};

TEST_F(FileMoveAcrossFileSystemsTest, TreeMovesFromTheBuildTreeToShmAndBack) {
  const FilePath tree = build_.GetPath().Append("tree");
  ASSERT_TRUE(CreateDirectory(tree.Append("sub")));
  ASSERT_TRUE(WriteFile(tree.Append("a"), "A"));
  ASSERT_TRUE(WriteFile(tree.Append("sub/b"), "B"));
  const FilePath in_shm = shm_.GetPath().Append("moved");
  EXPECT_TRUE(MovePath(tree, in_shm));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_EQ(Contents(in_shm.Append("a")), "A");
  EXPECT_EQ(Contents(in_shm.Append("sub/b")), "B");

  const FilePath back = build_.GetPath().Append("back");
  EXPECT_TRUE(MovePath(in_shm, back));
  EXPECT_FALSE(PathExists(in_shm));
  EXPECT_EQ(Contents(back.Append("sub/b")), "B");

  // A single file the same way.
  const FilePath file = shm_.GetPath().Append("file");
  ASSERT_TRUE(WriteFile(file, "F"));
  EXPECT_TRUE(MovePath(file, build_.GetPath().Append("file")));
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(Contents(build_.GetPath().Append("file")), "F");
}

// A copy whose source cannot be deleted afterwards
// is not a move (the caller would believe the source cleared).
TEST_F(FileMoveAcrossFileSystemsTest, SourceThatCannotBeDeletedIsAFailure) {
  const FilePath tree = build_.GetPath().Append("tree");
  ASSERT_TRUE(CreateDirectory(tree.Append("sub")));
  ASSERT_TRUE(WriteFile(tree.Append("a"), "A"));
  const FilePath stuck = tree.Append("sub/stuck");
  ASSERT_TRUE(WriteFile(stuck, "S"));
  if (!MakeUndeletable(stuck))
    GTEST_SKIP() << "cannot make a file undeletable here";
  const FilePath target = shm_.GetPath().Append("moved");
  EXPECT_FALSE(MoveUnsafe(tree, target));
  // The copy is complete; the source still holds what could not go.
  EXPECT_EQ(Contents(target.Append("sub/stuck")), "S");
  EXPECT_EQ(Contents(target.Append("a")), "A");
  EXPECT_EQ(Contents(stuck), "S");
  if (geteuid() != 0) chmod(stuck.DirName().value().c_str(), 0700);
}

// The temporary directory and the shared-memory file system are different
// file systems, so the rename fails and the tree is copied, then deleted.
TEST_F(FileMoveTest, TreeMovesAcrossFileSystemsByCopy) {
  char shm_template[] = "/dev/shm/file_move_test.XXXXXX";
  ASSERT_NE(mkdtemp(shm_template), nullptr);
  ScopedTempDir shm;
  ASSERT_TRUE(shm.Set(FilePath(shm_template)));
  struct stat temp_info, shm_info;
  ASSERT_EQ(stat(root_.value().c_str(), &temp_info), 0);
  ASSERT_EQ(stat(shm_template, &shm_info), 0);
  if (temp_info.st_dev == shm_info.st_dev)
    GTEST_SKIP() << "the temporary directory is on the shared-memory file system";

  const FilePath tree = Dir("tree");
  Dir("tree/sub");
  File("tree/a", "A");
  File("tree/sub/b", "B");
  const FilePath target = shm.GetPath().Append("moved");
  EXPECT_TRUE(MovePath(tree, target));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_EQ(Contents(target.Append("a")), "A");
  EXPECT_EQ(Contents(target.Append("sub/b")), "B");

}

}  // namespace
}  // namespace base

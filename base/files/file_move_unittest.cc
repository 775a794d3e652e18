#include "base/files/file_move.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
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

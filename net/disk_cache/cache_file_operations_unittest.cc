/*
 * Exercises the default file operations on a real temporary directory and pins down how results,
 * errors and missing files are reported. The fixture gives every test a directory and an
 * operations object of its own, so tests share no files. The long test follows one file through
 * creation, reading, moving and deletion, so its later steps depend on the earlier ones. The
 * enumeration test checks which directory entries are listed and how the end of the list differs
 * from an error.
 */
#include "net/disk_cache/cache_file_operations.h"

#include <set>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "gtest/gtest.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

class CacheFileOperationsTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its directory.
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ops_ = MakeDefaultCacheFileOperationsFactory()->Create(nullptr);
  }

  // Members are destroyed in reverse order: `ops_` goes first, then the directory, and the task
  // environment outlives both.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  std::unique_ptr<CacheFileOperations> ops_;
};

TEST_F(CacheFileOperationsTest, EmptyPaths) {
  EXPECT_FALSE(ops_->CreateDirectory(base::FilePath()));
  EXPECT_FALSE(ops_->PathExists(base::FilePath()));
  // Get receives the opposite of the expected answer as its first argument, so the check cannot
  // pass on that value alone.
  test::ResultWaiter<bool> waiter;
  ops_->CleanupDirectory(base::FilePath(), waiter.callback());
  // Later, with false.
  EXPECT_FALSE(waiter.Get(true, [](bool) { return true; }));
}

TEST_F(CacheFileOperationsTest, FilesAndDirectories) {
  const base::FilePath dir = temp_.GetPath().Append("a/b");
  EXPECT_TRUE(ops_->CreateDirectory(dir));
  EXPECT_TRUE(ops_->DirectoryExists(dir));
  const base::FilePath file = dir.Append("f");
  std::unique_ptr<CacheFile> created = ops_->OpenFile(
      file, base::File::FLAG_CREATE | base::File::FLAG_WRITE |
                base::File::FLAG_READ);
  ASSERT_TRUE(created->IsValid());
  EXPECT_EQ(3, created->Write(0, "abc", 3));
  EXPECT_EQ(3, created->GetLength());
  // A count, 0 at the end of the file, or none for an error.
  {
    // The buffer is larger than the 3-byte file: a read at 0 comes back short with 3, and offset 3
    // is exactly the end.
    char back[8];
    EXPECT_EQ(std::optional<int>(3), created->Read(0, back, 8));
    EXPECT_EQ(std::optional<int>(0), created->Read(3, back, 8));
    std::unique_ptr<CacheFile> read_only =
        ops_->OpenFile(file, base::File::FLAG_OPEN | base::File::FLAG_READ);
    EXPECT_EQ(std::nullopt, read_only->Write(0, "x", 1));
    std::unique_ptr<CacheFile> write_only =
        ops_->OpenFile(file, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    EXPECT_EQ(std::nullopt, write_only->Read(0, back, 1));
  }
  std::optional<base::FileStatus> open_info = created->GetInfo();
  ASSERT_TRUE(open_info);
  EXPECT_EQ(3, open_info->size);
  EXPECT_FALSE(open_info->directory);
  EXPECT_FALSE(open_info->last_modified.IsNull());
  std::unique_ptr<CacheFile> missing = ops_->OpenFile(
      dir.Append("missing"), base::File::FLAG_OPEN | base::File::FLAG_READ);
  EXPECT_FALSE(missing->IsValid());
  EXPECT_EQ(base::FILE_ERROR_NOT_FOUND, missing->ErrorDetails());
  EXPECT_FALSE(missing->GetInfo()) << "no file, no information";
  EXPECT_EQ(base::FILE_ERROR_EXISTS,
            ops_->OpenFile(file, base::File::FLAG_CREATE | base::File::FLAG_WRITE)
                ->ErrorDetails())
      << "create-new of an existing file";
  // Exactly the bytes asked for, or false.
  {
    // With 30 bytes, 24 from offset 0 fit, but from offset 10 only 20 remain, so the second call
    // must fail instead of reading short.
    const base::FilePath thirty = dir.Append("thirty");
    ASSERT_TRUE(base::WriteFile(thirty, std::string(30, 't')));
    std::unique_ptr<CacheFile> whole =
        ops_->OpenFile(thirty, base::File::FLAG_OPEN | base::File::FLAG_READ);
    char bytes[24];
    EXPECT_TRUE(whole->ReadAll(0, bytes, 24));
    EXPECT_FALSE(whole->ReadAll(10, bytes, 24));
  }
  std::optional<base::FileStatus> info = ops_->GetFileInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(3, info->size);
  EXPECT_FALSE(ops_->GetFileInfo(dir.Append("missing")));

  const base::FilePath moved = dir.Append("g");
  EXPECT_TRUE(ops_->ReplaceFile(file, moved, nullptr));
  // The first move took `file` away, so repeating it has no source. Starting from FILE_OK shows
  // that the failing call really writes the error.
  base::FileError error = base::FILE_OK;
  EXPECT_FALSE(ops_->ReplaceFile(file, moved, &error));
  EXPECT_NE(base::FILE_OK, error);

  // A mode value of 2 must be refused and must leave the file in place, which the next line
  // checks.
  EXPECT_FALSE(ops_->DeleteFile(moved, static_cast<CacheFileOperations::DeleteMode>(2)));
  EXPECT_TRUE(ops_->PathExists(moved));
  EXPECT_TRUE(ops_->DeleteFile(moved, CacheFileOperations::DeleteMode::kEnsureImmediateAvailability));
  EXPECT_FALSE(ops_->PathExists(moved));
  EXPECT_TRUE(ops_->DeleteFile(moved, CacheFileOperations::DeleteMode::kDefault))
      << "a missing file counts as deleted";
  EXPECT_FALSE(ops_->IsEncrypted());
  EXPECT_TRUE(ops_->Unbind()->Bind(nullptr)->DirectoryExists(dir));
}

TEST_F(CacheFileOperationsTest, EnumeratorListsOnlyRegularFiles) {
  const base::FilePath dir = temp_.GetPath();
  ASSERT_TRUE(base::WriteFile(dir.Append("one"), "1"));
  ASSERT_TRUE(base::WriteFile(dir.Append("two"), "22"));
  ASSERT_TRUE(base::CreateDirectory(dir.Append("sub")));
  ASSERT_TRUE(base::CreateSymbolicLink(dir.Append("gone"), dir.Append("dangling")));
  std::unique_ptr<CacheFileEnumerator> files = ops_->EnumerateFiles(dir);
  // A set makes the comparison independent of the listing order. Each entry is stored as
  // name:size, so "two" with 2 bytes becomes "two:2".
  std::set<std::string> seen;
  while (std::optional<CacheFileEntryInfo> info = files->Next()) {
    seen.insert(info->path.BaseName().value() + ":" +
                std::to_string(info->size));
  }
  EXPECT_EQ((std::set<std::string>{"one:1", "two:2"}), seen);
  EXPECT_FALSE(files->HasError());
  EXPECT_FALSE(files->Next());

  std::unique_ptr<CacheFileEnumerator> missing =
      ops_->EnumerateFiles(dir.Append("missing"));
  // The error is visible before the first call to Next, so an empty result can be told from a
  // failed listing.
  EXPECT_TRUE(missing->HasError());
  EXPECT_FALSE(missing->Next());
}

}  // namespace
}  // namespace disk_cache

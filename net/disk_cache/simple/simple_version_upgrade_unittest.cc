// The structure check of a simple-store directory, one fake index at a
// time, and the removal of index files from an otherwise empty directory.

#include "net/disk_cache/simple/simple_version_upgrade.h"

#include <string>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_entry_format.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

using Result = SimpleCacheConsistencyResult;

// Gives the raw bytes of an index with chosen fields. The last initializer is the encryption flag,
// fixed at 0 to match the default file operations used by the fixture.
std::string FakeIndex(uint64_t magic, uint32_t version, uint32_t zero,
                      uint32_t zero2) {
  FakeIndexHeader header{magic, version, zero, zero2, 0};
  const auto bytes = header.Serialize();
  return std::string(bytes.begin(), bytes.end());
}

// The platform's file operations, reporting that files are stored
// encrypted.
class EncryptedFileOperations : public CacheFileOperations {
 public:
  // This and the other overrides up to Unbind forward to the wrapped operations, so real files are
  // written and only the reported encryption status differs.
  bool CreateDirectory(const base::FilePath& path) override {
    return inner_->CreateDirectory(path);
  }
  bool PathExists(const base::FilePath& path) override {
    return inner_->PathExists(path);
  }
  bool DirectoryExists(const base::FilePath& path) override {
    return inner_->DirectoryExists(path);
  }
  std::unique_ptr<CacheFile> OpenFile(const base::FilePath& path,
                                      uint32_t flags) override {
    return inner_->OpenFile(path, flags);
  }
  bool DeleteFile(const base::FilePath& path, DeleteMode mode) override {
    return inner_->DeleteFile(path, mode);
  }
  bool ReplaceFile(const base::FilePath& from, const base::FilePath& to,
                   base::FileError* error) override {
    return inner_->ReplaceFile(from, to, error);
  }
  std::optional<base::FileStatus> GetFileInfo(
      const base::FilePath& path) override {
    return inner_->GetFileInfo(path);
  }
  std::unique_ptr<CacheFileEnumerator> EnumerateFiles(
      const base::FilePath& path) override {
    return inner_->EnumerateFiles(path);
  }
  void CleanupDirectory(const base::FilePath& path,
                        base::SingleUseCallback<void(bool)> callback) override {
    // The callback is single-use and has to be moved on to the wrapped object.
    inner_->CleanupDirectory(path, std::move(callback));
  }
  std::unique_ptr<UnboundCacheFileOperations> Unbind() override {
    return inner_->Unbind();
  }
  // The one answer not forwarded. WriteFakeIndex turns it into a stored flag of 1, and the
  // structure check expects that same 1 on reading.
  bool IsEncrypted() const override { return true; }

 private:
  const std::unique_ptr<CacheFileOperations> inner_ =
      MakeDefaultCacheFileOperations();
};

class SimpleVersionUpgradeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // A child of the temporary directory that SetUp doesn't create, so each test starts with the
  // cache directory absent and makes it only if it needs one.
  base::FilePath Dir() const { return dir_.GetPath().Append("cache"); }

  // Members are destroyed in reverse order, so the task environment outlives both the temporary
  // directory and the file operations.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  std::unique_ptr<CacheFileOperations> ops_ = MakeDefaultCacheFileOperations();
};

// The first call creates the directory and index and returns kOk; the second finds that index and
// returns kOkFoundIndex. In between, the bytes are compared with a version 9 header and the peer
// script reads the directory.
TEST_F(SimpleVersionUpgradeTest, AnAbsentDirectoryGetsAFakeIndex) {
  EXPECT_EQ(Result::kOk, CheckCacheDirectoryStructure(ops_.get(), Dir()));
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(Dir().Append("index"), &contents));
  EXPECT_EQ(FakeIndex(kSimpleInitialMagicNumber, 9, 0, 0), contents);
  test::ExpectReaderAccepts(Dir());
  EXPECT_EQ(Result::kOkFoundIndex, CheckCacheDirectoryStructure(ops_.get(), Dir()));
}

// Each row changes one aspect of a good header and names the code expected. The rows follow the
// order of the checks, and the pair with zero fields 1,0 and 1,1 pins that a single nonzero field
// is accepted.
TEST_F(SimpleVersionUpgradeTest, FakeIndexContents) {
  const uint64_t magic = kSimpleInitialMagicNumber;
  const struct {
    std::string contents;
    Result want;
  } kCases[] = {
      {FakeIndex(magic, 9, 0, 0).substr(0, 23), Result::kBadFakeIndexReadSize},
      {FakeIndex(0xC103CAC3ull, 9, 0, 0), Result::kBadInitialMagicNumber},
      {FakeIndex(magic, 7, 0, 0), Result::kVersionTooOld},
      {FakeIndex(magic, 10, 0, 0), Result::kVersionFromTheFuture},
      {FakeIndex(magic, 9, 1, 0), Result::kOkFoundIndex},
      {FakeIndex(magic, 9, 1, 1), Result::kBadZeroCheck},
      {FakeIndex(magic, 8, 0, 0), Result::kUpgradedFrom8},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(base::CreateDirectory(Dir()));
    ASSERT_TRUE(base::WriteFile(Dir().Append("index"), c.contents));
    ASSERT_TRUE(base::WriteFile(Dir().Append("0000000000000001_0"), "entry"));
    // Rows carry no name, so a failure prints the numeric value of the expected code to identify
    // the row.
    EXPECT_EQ(c.want, CheckCacheDirectoryStructure(ops_.get(), Dir()))
        << static_cast<int>(c.want);
    std::string entry;
    EXPECT_TRUE(base::ReadFileToString(Dir().Append("0000000000000001_0"), &entry));
    EXPECT_EQ("entry", entry) << "entry files are never touched";
    // An upgrade must leave a complete version 9 index and no side file, since the replacement
    // moves "upgrade-index" onto "index".
    if (c.want == Result::kUpgradedFrom8) {
      std::string contents;
      ASSERT_TRUE(base::ReadFileToString(Dir().Append("index"), &contents));
      EXPECT_EQ(FakeIndex(magic, 9, 0, 0), contents);
      EXPECT_FALSE(base::PathExists(Dir().Append("upgrade-index")));
    }
    // Clears the directory so that the next row doesn't inherit this one's index or entry.
    ASSERT_TRUE(base::DeleteRecursively(Dir()));
  }
}

// The fake index records whether the files are encrypted; a directory
// written the other way is rebuilt.
TEST_F(SimpleVersionUpgradeTest, AChangedEncryptionStatusRebuildsTheCache) {
  EncryptedFileOperations encrypted;
  // The directory is absent, so this call writes the index, with the flag taken from the encrypted
  // operations.
  EXPECT_EQ(Result::kOk, CheckCacheDirectoryStructure(&encrypted, Dir()));
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(Dir().Append("index"), &contents));
  ASSERT_EQ(24u, contents.size());
  // The flag starts at 8 + 4 + 4 + 4 = 20, and little-endian order puts its low byte first, so a
  // value of 1 shows up here.
  EXPECT_EQ(1, contents[20]) << "the encryption flag";
  EXPECT_EQ(Result::kOkFoundIndex,
            CheckCacheDirectoryStructure(&encrypted, Dir()));
  // The default operations expect 0 but the file holds 1. The check itself only returns the code;
  // it doesn't rewrite the index.
  EXPECT_EQ(Result::kEncryptionStatusChanged,
            CheckCacheDirectoryStructure(ops_.get(), Dir()));
}

// The stale side file makes the exclusive create in WriteFakeIndex fail, so the first call returns
// kWriteFakeIndexFailed but deletes the file on its way out. The index still says version 8, which
// lets the second call upgrade it.
TEST_F(SimpleVersionUpgradeTest, ALeftoverUpgradeFileFailsOnceAndIsRemoved) {
  ASSERT_TRUE(base::CreateDirectory(Dir()));
  ASSERT_TRUE(base::WriteFile(Dir().Append("index"),
                              FakeIndex(kSimpleInitialMagicNumber, 8, 0, 0)));
  ASSERT_TRUE(base::WriteFile(Dir().Append("upgrade-index"), "stale"));
  EXPECT_EQ(Result::kWriteFakeIndexFailed, CheckCacheDirectoryStructure(ops_.get(), Dir()));
  EXPECT_EQ(Result::kUpgradedFrom8, CheckCacheDirectoryStructure(ops_.get(), Dir()));
}

// The same directory is tried twice, with an entry file and without it, so the entry alone
// explains the different results.
TEST_F(SimpleVersionUpgradeTest, IndexFilesGoOnlyFromAnOtherwiseEmptyDirectory) {
  ASSERT_TRUE(base::CreateDirectory(Dir().Append("index-dir")));
  ASSERT_TRUE(base::WriteFile(Dir().Append("index"), "x"));
  ASSERT_TRUE(base::WriteFile(Dir().Append("index-dir").Append("the-real-index"), "y"));
  ASSERT_TRUE(base::WriteFile(Dir().Append("0000000000000001_0"), "entry"));
  EXPECT_FALSE(DeleteIndexFilesIfOnlyIndex(Dir()));
  // The three names are "index", "index-dir" and the entry; "the-real-index" sits one level down
  // and isn't listed.
  EXPECT_EQ(3u, test::FileNamesIn(Dir()).size()) << "nothing removed";
  ASSERT_TRUE(base::DeleteFile(Dir().Append("0000000000000001_0")));
  EXPECT_TRUE(DeleteIndexFilesIfOnlyIndex(Dir()));
  // The index directory still held a file, so an empty listing shows that it was removed with its
  // contents.
  EXPECT_TRUE(test::FileNamesIn(Dir()).empty());
}

}  // namespace
}  // namespace disk_cache

// The No-Vary-Search storage's file operations over a temporary directory.

#include "net/http/cache/no_vary_search_file_operations.h"

#include <map>
#include <string>
#include <vector>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// The span only points into the text, so the characters must outlive it; the string literals
// passed in this file do. An empty text gives a span of size zero.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A failed read yields a marker instead of an empty string, so that a missing file and an existing
// but empty one compare differently.
std::string Contents(const base::FilePath& path) {
  std::string contents;
  return base::ReadFileToString(path, &contents) ? contents : "<absent>";
}

// Histogram counts pile up across cases and tests in one process, so callers take the count before
// the operation and compare the difference, not the total. A value that was never recorded counts
// as 0.
int64_t Samples(const std::string& name, int64_t sample) {
  std::map<int64_t, int64_t> samples = base::GetHistogramSamplesForTesting(
      "HttpCache.NoVarySearch." + name);
  return samples.count(sample) ? samples[sample] : 0;
}

// Sums over every recorded value, for a histogram whose exact sample a test does not want to pin
// down.
int64_t AllSamples(const std::string& name) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(
           "HttpCache.NoVarySearch." + name)) {
    total += count;
  }
  return total;
}

class NoVarySearchFileOperationsTest : public testing::Test {
 protected:
  // Only the temporary root is created here; the other paths are just names until a test or the
  // code under test makes them. The old subdirectory lies inside the cache directory, so deleting
  // the latter removes both.
  NoVarySearchFileOperationsTest() {
    EXPECT_TRUE(temp_.CreateUniqueTempDir("nvs-files"));
    cache_ = temp_.GetPath().Append("cache");
    legacy_ = cache_.Append("no-vary-search");
    storage_ = temp_.GetPath().Append("storage");
  }

  // A failed ASSERT in this helper returns from the helper alone: the failure is recorded, but the
  // calling test runs on.
  void Put(const base::FilePath& dir, const char* name, const char* text) {
    ASSERT_TRUE(base::CreateDirectory(dir));
    ASSERT_TRUE(base::WriteFile(dir.Append(name), text));
  }

  base::ScopedTempDir temp_;
  base::FilePath cache_, legacy_, storage_;
};

// Files left by earlier layouts move into the storage directory; a file
// nearer to it wins and the farther one goes.
TEST_F(NoVarySearchFileOperationsTest, InitDirectoryMigratesEarlierLayouts) {
  // A null member means no file is placed there, so {} places nothing and {"s-cache"} fills the
  // cache directory alone.
  struct Placement {
    const char* cache = nullptr;    // What the cache directory holds.
    const char* legacy = nullptr;   // ... its old subdirectory.
    const char* storage = nullptr;  // ... the storage directory.
  };
  struct Case {
    const char* name;
    Placement snapshot, journal;
    const char* snapshot_after;
    const char* journal_after;
    // Named without the prefix that Samples() adds. In the rows below, 0 goes with no file at the
    // source, 3 with a file that was moved, and 1 with a file dropped because a nearer one exists.
    const char* histogram;  // One outcome to find recorded, with its value.
    int outcome;
  } cases[] = {
      {"nothing anywhere", {}, {}, "<absent>", "<absent>",
       "RenameOrDeleteResult.Parent.Snapshot", 0},
      {"only in the cache directory", {"s-cache"}, {"j-cache"}, "s-cache",
       "j-cache", "RenameOrDeleteResult.Parent.Journal", 3},
      {"old subdirectory and storage", {nullptr, "s-legacy", "s-storage"},
       {nullptr, "j-legacy"}, "s-storage", "j-legacy",
       "RenameOrDeleteResult.NoVarySearch.Snapshot", 1},
      {"all three", {"s-cache", "s-legacy", "s-storage"}, {"j-cache", "j-legacy"},
       "s-storage", "j-legacy", "RenameOrDeleteResult.Parent.Journal", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from nothing, since a file left in storage by the row before would win over
    // this row's files. A delete that returns false is accepted if the path is not there.
    ASSERT_TRUE(base::DeleteRecursively(cache_) || !base::PathExists(cache_));
    ASSERT_TRUE(base::DeleteRecursively(storage_) || !base::PathExists(storage_));
    // The storage directory is not made here: in rows that place nothing in it, InitDirectory()
    // has to create it.
    ASSERT_TRUE(base::CreateDirectory(cache_));
    auto place = [this](const Placement& p, const char* name) {
      if (p.cache) Put(cache_, name, p.cache);
      if (p.legacy) Put(legacy_, name, p.legacy);
      if (p.storage) Put(storage_, name, p.storage);
    };
    place(c.snapshot, "snapshot.baf");
    place(c.journal, "journal.baj");
    const int64_t before = Samples(c.histogram, c.outcome);
    auto files = NoVarySearchFileOperations::Create(cache_, storage_);
    EXPECT_TRUE(files->InitDirectory());
    EXPECT_TRUE(base::DirectoryExists(storage_));
    EXPECT_EQ(c.snapshot_after, Contents(storage_.Append("snapshot.baf")));
    EXPECT_EQ(c.journal_after, Contents(storage_.Append("journal.baj")));
    // The source must be gone whether its file was moved or lost to a nearer one, and the old
    // subdirectory goes too once it is emptied.
    EXPECT_FALSE(base::PathExists(cache_.Append("snapshot.baf")));
    EXPECT_FALSE(base::PathExists(legacy_));
    EXPECT_EQ(before + 1, Samples(c.histogram, c.outcome));
  }
}

TEST_F(NoVarySearchFileOperationsTest, InitDirectoryLeftovers) {
  // A stale temporary from a cut snapshot write goes; an unrelated file
  // keeps the old subdirectory, which is reported and not fatal.
  Put(storage_, "snapshot-new.baf", "cut");
  // Temporaries are recognised under two names, and this second form is cleaned up in the cache
  // directory as well as in storage.
  Put(storage_, "snapshot.baf-new", "cut earlier");
  Put(cache_, "snapshot.baf-new", "cut in the cache directory");
  Put(legacy_, "unrelated", "x");
  const int64_t before = AllSamples("LegacySubdirectoryDeleteError");
  auto files = NoVarySearchFileOperations::Create(cache_, storage_);
  EXPECT_TRUE(files->InitDirectory());
  EXPECT_FALSE(base::PathExists(storage_.Append("snapshot-new.baf")));
  EXPECT_FALSE(base::PathExists(storage_.Append("snapshot.baf-new")));
  EXPECT_FALSE(base::PathExists(cache_.Append("snapshot.baf-new")));
  EXPECT_TRUE(base::PathExists(legacy_.Append("unrelated")));
  EXPECT_EQ(before + 1, AllSamples("LegacySubdirectoryDeleteError"));
}

// Moving the files into a directory that is where they come from would
// delete them: such a configuration keeps nothing on disk.
TEST_F(NoVarySearchFileOperationsTest, StorageDirectoryOfItsOwnIsRequired) {
  for (const base::FilePath& storage : {cache_, legacy_}) {
    SCOPED_TRACE(storage.value());
    Put(storage, "snapshot.baf", "kept");
    auto files = NoVarySearchFileOperations::Create(cache_, storage);
    // The refusal has to come before any file is moved or deleted, which the untouched contents
    // below confirm.
    EXPECT_FALSE(files->InitDirectory());
    EXPECT_EQ("kept", Contents(storage.Append("snapshot.baf")));
  }
}

TEST_F(NoVarySearchFileOperationsTest, ReadWriteAndAppend) {
  auto files = NoVarySearchFileOperations::Create(cache_, storage_);
  ASSERT_TRUE(files->InitDirectory());
  // The empty span in the middle adds nothing and does not end the write: 4 + 0 + 4 bytes give the
  // eight expected.
  EXPECT_EQ(base::FILE_OK,
            files->WriteFileAtomically("snapshot.baf",
                                       {Bytes("0123"), Bytes(""), Bytes("4567")}));
  EXPECT_EQ("01234567", Contents(storage_.Append("snapshot.baf")));
  EXPECT_FALSE(base::PathExists(storage_.Append("snapshot-new.baf")));
  // A shorter write must replace the whole file: overwriting in place would leave "ab234567".
  EXPECT_EQ(base::FILE_OK, files->WriteFileAtomically("snapshot.baf", {Bytes("ab")}));
  EXPECT_EQ("ab", Contents(storage_.Append("snapshot.baf")));

  // The limit is inclusive: two bytes pass with a limit of 2, while a limit of 1 is an error
  // rather than a truncated read.
  auto exact = files->ReadFileWithLimit("snapshot.baf", 2);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(std::vector<uint8_t>({'a', 'b'}), exact.value.bytes);
  EXPECT_FALSE(exact.value.last_modified.IsNull());
  EXPECT_EQ(base::FILE_ERROR_NO_MEMORY, files->ReadFileWithLimit("snapshot.baf", 1).error);
  EXPECT_EQ(base::FILE_ERROR_NOT_FOUND, files->ReadFileWithLimit("journal.baj", 9).error);

  // An append file starts empty, also over an existing file.
  ASSERT_TRUE(base::WriteFile(storage_.Append("journal.baj"), "old"));
  auto append = files->CreateFileForAppend("journal.baj");
  ASSERT_TRUE(append.ok());
  // Creation alone already empties the file, before the first write; a missing file would show as
  // the marker, not as "".
  EXPECT_EQ("", Contents(storage_.Append("journal.baj")));
  EXPECT_TRUE(append.value->Write(Bytes("one")));
  EXPECT_TRUE(append.value->Write(Bytes("two")));
  // Destroying the object closes the file, so the check that follows sees everything that was
  // written.
  append.value.reset();
  EXPECT_EQ("onetwo", Contents(storage_.Append("journal.baj")));

  // Names that could reach outside the directory touch nothing.
  for (const char* name : {"", ".", "..", "../snapshot.baf", "a/b", "\xc3\xa9"}) {
    SCOPED_TRACE(name);
    // The name itself is refused: a mere failed lookup would report FILE_ERROR_NOT_FOUND, as for
    // the missing journal above.
    EXPECT_EQ(base::FILE_ERROR_SECURITY, files->ReadFileWithLimit(name, 9).error);
    EXPECT_EQ(base::FILE_ERROR_SECURITY,
              files->WriteFileAtomically(name, {Bytes("x")}));
    EXPECT_EQ(base::FILE_ERROR_SECURITY, files->CreateFileForAppend(name).error);
  }
}

}  // namespace
}  // namespace net

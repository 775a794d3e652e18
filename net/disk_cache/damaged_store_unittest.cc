// Seeded damage of a closed disk store, for the stores whose formats
// checksum what they keep (the simple store: entry files, sparse file,
// fake index and index file; the SQL store: its shard databases and its
// fake index). One word of one file is replaced, or the file is cut
// short, and the store is built again. Every entry must read back whole or
// not at all (a failed open or a failed read), except where a format
// cannot tell: the simple format drops a stream 2 whose end record is
// damaged, and the SQL format checksums each stored piece of a body but
// not the whole, so a lost piece reads as zeros and a damaged length cuts
// a body short. A damaged index is rebuilt, or the store refuses its
// directory and the reset road rebuilds it empty (also when the store's
// own mark is what was damaged: its other files still say whose the
// directory is).
// Nothing beside the store changes, only the store's files appear, the
// store takes new entries (a SQL database found corrupt is razed and takes
// them again from the next start), and it opens again after it is closed.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/create_cache_backend.h"
#include "net/disk_cache/damaged_files_test_util.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;
using test::IsPendingOpen;

struct StoreKind {
  const char* name;
  BackendChoice choice;
  // The file whose first `mark_size` bytes are the store's mark.
  const char* mark_file;
  size_t mark_size;
  // Whether a relative path under the directory is one of the store's.
  bool (*ours)(const std::string& file);
  // The streams an entry has, whether a damaged stream 2 may open empty,
  // and whether a damaged row may cost a body bytes: the format checksums
  // each stored piece but not the whole body, so a lost piece reads as
  // zeros (holes are filled with zeros) and a damaged body length cuts the
  // body short.
  int streams;
  bool stream2_may_drop;
  bool lost_rows_read_as_zeros;
  // A database found corrupt is razed and closed for the rest of the run:
  // the store takes new entries for it again from its next start.
  bool corrupt_shard_waits_for_restart;
  // The file drawn for a third of the rounds.
  const char* index_file;
};

bool SimpleFile(const std::string& file) {
  return file == "index" || file.rfind("index-dir/", 0) == 0 ||
         (file.size() >= 18 && file[16] == '_');
}
bool SqlFile(const std::string& file) {
  return file == "index" || file.rfind("sqldb", 0) == 0;
}

const StoreKind kStores[] = {
    {"Simple", BackendChoice::kSimple, "index", 8, SimpleFile, 3, true, false, false,
     "index-dir/the-real-index"},
    {"Sql", BackendChoice::kSql, "index", 8, SqlFile, 2, false, true, true, "sqldb0"},
};

class DamagedStoreTest : public testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    dir_ = temp_.GetPath().Append("cache");
  }
  BackendCreationResult Build(ResetPolicy policy) {
    ResultWaiter<BackendCreationResult> waiter;
    return waiter.Get(
        CreateCacheBackend(kDiskCacheKind, GetParam().choice, nullptr, dir_,
                           16 * 1024 * 1024, policy, nullptr, waiter.callback()),
        [](const BackendCreationResult& r) { return r.net_error == net::ERR_IO_PENDING; });
  }
  int Open() {
    BackendCreationResult made = Build(ResetPolicy::kNeverReset);
    backend_ = std::move(made.backend);
    return made.net_error;
  }
  void Close() {
    backend_.reset();
    env_.RunUntilIdle();
  }
  EntryOpenResult OpenEntry(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()), IsPendingOpen);
  }
  int Write(DiskCacheEntry* entry, int index, const std::string& data) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(index, 0, buffer.get(), buffer->size(),
                                       waiter.callback(), true),
                      IsPending);
  }
  // Stream `index` whole, or nullopt when the open or the read fails.
  std::optional<std::string> Read(DiskCacheEntry* entry, int index) {
    const int size = entry->StreamSize(index);
    auto buffer = net::SizedNetBuffer::Create(std::max(size, 1));
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(
        entry->ReadData(index, 0, buffer.get(), size, waiter.callback()), IsPending);
    if (rv < 0) return std::nullopt;
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath dir_;
  std::unique_ptr<DiskCacheBackend> backend_;
};

TEST_P(DamagedStoreTest, SeededMutationsOfAClosedStore) {
  const StoreKind& store = GetParam();
  constexpr uint32_t kSeed = 20261229;
  constexpr int kRounds = 120;
  // Streams 0, 1 and 2 of each key.
  std::map<std::string, std::vector<std::string>> written;
  for (int i = 0; i < 10; ++i) {
    const std::string key = "key-" + std::to_string(i);
    written[key] = {std::string(20 + i, 'h'),
                    std::string(100 + 3000 * i, static_cast<char>('a' + i)),
                    i % 3 ? std::string() : std::string(50, 'z')};
  }
  const std::string kSparseKey = "sparse";
  const std::string kSparse(6000, 'p');
  auto sparse_io = [&](DiskCacheEntry* entry, bool write) -> std::optional<std::string> {
    auto buffer = write ? BufferOf(kSparse)
                        : net::SizedNetBuffer::Create(static_cast<int>(kSparse.size()));
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(
        write ? entry->WriteSparseData(4096, buffer.get(), buffer->size(), waiter.callback())
              : entry->ReadSparseData(4096, buffer.get(), buffer->size(), waiter.callback()),
        IsPending);
    if (rv < 0) return std::nullopt;
    return std::string(buffer->data(), static_cast<size_t>(rv));
  };

  ASSERT_EQ(net::OK, Open());
  for (const auto& [key, streams] : written) {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult entry =
        create.Get(backend_->CreateEntry(key, {}, create.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, entry.net_error()) << key;
    for (int index = 0; index < store.streams; ++index) {
      const std::string& data = streams[static_cast<size_t>(index)];
      if (!data.empty()) {
        ASSERT_EQ(static_cast<int>(data.size()), Write(entry.entry(), index, data));
      }
    }
  }
  {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult entry =
        create.Get(backend_->CreateEntry(kSparseKey, {}, create.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(kSparse, sparse_io(entry.entry(), true));
  }
  Close();
  const test::DirectoryImage pristine = test::ReadDirectoryImage(dir_);
  ASSERT_TRUE(pristine.count(store.index_file));
  ASSERT_TRUE(pristine.count(store.mark_file));
  test::Bystander bystander(temp_.GetPath().Append("beside-the-store"));

  std::vector<std::string> names;
  for (const auto& [name, bytes] : pristine) names.push_back(name);
  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    test::DirectoryImage damaged = pristine;
    // The index file draws a third of the rounds, the entry files the rest.
    const std::string name =
        random() % 3 == 0 ? std::string(store.index_file) : names[random() % names.size()];
    std::string& bytes = damaged[name];
    std::string what = name;
    if (random() % 10 == 0) {
      bytes.resize(random() % bytes.size());
      what += " cut to " + std::to_string(bytes.size());
    } else {
      const size_t at = (random() % bytes.size()) & ~size_t{3};
      const uint32_t old = test::LoadWord(bytes, at);
      const uint32_t value = test::DamagedWord(old, random);
      test::StoreWord(&bytes, at, value);
      what += "@" + std::to_string(at) + " " + std::to_string(old) + " -> " +
              std::to_string(value);
    }
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round) + ": " +
                 what);
    test::WriteDirectoryImage(dir_, damaged);

    if (Open() != net::OK) {
      // Only a refused directory fails the build; the reset road then
      // builds an empty store.
      Close();
      BackendCreationResult reset = Build(ResetPolicy::kResetOnError);
      ASSERT_EQ(net::OK, reset.net_error);
      ResultWaiter<EntryOpenResult> create;
      EntryOpenResult made =
          create.Get(reset.backend->OpenOrCreateEntry("after", {}, create.callback()),
                     IsPendingOpen);
      EXPECT_EQ(net::OK, made.net_error());
      made = EntryOpenResult();
      reset.backend.reset();
      env_.RunUntilIdle();
      bystander.ExpectUntouched();
      continue;
    }
    for (const auto& [key, streams] : written) {
      EntryOpenResult entry = OpenEntry(key);
      if (entry.net_error() != net::OK) continue;
      for (int index = 0; index < store.streams; ++index) {
        const std::optional<std::string> got = Read(entry.entry(), index);
        if (!got) break;
        // The format drops a stream 2 whose end record is damaged: it opens
        // empty.
        if (index == 2 && got->empty() && store.stream2_may_drop) continue;
        const std::string& want = streams[static_cast<size_t>(index)];
        if (store.lost_rows_read_as_zeros && got->size() <= want.size()) {
          std::string kept = want.substr(0, got->size());
          for (size_t i = 0; i < kept.size(); ++i) {
            if ((*got)[i] == '\0') kept[i] = '\0';
          }
          EXPECT_EQ(kept, *got) << key << " stream " << index;
          continue;
        }
        EXPECT_EQ(want, *got) << key << " stream " << index;
      }
    }
    {
      EntryOpenResult entry = OpenEntry(kSparseKey);
      if (entry.net_error() == net::OK) {
        const std::optional<std::string> got = sparse_io(entry.entry(), false);
        // A range that fails its checksum ends the read where it starts.
        if (got) {
          EXPECT_EQ(kSparse.substr(0, got->size()), *got);
        }
      }
    }
    // New entries are taken and kept: at once, or, where a corrupt
    // database waits for the next start, after a restart.
    for (int attempt = 0;; ++attempt) {
      ResultWaiter<EntryOpenResult> create;
      EntryOpenResult entry =
          create.Get(backend_->OpenOrCreateEntry("after", {}, create.callback()),
                     IsPendingOpen);
      if (entry.net_error() != net::OK && attempt == 0 &&
          store.corrupt_shard_waits_for_restart) {
        entry = EntryOpenResult();
        Close();
        ASSERT_EQ(net::OK, Open());
        continue;
      }
      ASSERT_EQ(net::OK, entry.net_error());
      EXPECT_EQ(5, Write(entry.entry(), 1, "after"));
      break;
    }
    Close();
    bystander.ExpectUntouched();
    for (const auto& [file, contents] : test::ReadDirectoryImage(dir_)) {
      EXPECT_TRUE(store.ours(file)) << file << " is not a store file";
    }
    // The store opens again with what it kept; a store that found more of
    // the damage on the way refuses its directory, and the reset road then
    // rebuilds it.
    if (Open() != net::OK) {
      Close();
      BackendCreationResult reset = Build(ResetPolicy::kResetOnError);
      ASSERT_EQ(net::OK, reset.net_error);
      reset.backend.reset();
      env_.RunUntilIdle();
      continue;
    }
    EntryOpenResult entry = OpenEntry("after");
    // A SQL database whose damage shows only at this start is razed now,
    // with what was written into it since.
    if (entry.net_error() != net::OK && store.corrupt_shard_waits_for_restart) {
      Close();
      continue;
    }
    ASSERT_EQ(net::OK, entry.net_error());
    EXPECT_EQ("after", Read(entry.entry(), 1));
    entry = EntryOpenResult();
    Close();
  }
}

// A zeroed mark in "index" fails the start-up like any damaged header:
// the reset road moves the directory aside, deletes it in the background
// and builds an empty store, since the store's data files still carry
// their own mark. With a file beside them that no store makes, the
// directory is not the store's to wipe.
TEST_P(DamagedStoreTest, ZeroedIndexMarkIsRebuiltUnderReset) {
  const StoreKind& store = GetParam();
  for (bool foreign_file : {false, true}) {
    SCOPED_TRACE(foreign_file ? "beside a foreign file" : "store files only");
    ASSERT_EQ(net::OK, Open());
    {
      ResultWaiter<EntryOpenResult> create;
      EntryOpenResult entry =
          create.Get(backend_->CreateEntry("kept", {}, create.callback()), IsPendingOpen);
      ASSERT_EQ(net::OK, entry.net_error());
      ASSERT_EQ(4, Write(entry.entry(), 1, "kept"));
    }
    Close();
    test::DirectoryImage image = test::ReadDirectoryImage(dir_);
    test::StoreWord(&image[store.mark_file], 0, 0);
    if (foreign_file) image["notes.txt"] = "mine";
    test::WriteDirectoryImage(dir_, image);

    EXPECT_NE(net::OK, Open()) << "the damaged header fails the start-up";
    Close();
    EXPECT_EQ(image, test::ReadDirectoryImage(dir_)) << "policy 2 leaves the files";
    BackendCreationResult reset = Build(ResetPolicy::kResetOnError);
    if (foreign_file) {
      EXPECT_NE(net::OK, reset.net_error);
      reset.backend.reset();
      env_.RunUntilIdle();
      EXPECT_EQ(image, test::ReadDirectoryImage(dir_)) << "not the store's to wipe";
      continue;
    }
    ASSERT_EQ(net::OK, reset.net_error);
    backend_ = std::move(reset.backend);
    EXPECT_NE(net::OK, OpenEntry("kept").net_error()) << "an empty store";
    Close();
    EXPECT_FALSE(base::PathExists(temp_.GetPath().Append("old_cache_000")))
        << "the old files are deleted in the background";
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedStoreTest, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<StoreKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace disk_cache

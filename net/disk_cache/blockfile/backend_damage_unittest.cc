// What the block-file store does with records damaged on disk between two
// runs: a closed store's record is patched the way a torn write or a bad
// sector leaves it, its self hash recomputed so that only the store's own
// checks stand between the damage and its use, and the store is opened
// again. A damaged address must never be written through: the entry that
// holds it is dropped and every other entry stays as it was.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/hash.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_files.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/index_file.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/blockfile/storage_block.h"
#include "net/disk_cache/create_cache_backend.h"
#include "net/disk_cache/damaged_files_test_util.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;
using test::IsPendingOpen;

// Field offsets of the stored entry record.
constexpr int64_t kRecordNext = 4;
constexpr int64_t kRecordRankings = 8;
constexpr int64_t kRecordDataSize = 40;  // + 4 x stream
constexpr int64_t kRecordDataAddr = 56;  // + 4 x stream
constexpr int64_t kRecordKey = 96;

uint32_t BlockRun(FileType type, int blocks, int file, int start) {
  return CacheAddress::ForBlocks(type, blocks, file, start).value();
}

std::optional<std::vector<uint8_t>> ReadAt(const base::FilePath& path,
                                           int64_t offset, size_t size) {
  base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
  std::vector<uint8_t> bytes(size);
  if (!base::FileIsValid(file) || !file.ReadExactly(offset, bytes)) return std::nullopt;
  return bytes;
}

bool WriteAt(const base::FilePath& path, int64_t offset,
             const std::vector<uint8_t>& bytes) {
  base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
  return base::FileIsValid(file) && file.WriteExactly(offset, bytes);
}

// A closed store's directory, read and patched field by field.
class StoreFiles {
 public:
  explicit StoreFiles(base::FilePath dir) : dir_(std::move(dir)) {}

  base::FilePath Path(const std::string& name) const { return dir_.Append(name); }
  base::FilePath BlockFile(int number) const {
    return Path("data_" + std::to_string(number));
  }

  uint32_t U32(const std::string& name, int64_t offset) const {
    auto bytes = ReadAt(Path(name), offset, 4);
    EXPECT_TRUE(bytes) << name << " " << offset;
    return bytes ? LoadU32(bytes->data(), 0) : 0;
  }
  void SetU32(const std::string& name, int64_t offset, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    StoreU32(bytes.data(), 0, value);
    EXPECT_TRUE(WriteAt(Path(name), offset, bytes)) << name << " " << offset;
  }

  // The file and byte position of a block run.
  std::pair<std::string, int64_t> Locate(CacheAddress address) const {
    return {"data_" + std::to_string(address.FileNumber()),
            kBlockHeaderSize +
                int64_t{address.start_block()} * address.BlockSize()};
  }

  // The address of the entry record of `key` (an inline key), found
  // through its hash bucket and chain; 0 when it is not there.
  CacheAddress EntryAddress(const std::string& key) const {
    const uint32_t mask = U32("index", 28) - 1;
    const uint32_t bucket = base::StableHash32(key) & mask;
    CacheAddress address(U32("index", kIndexHeaderSize + 4 * int64_t{bucket}));
    for (int hops = 0; address.is_initialized() && hops < 64; ++hops) {
      auto [name, at] = Locate(address);
      auto record = ReadAt(Path(name), at, kEntryRecordSize);
      if (!record) break;
      if (std::strncmp(reinterpret_cast<const char*>(record->data()) + kRecordKey,
                       key.c_str(), key.size() + 1) == 0) {
        return address;
      }
      address = CacheAddress(LoadU32(record->data(), kRecordNext));
    }
    return CacheAddress();
  }

  // Sets one word of the record at `address` and recomputes the record's
  // self hash over the bytes before `hash_offset`.
  void PatchRecord(CacheAddress address, size_t record_size,
                   size_t hash_offset, int64_t field, uint32_t value) {
    auto [name, at] = Locate(address);
    auto record = ReadAt(Path(name), at, record_size);
    ASSERT_TRUE(record);
    StoreU32(record->data(), static_cast<size_t>(field), value);
    StoreU32(record->data(), hash_offset,
             base::StableHash32(std::span<const uint8_t>(record->data(), hash_offset)));
    ASSERT_TRUE(WriteAt(Path(name), at, *record));
  }
  void PatchEntry(CacheAddress entry, int64_t field, uint32_t value) {
    PatchRecord(entry, kEntryRecordSize * static_cast<size_t>(entry.num_blocks()),
                kEntryHashOffset, field, value);
  }

  // Sizes of every file, and the fixed words of every block-file header:
  // what a write through a stray address would change.
  std::map<std::string, std::vector<int64_t>> Shape() const {
    std::map<std::string, std::vector<int64_t>> shape;
    base::FileEnumerator names(dir_, false, base::FileEnumerator::ENUM_FILES);
    for (base::FilePath file = names.Next(); !file.empty(); file = names.Next()) {
      const std::string name = file.BaseName().value();
      std::vector<int64_t>& facts = shape[name];
      facts.push_back(base::GetFileSize(file).value_or(-1));
      if (name.rfind("data_", 0) == 0) {
        auto head = ReadAt(file, 0, 16);
        for (size_t offset : {0, 4, 8, 12}) {
          facts.push_back(head ? LoadU32(head->data(), offset) : -1);
        }
      }
    }
    return shape;
  }

 private:
  base::FilePath dir_;
};

class BlockFileDamageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    dir_ = temp_.GetPath().Append("cache");
  }

  int Open() {
    backend_ = BackendImpl::CreateWithOwnThread(dir_, kDiskCacheKind);
    EXPECT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> waiter;
    return waiter.Get(backend_->Init(waiter.callback()), IsPending);
  }
  void Close() {
    backend_.reset();
    env_.RunUntilIdle();
  }
  EntryOpenResult OpenEntry(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()),
                      IsPendingOpen);
  }
  int Doom(const std::string& key) {
    ResultWaiter<int> waiter;
    return waiter.Get(backend_->DoomEntry(key, {}, waiter.callback()), IsPending);
  }
  // Makes `key` with `data` in stream 1; false when either step fails.
  bool TryPut(const std::string& key, const std::string& data) {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult entry =
        create.Get(backend_->CreateEntry(key, {}, create.callback()), IsPendingOpen);
    if (entry.net_error() != net::OK) return false;
    auto buffer = BufferOf(data);
    ResultWaiter<int> write;
    return buffer->size() ==
           write.Get(entry.entry()->WriteData(1, 0, buffer.get(), buffer->size(),
                                              write.callback(), false),
                     IsPending);
  }
  void Put(const std::string& key, const std::string& data) {
    ASSERT_TRUE(TryPut(key, data)) << key;
  }
  // Stream 1 of `key`, or "error N".
  std::string Get(const std::string& key) {
    EntryOpenResult entry = OpenEntry(key);
    if (entry.net_error() != net::OK) return "error " + std::to_string(entry.net_error());
    const int size = entry.entry()->StreamSize(1);
    auto buffer = net::SizedNetBuffer::Create(std::max(size, 1));
    ResultWaiter<int> read;
    const int rv = read.Get(
        entry.entry()->ReadData(1, 0, buffer.get(), size, read.callback()), IsPending);
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }
  // The keys an enumeration of the whole store reaches.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    std::unique_ptr<EntryIterator> it = backend_->NewEntryIterator();
    for (;;) {
      ResultWaiter<EntryOpenResult> next;
      EntryOpenResult entry = next.Get(it->OpenNextEntry(next.callback()), IsPendingOpen);
      if (entry.net_error() != net::OK) break;
      keys.push_back(entry.entry()->EntryKey());
    }
    return keys;
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath dir_;
  std::unique_ptr<BackendImpl> backend_;
};

// One address of one entry record patched to what the block files cannot
// hold (past the bitmap, past the room, across a nibble, of the wrong block
// size, in a free run, in a file that does not exist). Reopened, the store
// drops the entry the first time it meets it: the open misses, a doom has
// nothing to free, and no file changes size or header.
TEST_F(BlockFileDamageTest, ADamagedAddressDropsItsEntryAndWritesNothing) {
  const std::string kBody(100, 'v');
  const std::string kOther = "the bystander's body";
  struct Case {
    const char* what;
    int64_t field;
    // The new value, from the entry's own stream-1 address and the room
    // of data_1.
    uint32_t (*value)(CacheAddress own, int room);
  };
  const Case kCases[] = {
      {"stream 1 past the bitmap", kRecordDataAddr + 4,
       [](CacheAddress, int) { return BlockRun(BLOCK_256, 1, 1, kMaxBlocks); }},
      {"stream 1 past the room", kRecordDataAddr + 4,
       [](CacheAddress, int room) { return BlockRun(BLOCK_256, 1, 1, room); }},
      {"stream 1 across a nibble", kRecordDataAddr + 4,
       [](CacheAddress own, int) { return BlockRun(BLOCK_256, 2, 1, own.start_block() | 3); }},
      {"stream 1 with another block size", kRecordDataAddr + 4,
       [](CacheAddress own, int) { return BlockRun(BLOCK_4K, 1, 1, own.start_block()); }},
      {"stream 1 in a free run", kRecordDataAddr + 4,
       [](CacheAddress, int room) { return BlockRun(BLOCK_256, 1, 1, room - 1); }},
      {"stream 1 in a missing file", kRecordDataAddr + 4,
       [](CacheAddress own, int) { return BlockRun(BLOCK_256, 1, 9, own.start_block()); }},
      {"stream 1 larger than its run", kRecordDataSize + 4,
       [](CacheAddress, int) { return uint32_t{1000}; }},
      {"rankings node past the bitmap", kRecordRankings,
       [](CacheAddress, int) { return BlockRun(RANKINGS, 1, 0, kMaxBlocks); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(base::DeleteRecursively(dir_));
    ASSERT_EQ(net::OK, Open());
    Put("victim", kBody);
    Put("bystander", kOther);
    Close();

    StoreFiles files(dir_);
    const CacheAddress entry = files.EntryAddress("victim");
    ASSERT_TRUE(entry.is_initialized());
    const CacheAddress own(files.U32(files.Locate(entry).first,
                                     files.Locate(entry).second + kRecordDataAddr + 4));
    ASSERT_EQ(BLOCK_256, own.file_type());
    const int room = static_cast<int>(files.U32("data_1", 20));
    ASSERT_GT(room, 0);
    files.PatchEntry(entry, c.field, c.value(own, room));
    const auto before = files.Shape();

    ASSERT_EQ(net::OK, Open());
    EXPECT_NE(net::OK, OpenEntry("victim").net_error());
    Doom("victim");
    EXPECT_NE(net::OK, OpenEntry("victim").net_error());
    EXPECT_EQ(kOther, Get("bystander"));
    EXPECT_EQ(std::vector<std::string>{"bystander"}, Keys());
    Close();
    EXPECT_EQ(before, files.Shape()) << "a file changed its size or header";

    // The store goes on working over what is left.
    ASSERT_EQ(net::OK, Open());
    EXPECT_EQ(kOther, Get("bystander"));
    Put("victim", "again");
    EXPECT_EQ("again", Get("victim"));
    Close();
  }
}

// A stream that keeps its size but lost its address holds nothing to read:
// the read fails with ERR_FAILED and the entry is doomed, the others stay.
TEST_F(BlockFileDamageTest, AStreamWithoutItsAddressDoomsItsEntryOnRead) {
  ASSERT_EQ(net::OK, Open());
  Put("victim", std::string(100, 'v'));
  Put("bystander", "kept");
  Close();
  StoreFiles files(dir_);
  const CacheAddress entry = files.EntryAddress("victim");
  ASSERT_TRUE(entry.is_initialized());
  files.PatchEntry(entry, kRecordDataAddr + 4, 0);

  ASSERT_EQ(net::OK, Open());
  {
    EntryOpenResult opened = OpenEntry("victim");
    ASSERT_EQ(net::OK, opened.net_error());
    ASSERT_EQ(100, opened.entry()->StreamSize(1));
    auto buffer = net::SizedNetBuffer::Create(100);
    ResultWaiter<int> read;
    EXPECT_EQ(net::ERR_FAILED,
              read.Get(opened.entry()->ReadData(1, 0, buffer.get(), 100,
                                                read.callback()),
                       IsPending));
  }
  EXPECT_NE(net::OK, OpenEntry("victim").net_error()) << "doomed";
  EXPECT_EQ("kept", Get("bystander"));
  Close();
}

// The index's total of stored bytes read as 0 while entries hold data (a
// lost header write). Removing that data must not leave a negative total,
// which the next start-up would refuse, taking every entry with it.
TEST_F(BlockFileDamageTest, AnUndercountedTotalStaysUsableAfterRemovals) {
  ASSERT_EQ(net::OK, Open());
  Put("victim", std::string(100, 'v'));
  Put("bystander", "kept");
  Close();
  StoreFiles files(dir_);
  constexpr int64_t kTotalBytes = 48;  // int64 in the index header
  files.SetU32("index", kTotalBytes, 0);
  files.SetU32("index", kTotalBytes + 4, 0);

  ASSERT_EQ(net::OK, Open());
  ASSERT_EQ(net::OK, Doom("victim"));
  Close();
  ASSERT_EQ(net::OK, Open()) << "the index is still accepted";
  EXPECT_EQ("kept", Get("bystander"));
  Close();
}

// Seeded mutations of a closed store's files: one word of a live part of
// the directory (the index header and its used cells, the block-file
// headers and their used bitmap words, allocated blocks, external files)
// is replaced, a record or node hit under its self hash is often sealed
// again, and now and then a file is cut short. Opened again, the store
// either refuses (and the reset road gives an empty, working store) or
// serves each entry whole or not at all, with at most the one entry the
// damage belongs to reading differently, since stream bytes carry no
// checksum in this format. Nothing beside the store changes, block-file
// headers stay whole, no file grows past what one more write may add, and
// the files open again after the store is closed.
TEST_F(BlockFileDamageTest, SeededMutationsOfAClosedStore) {
  constexpr uint32_t kSeed = 20261229;
  constexpr int kRounds = 150;
  const std::string kLongKey(1000, 'L');
  std::map<std::string, std::string> written = {
      {"small", std::string(300, 's')},   {"one-k", std::string(2000, 'k')},
      {"four-k", std::string(10000, 'f')}, {"external", std::string(20000, 'x')},
      {kLongKey, std::string(100, 'l')},
  };
  for (int i = 0; i < 12; ++i) {
    written["e" + std::to_string(i)] = std::string(40 + 37 * i, static_cast<char>('a' + i));
  }
  const std::string kSparseKey = "sparse";
  const std::string kSparse(4096, 'p');
  auto write_sparse = [&](DiskCacheEntry* entry) {
    auto buffer = BufferOf(kSparse);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteSparseData(1 << 20, buffer.get(), buffer->size(),
                                             waiter.callback()),
                      IsPending);
  };
  auto read_sparse = [&](DiskCacheEntry* entry) {
    auto buffer = net::SizedNetBuffer::Create(static_cast<int>(kSparse.size()));
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(entry->ReadSparseData(1 << 20, buffer.get(),
                                                    buffer->size(), waiter.callback()),
                              IsPending);
    return rv < 0 ? std::string() : std::string(buffer->data(), static_cast<size_t>(rv));
  };

  ASSERT_EQ(net::OK, Open());
  for (const auto& [key, data] : written) Put(key, data);
  {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult entry =
        create.Get(backend_->CreateEntry(kSparseKey, {}, create.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(static_cast<int>(kSparse.size()), write_sparse(entry.entry()));
  }
  Close();
  const test::DirectoryImage pristine = test::ReadDirectoryImage(dir_);
  test::Bystander bystander(temp_.GetPath().Append("beside-the-store"));

  // The live words, as (file, offset) pairs, in kinds drawn alike so that
  // the few words of the headers and records are hit as often as the many
  // of stream data: index header, used cells, block-file headers with their
  // used bitmap words, sealed records and nodes, other allocated blocks,
  // external files. And the block size of each block file.
  enum Kind { kIndexHeader, kCells, kBlockHeaders, kRecords, kBlocks, kExternal, kKinds };
  std::vector<std::pair<std::string, int64_t>> live[kKinds];
  std::map<std::string, int> block_size;
  for (const auto& [file_name, file_bytes] : pristine) {
    // Plain names: C++20 lambdas cannot capture a structured binding.
    const std::string& name = file_name;
    const auto& bytes = file_bytes;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto word = [&](size_t at) { return at + 4 <= bytes.size() ? LoadU32(data, at) : 0u; };
    if (name == "index") {
      for (int64_t at = 0; at < kIndexHeaderSize; at += 4) live[kIndexHeader].emplace_back(name, at);
      for (size_t at = kIndexHeaderSize; at + 4 <= bytes.size(); at += 4) {
        if (word(at)) live[kCells].emplace_back(name, static_cast<int64_t>(at));
      }
    } else if (name.rfind("data_", 0) == 0) {
      const int size = static_cast<int>(word(12));
      block_size[name] = size;
      for (int64_t at = 0; at < 80; at += 4) live[kBlockHeaders].emplace_back(name, at);
      const int room = static_cast<int>(word(20));
      const size_t hash_at = size == 36 ? kRankingsHashOffset : kEntryHashOffset;
      for (int block = 0; block < room; ++block) {
        const size_t map_word = 80 + 4 * static_cast<size_t>(block / 32);
        if (!(word(map_word) & (1u << (block % 32)))) continue;
        live[kBlockHeaders].emplace_back(name, static_cast<int64_t>(map_word));
        const size_t start = kBlockHeaderSize + static_cast<size_t>(block) * static_cast<size_t>(size);
        const bool sealed =
            (size == 36 || size == 256) && start + hash_at + 4 <= bytes.size() &&
            word(start + hash_at) == base::StableHash32(std::span<const uint8_t>(data + start, hash_at));
        for (size_t at = start; at < start + static_cast<size_t>(size); at += 4) {
          live[sealed && at < start + hash_at ? kRecords : kBlocks].emplace_back(
              name, static_cast<int64_t>(at));
        }
      }
    } else {
      for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += 512) {
        live[kExternal].emplace_back(name, at);
      }
    }
  }
  for (const auto& words : live) ASSERT_FALSE(words.empty());

  std::mt19937 random(kSeed);
  int refused = 0, served = 0;
  for (int round = 0; round < kRounds; ++round) {
    test::WriteDirectoryImage(dir_, pristine);
    const auto& words = live[random() % kKinds];
    const auto [name, offset] = words[random() % words.size()];
    const base::FilePath file = dir_.Append(name);
    std::string what = name + "@" + std::to_string(offset);
    if (random() % 12 == 0) {
      const int64_t length = static_cast<int64_t>(random() % pristine.at(name).size());
      base::File cut(file, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
      ASSERT_TRUE(cut.SetLength(length));
      what += " cut to " + std::to_string(length);
    } else {
      StoreFiles files(dir_);
      const uint32_t old = files.U32(name, offset);
      uint32_t value = 0;
      switch (random() % 6) {
        case 0: value = old ^ (1u << (random() % 32)); break;
        case 1: value = 0; break;
        case 2: value = 0xFFFFFFFF; break;
        case 3: value = static_cast<uint32_t>(random()); break;
        case 4: value = old + 1 + random() % 64; break;
        default:  // address-shaped, often past what the files hold
          value = BlockRun(static_cast<FileType>(random() % 4 + 1),
                           static_cast<int>(random() % 4 + 1), static_cast<int>(random() % 5),
                           static_cast<int>(random() % 65536) & ~3);
      }
      files.SetU32(name, offset, value);
      what += " " + std::to_string(old) + " -> " + std::to_string(value);
      // A record or node hit under its self hash is sealed again half the
      // time, so that the damage reaches the checks behind the hash.
      const int size = block_size.count(name) ? block_size[name] : 0;
      const size_t hash_at = size == 36 ? kRankingsHashOffset : kEntryHashOffset;
      if ((size == 36 || size == 256) && offset >= kBlockHeaderSize && random() % 2) {
        const int64_t start = offset - (offset - kBlockHeaderSize) % size;
        const auto& old_bytes = pristine.at(name);
        const auto* record = reinterpret_cast<const uint8_t*>(old_bytes.data()) + start;
        const bool sealed = LoadU32(record, hash_at) ==
                            base::StableHash32(std::span<const uint8_t>(record, hash_at));
        if (sealed && offset < start + static_cast<int64_t>(hash_at)) {
          const CacheAddress at = CacheAddress::ForBlocks(
              size == 36 ? RANKINGS : BLOCK_256, 1, std::stoi(name.substr(5)),
              static_cast<int>((start - kBlockHeaderSize) / size));
          files.PatchRecord(at, static_cast<size_t>(size), hash_at, offset - start, value);
          what += " resealed";
        }
      }
    }
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round) + ": " +
                 what);
    const auto sizes_before = StoreFiles(dir_).Shape();

    if (Open() != net::OK) {
      ++refused;
      Close();
      ResultWaiter<BackendCreationResult> waiter;
      BackendCreationResult reset = waiter.Get(
          CreateCacheBackend(kDiskCacheKind, BackendChoice::kBlockFile, nullptr, dir_,
                             8 * 1024 * 1024, ResetPolicy::kResetOnError, nullptr,
                             waiter.callback()),
          [](const BackendCreationResult& r) { return r.net_error == net::ERR_IO_PENDING; });
      // An index without the store's mark is not the store's to wipe.
      auto mark = ReadAt(dir_.Append("index"), 0, 4);
      if (!mark || LoadU32(mark->data(), 0) != kIndexMagic) {
        EXPECT_NE(net::OK, reset.net_error);
        continue;
      }
      ASSERT_EQ(net::OK, reset.net_error) << "the reset road did not give a store";
      ResultWaiter<EntryOpenResult> create;
      EntryOpenResult entry =
          create.Get(reset.backend->CreateEntry("after", {}, create.callback()), IsPendingOpen);
      EXPECT_EQ(net::OK, entry.net_error());
      entry = EntryOpenResult();
      reset.backend.reset();
      env_.RunUntilIdle();
      bystander.ExpectUntouched();
      continue;
    }
    ++served;
    std::vector<std::string> differing;
    for (const auto& [key, data] : written) {
      const std::string got = Get(key);
      if (got.rfind("error ", 0) != 0 && got != data) differing.push_back(key);
    }
    {
      EntryOpenResult entry = OpenEntry(kSparseKey);
      if (entry.net_error() == net::OK) {
        const std::string got = read_sparse(entry.entry());
        if (!got.empty() && got != kSparse) differing.push_back(kSparseKey);
      }
    }
    EXPECT_LE(differing.size(), 1u) << "entries served with other bytes: "
                                    << differing.size();
    // The store keeps working over whatever is left: a new entry, a doom.
    // The first try may meet the damage (an allocation that rebuilds the
    // bitmap's counters, or a broken list that restarts the store empty);
    // the second must succeed.
    ASSERT_TRUE(TryPut("after", "after the damage") || TryPut("after", "after the damage"));
    Doom("small");
    EXPECT_NE(net::OK, OpenEntry("small").net_error());
    Close();

    bystander.ExpectUntouched();
    StoreFiles files(dir_);
    for (const auto& [file_name, facts] : files.Shape()) {
      if (file_name == "index") continue;
      if (file_name.rfind("data_", 0) != 0) {
        EXPECT_EQ(0u, file_name.rfind("f_", 0)) << file_name << " is not a store file";
        continue;
      }
      ASSERT_EQ(5u, facts.size());
      EXPECT_EQ(kBlockMagic, facts[1]) << file_name;
      EXPECT_EQ(kBlockVersion2, facts[2]) << file_name;
      EXPECT_EQ(std::stoi(file_name.substr(5)), static_cast<int>(facts[3] & 0xFFFF)) << file_name;
      const int64_t size = static_cast<int64_t>(facts[4]);
      const auto old = sizes_before.find(file_name);
      const int64_t bound = (old == sizes_before.end() ? int64_t{kBlockHeaderSize}
                                                       : old->second[0]) +
                            int64_t{kNumExtraBlocks} * size;
      EXPECT_LE(facts[0], bound) << file_name << " grew past one more write";
    }
    // And the store opens again.
    const int again = Open();
    if (again == net::OK) {
      const std::string after = Get("after");
      EXPECT_TRUE(after == "after the damage" || after.rfind("error ", 0) == 0) << after;
    }
    Close();
  }
  // The mutations reach both roads.
  EXPECT_GT(refused, 0);
  EXPECT_GT(served, kRounds / 2);
}

}  // namespace
}  // namespace disk_cache

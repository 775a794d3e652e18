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
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/hash.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_files.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/index_file.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/blockfile/storage_block.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

bool IsPending(int v) { return v == net::ERR_IO_PENDING; }
bool IsPendingOpen(const EntryOpenResult& r) {
  return r.net_error() == net::ERR_IO_PENDING;
}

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
        for (int64_t offset : {0, 4, 8, 12}) facts.push_back(U32(name, offset));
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
  void Put(const std::string& key, const std::string& data) {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult entry =
        create.Get(backend_->CreateEntry(key, {}, create.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, entry.net_error()) << key;
    auto buffer = BufferOf(data);
    ResultWaiter<int> write;
    ASSERT_EQ(buffer->size(),
              write.Get(entry.entry()->WriteData(1, 0, buffer.get(), buffer->size(),
                                                 write.callback(), false),
                        IsPending));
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

}  // namespace
}  // namespace disk_cache

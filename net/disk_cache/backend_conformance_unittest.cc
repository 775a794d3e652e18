// The behaviour every cache store promises through DiskCacheBackend and
// DiskCacheEntry. Each store joins by adding a factory that states what it
// claims; every case runs against every factory.

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_file_test_util.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/sql/sql_backend_impl.h"
#include "sql/test/sqlite_shell.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

constexpr auto kPriority = net::NetRequestPriority{};

struct BackendFactory {
  const char* name;
  std::function<std::unique_ptr<DiskCacheBackend>(
      const base::FilePath& dir, int64_t max_bytes,
      base::WallClockSource* clock)>
      make;
  // The store keeps its entries across a close and reopen of the directory.
  bool persistent;
  // SizeOfEntriesBetween answers with a size rather than -11.
  bool sizes_by_time;
  // How sparse data is kept.
  enum Sparse {
    // Any byte written reads back.
    kExactSparse,
    // Only whole 1 KiB blocks, plus one trailing partial block per 1 MiB
    // child, are recorded: bytes written out of order are kept but not
    // reported. Offsets end at 2^36, and each child counts as one entry
    // stream against the per-entry size limit.
    kBlockSparse,
  } sparse;
  // One entry may hold stream data and sparse data at once.
  bool sparse_with_streams = false;
  // Sizes count whole files, rounded up to 256 bytes: each entry is its
  // key and streams plus 144 bytes of headers and end records.
  bool sizes_are_file_sizes = false;
  // Entries keep a last-use time that dooms and sizes by time select on.
  bool tracks_last_use = true;
  // Data streams per entry: 0..2, or only the head (0) and the body (1).
  int stream_count = 3;
  // What StreamSize answers for an index the entry has no stream of.
  int32_t size_of_absent_stream = 0;
  // Sparse data is the body of stream 1 itself rather than data beside it.
  bool sparse_is_stream1 = false;
  // Bytes a size adds per entry on top of its key and data.
  int64_t entry_overhead = 0;
  // Dooming a key that nothing holds is an error rather than a success.
  bool doom_of_absent_key_fails = true;
  // Run on the store's directory after the store is gone.
  std::function<void(const base::FilePath& dir)> check_after_close = nullptr;
  // An open entry still takes writes once its store is gone (its files are
  // its own); the other stores refuse them.
  bool entries_write_without_store = false;
};

void PrintTo(const BackendFactory& factory, std::ostream* os) {
  *os << factory.name;
}

template <CacheKind kKind>
std::unique_ptr<DiskCacheBackend> MakeSimple(const base::FilePath& dir,
                                             int64_t max_bytes,
                                             base::WallClockSource* clock) {
  auto backend = std::make_unique<SimpleBackendImpl>(nullptr, dir, nullptr, nullptr,
                                                     max_bytes, kKind);
  backend->SetClockForTesting(clock);
  ResultWaiter<int> waiter;
  backend->Init(waiter.callback());
  if (waiter.Get(net::ERR_IO_PENDING, [](int v) { return v == net::ERR_IO_PENDING; }) !=
      net::OK) {
    return nullptr;
  }
  return backend;
}

std::unique_ptr<DiskCacheBackend> MakeSql(const base::FilePath& dir,
                                          int64_t max_bytes,
                                          base::WallClockSource* clock) {
  auto backend = std::make_unique<SqlBackendImpl>(dir, max_bytes, kDiskCacheKind);
  EXPECT_EQ(3u, backend->shard_count());
  backend->SetClockForTesting(clock);
  ResultWaiter<int> waiter;
  backend->Init(waiter.callback());
  if (waiter.Get(net::ERR_IO_PENDING, [](int v) { return v == net::ERR_IO_PENDING; }) !=
      net::OK) {
    return nullptr;
  }
  return backend;
}

// Every shard database the SQL store left behind passes SQLite's own
// consistency check, read by the sqlite3 shell.
void CheckSqlShards(const base::FilePath& dir) {
  for (int shard = 0; shard < 3; ++shard) {
    const std::string path = dir.Append("sqldb" + std::to_string(shard)).value();
    sql::test::ShellResult result =
        sql::test::RunSqliteShell(path, "PRAGMA integrity_check;");
    EXPECT_EQ(0, result.exit_code) << path;
    EXPECT_EQ("ok\n", result.output) << path;
  }
}

BackendFactory SqlFactory() {
  BackendFactory factory{"Sql", &MakeSql, /*persistent=*/true,
                         /*sizes_by_time=*/true, BackendFactory::kExactSparse};
  factory.stream_count = 2;
  factory.size_of_absent_stream = net::ERR_INVALID_ARGUMENT;
  factory.sparse_is_stream1 = true;
  factory.entry_overhead = 300;
  factory.doom_of_absent_key_fails = false;
  factory.check_after_close = &CheckSqlShards;
  return factory;
}

std::unique_ptr<DiskCacheBackend> MakeBlockFile(const base::FilePath& dir,
                                                int64_t max_bytes,
                                                base::WallClockSource* clock) {
  std::unique_ptr<BackendImpl> backend =
      BackendImpl::CreateWithOwnThread(dir, kDiskCacheKind);
  backend->SetClockForTesting(clock);
  if (!backend->SetMaxSize(max_bytes)) return nullptr;
  ResultWaiter<int> waiter;
  const int rv = waiter.Get(backend->Init(waiter.callback()),
                            [](int v) { return v == net::ERR_IO_PENDING; });
  if (rv != net::OK) return nullptr;
  // Past the start-up grace period, so that closing entries trims.
  backend->SetUpTicksForTesting(11);
  return backend;
}

BackendFactory BlockFileFactory() {
  BackendFactory factory{"BlockFile", &MakeBlockFile, /*persistent=*/true,
                         /*sizes_by_time=*/false, BackendFactory::kBlockSparse};
  // Whatever a test did, the closed store reads as whole to the reader
  // written from the format alone.
  factory.check_after_close = [](const base::FilePath& dir) {
    test::ExpectBlockFileReaderAccepts(dir, {"--clean"});
  };
  return factory;
}

std::vector<BackendFactory> Factories() {
  std::vector<BackendFactory> factories = {
      SqlFactory(),
      {"Memory",
       [](const base::FilePath&, int64_t max_bytes,
          base::WallClockSource* clock) -> std::unique_ptr<DiskCacheBackend> {
         std::unique_ptr<MemBackendImpl> backend =
             MemBackendImpl::CreateBackend(max_bytes, nullptr);
         backend->SetClockForTesting(clock);
         return backend;
       },
       /*persistent=*/false, /*sizes_by_time=*/true, /*sparse=*/BackendFactory::kExactSparse},
      BlockFileFactory(),
      {"SimpleHttp", &MakeSimple<kDiskCacheKind>, /*persistent=*/true,
       /*sizes_by_time=*/true, /*sparse=*/BackendFactory::kExactSparse,
       /*sparse_with_streams=*/true, /*sizes_are_file_sizes=*/true},
      // The application cache keeps a prefetch hint where others keep the
      // last-use time.
      {"SimpleApp", &MakeSimple<3>, /*persistent=*/true,
       /*sizes_by_time=*/true, /*sparse=*/BackendFactory::kExactSparse,
       /*sparse_with_streams=*/true, /*sizes_are_file_sizes=*/true,
       /*tracks_last_use=*/false},
  };
  for (BackendFactory& factory : factories) {
    if (std::string_view(factory.name).starts_with("Simple"))
      factory.entries_write_without_store = true;
  }
  return factories;
}

bool IsPendingInt(int v) { return v == net::ERR_IO_PENDING; }
bool IsPendingSize(int64_t v) { return v == net::ERR_IO_PENDING; }

class BackendConformanceTest : public testing::TestWithParam<BackendFactory> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    Open(kDefaultSize);
  }
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
    if (GetParam().check_after_close && dir_.IsValid()) {
      GetParam().check_after_close(dir_.GetPath().Append("cache"));
    }
  }

  static constexpr int64_t kDefaultSize = 4 * 1024 * 1024;

  void Open(int64_t max_bytes) {
    // The old store lets go of its files first.
    backend_.reset();
    env_.RunUntilIdle();
    backend_ = GetParam().make(dir_.GetPath().Append("cache"), max_bytes,
                               &clock_);
    ASSERT_TRUE(backend_);
  }

  EntryOpenResult Await(
      const std::function<EntryOpenResult(EntryOpenResultCallback)>& op) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(op(waiter.callback()), [](const EntryOpenResult& r) {
      return r.net_error() == net::ERR_IO_PENDING;
    });
  }
  int AwaitInt(const std::function<int(net::NetCompletionCallback)>& op) {
    ResultWaiter<int> waiter;
    return waiter.Get(op(waiter.callback()), IsPendingInt);
  }
  int64_t AwaitSize(const std::function<int64_t(SizeCompletionCallback)>& op) {
    ResultWaiter<int64_t> waiter;
    return waiter.Get(op(waiter.callback()), IsPendingSize);
  }

  EntryOpenResult Create(const std::string& key) {
    return Await([&](EntryOpenResultCallback cb) {
      return backend_->CreateEntry(key, kPriority, std::move(cb));
    });
  }
  EntryOpenResult OpenE(const std::string& key) {
    return Await([&](EntryOpenResultCallback cb) {
      return backend_->OpenEntry(key, kPriority, std::move(cb));
    });
  }
  EntryOpenResult OpenOrCreate(const std::string& key) {
    return Await([&](EntryOpenResultCallback cb) {
      return backend_->OpenOrCreateEntry(key, kPriority, std::move(cb));
    });
  }
  int Doom(const std::string& key) {
    return AwaitInt([&](net::NetCompletionCallback cb) {
      return backend_->DoomEntry(key, kPriority, std::move(cb));
    });
  }
  int Count() {
    return AwaitInt([&](net::NetCompletionCallback cb) {
      return backend_->CountEntries(std::move(cb));
    });
  }
  int Write(DiskCacheEntry* entry, int index, int64_t offset,
            const std::string& data, bool truncate) {
    auto buffer = BufferOf(data);
    return AwaitInt([&](net::NetCompletionCallback cb) {
      return entry->WriteData(index, offset, buffer.get(), buffer->size(),
                              std::move(cb), truncate);
    });
  }
  // Reads up to `length` bytes; the error code as text on failure.
  std::string Read(DiskCacheEntry* entry, int index, int64_t offset,
                   int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    const int rv = AwaitInt([&](net::NetCompletionCallback cb) {
      return entry->ReadData(index, offset, buffer.get(), length,
                             std::move(cb));
    });
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }
  int WriteSparse(DiskCacheEntry* entry, int64_t offset,
                  const std::string& data) {
    auto buffer = BufferOf(data);
    return AwaitInt([&](net::NetCompletionCallback cb) {
      return entry->WriteSparseData(offset, buffer.get(), buffer->size(),
                                    std::move(cb));
    });
  }
  std::string ReadSparse(DiskCacheEntry* entry, int64_t offset, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    const int rv = AwaitInt([&](net::NetCompletionCallback cb) {
      return entry->ReadSparseData(offset, buffer.get(), length,
                                   std::move(cb));
    });
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }
  AvailableRange Range(DiskCacheEntry* entry, int64_t offset, int length) {
    ResultWaiter<AvailableRange> waiter;
    auto cb = waiter.callback();
    AvailableRange immediate = entry->GetAvailableRange(
        offset, length,
        base::BindSingleUse(
            [](base::SingleUseCallback<void(AvailableRange)> inner,
               const AvailableRange& r) { std::move(inner).Run(r); },
            std::move(cb)));
    return waiter.Get(immediate, [](const AvailableRange& r) {
      return r.net_error == net::ERR_IO_PENDING;
    });
  }
  std::set<std::string> IterateKeys(EntryIterator* iterator) {
    std::set<std::string> keys;
    while (true) {
      EntryOpenResult next = Await([&](EntryOpenResultCallback cb) {
        return iterator->OpenNextEntry(std::move(cb));
      });
      if (next.net_error() != net::OK) break;
      EXPECT_TRUE(next.opened());
      EXPECT_TRUE(keys.insert(next.entry()->EntryKey()).second);
    }
    return keys;
  }

  base::ScopedTempDir dir_;
  test::CacheTaskEnvironment env_;
  test::ManualWallClock clock_{base::WallTime::UnixEpoch() +
                               base::TimeDelta::FromSeconds(1000000)};
  std::unique_ptr<DiskCacheBackend> backend_;
};

TEST_P(BackendConformanceTest, CreateOpenAndDoomInEveryOrder) {
  EXPECT_EQ(net::ERR_FAILED, OpenE("k").net_error());
  EntryOpenResult created = Create("k");
  ASSERT_EQ(net::OK, created.net_error());
  EXPECT_FALSE(created.opened());
  EXPECT_EQ("k", created.entry()->EntryKey());
  EXPECT_NE(net::OK, Create("k").net_error()) << "the key is taken";

  EntryOpenResult opened = OpenE("k");
  ASSERT_EQ(net::OK, opened.net_error());
  EXPECT_TRUE(opened.opened());
  EXPECT_TRUE(OpenOrCreate("k").opened());
  EntryOpenResult fresh = OpenOrCreate("other");
  ASSERT_EQ(net::OK, fresh.net_error());
  EXPECT_FALSE(fresh.opened());
  EXPECT_EQ(2, Count());

  // A doomed entry leaves every lookup but keeps working for its holders.
  ASSERT_EQ(4, Write(created.entry(), 0, 0, "held", false));
  EXPECT_EQ(net::OK, Doom("k"));
  EXPECT_EQ(net::ERR_FAILED, OpenE("k").net_error());
  EXPECT_EQ(1, Count());
  EXPECT_EQ("held", Read(opened.entry(), 0, 0, 10));
  EntryOpenResult again = Create("k");
  ASSERT_EQ(net::OK, again.net_error());
  EXPECT_EQ(0, again.entry()->StreamSize(0)) << "a new entry, not the doomed";
  if (GetParam().doom_of_absent_key_fails) {
    EXPECT_NE(net::OK, Doom("missing"));
  } else {
    EXPECT_EQ(net::OK, Doom("missing"));
  }

  again.entry()->DoomThisEntry();
  EXPECT_EQ(net::ERR_FAILED, OpenE("k").net_error());
}

TEST_P(BackendConformanceTest, StreamsReadWriteAndTruncate) {
  EntryOpenResult entry = Create("streams");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  const int streams = GetParam().stream_count;
  for (int index = 0; index < streams; ++index) {
    const std::string data = "stream" + std::to_string(index);
    EXPECT_EQ(static_cast<int>(data.size()), Write(e, index, 0, data, false));
  }
  for (int index = 0; index < streams; ++index) {
    EXPECT_EQ("stream" + std::to_string(index), Read(e, index, 0, 100));
  }
  // A gap reads as zeros; a shorter write keeps the tail unless truncating.
  EXPECT_EQ(2, Write(e, 1, 10, "xy", false));
  EXPECT_EQ(12, e->StreamSize(1));
  EXPECT_EQ(std::string("stream1\0\0\0xy", 12), Read(e, 1, 0, 100));
  EXPECT_EQ(1, Write(e, 1, 2, "R", false));
  EXPECT_EQ(12, e->StreamSize(1));
  EXPECT_EQ(1, Write(e, 1, 2, "T", true));
  EXPECT_EQ(3, e->StreamSize(1));
  EXPECT_EQ("stT", Read(e, 1, 0, 100));
  if (streams > 2) {
    EXPECT_EQ(0, Write(e, 2, 0, "", true));
    EXPECT_EQ(0, e->StreamSize(2));
  }

  EXPECT_EQ("", Read(e, 1, 3, 10)) << "at the end";
  EXPECT_EQ("", Read(e, 1, 100, 10)) << "past the end";
  for (int index : {-1, streams, 3}) {
    EXPECT_EQ(GetParam().size_of_absent_stream, e->StreamSize(index)) << index;
  }

  struct BadCall {
    int index;
    int64_t offset;
    int length;
  };
  const BadCall kBadReads[] = {
      {streams, 0, 1},
      {-1, 0, 1},
      {0, -1, 1},
      {0, 0, -1},
      {0, int64_t{std::numeric_limits<int32_t>::max()} + 1, 1},
  };
  auto buffer = net::SizedNetBuffer::Create(4);
  for (const BadCall& call : kBadReads) {
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              AwaitInt([&](net::NetCompletionCallback cb) {
                return e->ReadData(call.index, call.offset, buffer.get(),
                                   call.length, std::move(cb));
              }))
        << call.index << " " << call.offset << " " << call.length;
  }
  for (const BadCall& call : kBadReads) {
    EXPECT_LT(AwaitInt([&](net::NetCompletionCallback cb) {
                return e->WriteData(call.index, call.offset, buffer.get(),
                                    call.length, std::move(cb), false);
              }),
              0)
        << call.index << " " << call.offset << " " << call.length;
  }
  EXPECT_EQ("stT", Read(e, 1, 0, 100)) << "failed writes change nothing";
}

// Bytes to move with no buffer to move them from or into are refused, on
// a stream that holds data; no bytes with no buffer is a valid call.
TEST_P(BackendConformanceTest, StreamCallsWithoutABuffer) {
  EntryOpenResult entry = Create("unbuffered");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  ASSERT_EQ(5, Write(e, 1, 0, "bytes", false));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadData(1, 0, nullptr, 5, std::move(cb));
            }));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            AwaitInt([&](net::NetCompletionCallback cb) {
              return e->WriteData(1, 0, nullptr, 5, std::move(cb), false);
            }));
  EXPECT_EQ(0, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadData(1, 0, nullptr, 0, std::move(cb));
            }));
  EXPECT_EQ(0, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->WriteData(1, 2, nullptr, 0, std::move(cb), false);
            }));
  EXPECT_EQ("bytes", Read(e, 1, 0, 100)) << "refused calls change nothing";
}

// The same for sparse calls, on an entry that holds sparse data; the
// block-file store's children answer such a call with 0 bytes moved.
TEST_P(BackendConformanceTest, SparseCallsWithoutABuffer) {
  EntryOpenResult entry = Create("unbuffered sparse");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  ASSERT_EQ(5, WriteSparse(e, 8192, "bytes"));
  const int refused = GetParam().sparse == BackendFactory::kBlockSparse
                          ? 0
                          : net::ERR_INVALID_ARGUMENT;
  EXPECT_EQ(refused, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadSparseData(8192, nullptr, 5, std::move(cb));
            }));
  EXPECT_EQ(refused,
            AwaitInt([&](net::NetCompletionCallback cb) {
              return e->WriteSparseData(8192, nullptr, 5, std::move(cb));
            }));
  EXPECT_EQ(0, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadSparseData(8192, nullptr, 0, std::move(cb));
            }));
  EXPECT_EQ(0, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->WriteSparseData(8194, nullptr, 0, std::move(cb));
            }));
  EXPECT_EQ("bytes", ReadSparse(e, 8192, 100)) << "refused calls change nothing";
}

TEST_P(BackendConformanceTest, SparseDataAndRanges) {
  if (GetParam().sparse != BackendFactory::kExactSparse) {
    GTEST_SKIP() << "covered by BlockSparseDataAndRanges";
  }
  EntryOpenResult entry = Create("sparse");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  EXPECT_EQ(10, WriteSparse(e, 1048570, "0123456789"));
  EXPECT_TRUE(e->SupportsSparse());
  EXPECT_EQ("0123456789", ReadSparse(e, 1048570, 100));
  EXPECT_EQ("6789", ReadSparse(e, 1048576, 4));
  EXPECT_EQ("", ReadSparse(e, 0, 10)) << "nothing stored there";
  EXPECT_EQ(AvailableRange::Found(1048570, 10), Range(e, 0, 2 * 1048576));
  EXPECT_EQ(AvailableRange::Found(1048572, 3), Range(e, 1048572, 3));
  EXPECT_EQ(AvailableRange::Found(1048580, 0), Range(e, 1048580, 100));

  // A 64-bit offset beyond 2^32.
  const int64_t far = int64_t{1} << 36;
  EXPECT_EQ(4, WriteSparse(e, far - 2, "abcd"));
  EXPECT_EQ("abcd", ReadSparse(e, far - 2, 4));
  EXPECT_EQ(AvailableRange::Found(far - 2, 4), Range(e, far - 100, 1000));

  auto buffer = net::SizedNetBuffer::Create(4);
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadSparseData(-1, buffer.get(), 4, std::move(cb));
            }));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT, Range(e, -1, 4).net_error);
  EXPECT_EQ(net::OK, AwaitInt([&](net::NetCompletionCallback cb) {
              return e->ReadyForSparseIO(std::move(cb));
            }));

  // Stream data and sparse data mix in one entry only where claimed.
  EntryOpenResult plain = Create("plain");
  ASSERT_EQ(net::OK, plain.net_error());
  ASSERT_EQ(3, Write(plain.entry(), 1, 0, "abc", false));
  if (GetParam().sparse_is_stream1) {
    EXPECT_EQ(1, WriteSparse(plain.entry(), 0, "x"));
    EXPECT_EQ("xbc", Read(plain.entry(), 1, 0, 100));
  } else if (GetParam().sparse_with_streams) {
    EXPECT_EQ(1, WriteSparse(plain.entry(), 0, "x"));
    EXPECT_EQ("x", ReadSparse(plain.entry(), 0, 1));
    EXPECT_EQ("abc", Read(plain.entry(), 1, 0, 100));
  } else {
    EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED,
              WriteSparse(plain.entry(), 0, "x"));
  }
}

TEST_P(BackendConformanceTest, BlockSparseDataAndRanges) {
  if (GetParam().sparse != BackendFactory::kBlockSparse) {
    GTEST_SKIP() << "covered by SparseDataAndRanges";
  }
  // Room for 1 MiB children under the per-entry limit.
  backend_.reset();
  Open(64 * 1024 * 1024);
  EntryOpenResult entry = Create("sparse");
  ASSERT_EQ(net::OK, entry.net_error());
  DiskCacheEntry* e = entry.entry();
  EXPECT_FALSE(e->SupportsSparse()) << "nothing sparse stored yet";
  // 6 bytes end child 0 out of order, 4 begin child 1.
  EXPECT_EQ(10, WriteSparse(e, 1048570, "0123456789"));
  EXPECT_TRUE(e->SupportsSparse());
  EXPECT_EQ("", ReadSparse(e, 1048570, 100));
  EXPECT_EQ("6789", ReadSparse(e, 1048576, 100));
  EXPECT_EQ(AvailableRange::Found(1048576, 4), Range(e, 0, 2 * 1048576));

  // A complete block and a partial one read on; a later piece past a gap
  // is stored but not reported.
  const std::string run(1500, 'r');
  EXPECT_EQ(1500, WriteSparse(e, 4 * 1048576, run));
  EXPECT_EQ(run, ReadSparse(e, 4 * 1048576, 4096));
  EXPECT_EQ(100, WriteSparse(e, 6 * 1048576, std::string(100, 'a')));
  EXPECT_EQ(100, WriteSparse(e, 6 * 1048576 + 200, std::string(100, 'b')));
  EXPECT_EQ(std::string(100, 'a'), ReadSparse(e, 6 * 1048576, 1000));
  // No child at all: nothing to read, and the range search skips it.
  EXPECT_EQ("", ReadSparse(e, 3 * 1048576, 10));
  EXPECT_EQ(AvailableRange::Found(4 * 1048576, 1500),
            Range(e, 2 * 1048576, 3 * 1048576));

  // The address space ends at 2^36.
  const int64_t end = int64_t{1} << 36;
  EXPECT_EQ(AvailableRange::Found(end, 0), Range(e, end, 10));
  EXPECT_EQ("error -403", ReadSparse(e, end, 10));
  EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED,
            WriteSparse(e, end - 10, std::string(20, 'x')));
  EXPECT_EQ(1024, WriteSparse(e, end - 1024, std::string(1024, 'z')));
  EXPECT_EQ(std::string(10, 'z'), ReadSparse(e, end - 10, 20));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT, Range(e, -1, 4).net_error);

  // Reopening keeps what was recorded.
  entry = EntryOpenResult();
  backend_.reset();
  Open(64 * 1024 * 1024);
  entry = OpenE("sparse");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_TRUE(entry.entry()->SupportsSparse()) << "known from the stored streams";
  EXPECT_EQ(run, ReadSparse(entry.entry(), 4 * 1048576, 4096));
  EXPECT_EQ("6789", ReadSparse(entry.entry(), 1048576, 100));

  // Dooming the parent takes its children with it, in the background.
  const int with_children = Count();
  EXPECT_EQ(6, with_children) << "the parent and children 0, 1, 4, 6 and 65535";
  entry = EntryOpenResult();
  EXPECT_EQ(net::OK, Doom("sparse"));
  // Each trip through the store's sequence lets one more child go.
  for (int round = 0; round < with_children && Count() != 0; ++round) {
    EXPECT_EQ(net::ERR_FAILED, OpenE("absent").net_error());
  }
  EXPECT_EQ(0, Count());

  // Stream data and sparse data do not mix in one entry.
  EntryOpenResult plain = Create("plain");
  ASSERT_EQ(net::OK, plain.net_error());
  ASSERT_EQ(3, Write(plain.entry(), 1, 0, "abc", false));
  EXPECT_EQ(net::ERR_CACHE_OPERATION_NOT_SUPPORTED,
            WriteSparse(plain.entry(), 0, "x"));
  EXPECT_FALSE(plain.entry()->SupportsSparse());
}

TEST_P(BackendConformanceTest, IterationSkipsDoomedEntriesAndRestarts) {
  for (const char* key : {"a", "b", "c", "d"}) {
    ASSERT_EQ(net::OK, Create(key).net_error());
  }
  std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
  EXPECT_EQ(net::OK, Doom("b"));
  EXPECT_EQ((std::set<std::string>{"a", "c", "d"}), IterateKeys(iterator.get()));
  // After the end a new pass starts.
  ASSERT_EQ(net::OK, Create("e").net_error());
  EXPECT_EQ((std::set<std::string>{"a", "c", "d", "e"}),
            IterateKeys(iterator.get()));
}

TEST_P(BackendConformanceTest, DoomAndSizeByLastUse) {
  if (!GetParam().tracks_last_use) GTEST_SKIP() << "no last-use times";
  const base::WallTime t0 = clock_.Now();
  const char* keys[] = {"first", "second", "third"};
  for (const char* key : keys) {
    EntryOpenResult entry = Create(key);
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(5, Write(entry.entry(), 1, 0, "bytes", false));
    clock_.Advance(base::TimeDelta::FromSeconds(10));
  }
  const base::WallTime t1 = t0 + base::TimeDelta::FromSeconds(10);
  const base::WallTime t2 = t0 + base::TimeDelta::FromSeconds(20);

  const int64_t one = AwaitSize([&](SizeCompletionCallback cb) {
    return backend_->SizeOfEntriesBetween(t1, t2, std::move(cb));
  });
  if (GetParam().sizes_are_file_sizes) {
    EXPECT_EQ(256, one) << "6 + 5 + 144 bytes, rounded";
  } else if (GetParam().sizes_by_time) {
    EXPECT_EQ(static_cast<int64_t>(strlen("second") + 5) +
                  GetParam().entry_overhead,
              one);
  } else {
    EXPECT_EQ(net::ERR_NOT_IMPLEMENTED, one);
  }

  EXPECT_EQ(net::OK, AwaitInt([&](net::NetCompletionCallback cb) {
              return backend_->DoomEntriesBetween(t1, t2, std::move(cb));
            }));
  EXPECT_EQ(net::ERR_FAILED, OpenE("second").net_error());
  EXPECT_EQ(2, Count());
  // A null end means no upper bound: the same as DoomEntriesSince.
  EXPECT_EQ(net::OK, AwaitInt([&](net::NetCompletionCallback cb) {
              return backend_->DoomEntriesBetween(t1, base::WallTime(),
                                                  std::move(cb));
            }));
  EXPECT_EQ(net::ERR_FAILED, OpenE("third").net_error());
  EXPECT_EQ(net::OK, OpenE("first").net_error());
  EXPECT_EQ(net::OK, AwaitInt([&](net::NetCompletionCallback cb) {
              return backend_->DoomEntriesSince(t0, std::move(cb));
            }));
  EXPECT_EQ(0, Count());
  EXPECT_EQ(0, AwaitSize([&](SizeCompletionCallback cb) {
              return backend_->CalculateSizeOfAllEntries(std::move(cb));
            }));
}

TEST_P(BackendConformanceTest, EvictionKeepsTheStoreInsideItsLimit) {
  constexpr int64_t kLimit = 64 * 1024;
  Open(kLimit);
  const std::string block(4000, 'b');
  for (int i = 0; i < 40; ++i) {
    EntryOpenResult entry = Create("key" + std::to_string(i));
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4000, Write(entry.entry(), 1, 0, block, false));
    // Each entry is older than the next, also for stores that keep use
    // times in whole seconds.
    clock_.Advance(base::TimeDelta::FromSeconds(1));
  }
  // A store may start evicting only once the writes that overfilled it have
  // finished: the first size waits for those writes, the second for the
  // eviction they started.
  auto size = [&] {
    return AwaitSize([&](SizeCompletionCallback cb) {
      return backend_->CalculateSizeOfAllEntries(std::move(cb));
    });
  };
  EXPECT_GT(size(), 0);
  EXPECT_LE(size(), kLimit);
  EXPECT_LT(Count(), 40);
  if (GetParam().tracks_last_use) {
    EXPECT_EQ(net::ERR_FAILED, OpenE("key0").net_error()) << "oldest first";
    EXPECT_EQ(net::OK, OpenE("key39").net_error());
  }
}

TEST_P(BackendConformanceTest, ReopenKeepsTheData) {
  if (!GetParam().persistent) GTEST_SKIP() << "the store keeps nothing";
  {
    EntryOpenResult entry = Create("kept");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, Write(entry.entry(), 1, 0, "data", false));
  }
  backend_.reset();
  env_.RunUntilIdle();
  Open(kDefaultSize);
  EntryOpenResult entry = OpenE("kept");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ("data", Read(entry.entry(), 1, 0, 10));
}

// A caller that wants no answer gives no callback: the operation still
// runs, and an entry handed out to nobody is given back rather than left
// open (a store that persists would drop it at its next start).
TEST_P(BackendConformanceTest, OperationsWithoutACallbackStillRun) {
  // On the fresh store, perhaps before its index is read: a count, and an
  // iteration that is at its end at once.
  (void)backend_->CountEntries({});
  std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
  EntryOpenResult step = iterator->OpenNextEntry({});
  EXPECT_NE(net::OK, step.net_error());
  env_.RunUntilIdle();
  EntryOpenResult made = backend_->CreateEntry("unwatched", kPriority, {});
  if (made.net_error() != net::ERR_IO_PENDING) {
    ASSERT_EQ(net::OK, made.net_error());
    made = EntryOpenResult();
  }
  // Answered after the create, which has then been handed back.
  EXPECT_EQ(net::OK, OpenE("unwatched").net_error());
  const int64_t unwatched_size = backend_->CalculateSizeOfAllEntries({});
  if (unwatched_size != net::ERR_IO_PENDING) {
    EXPECT_GT(unwatched_size, 0);
  }
  const int64_t between_size =
      backend_->SizeOfEntriesBetween(base::WallTime(), base::WallTime(), {});
  if (between_size != net::ERR_IO_PENDING) {
    EXPECT_EQ(GetParam().sizes_by_time, between_size != net::ERR_NOT_IMPLEMENTED);
  }
  EXPECT_GE(AwaitSize([&](SizeCompletionCallback cb) {
              return backend_->CalculateSizeOfAllEntries(std::move(cb));
            }),
            0);
  if (GetParam().persistent) {
    Open(kDefaultSize);
    EXPECT_EQ(net::OK, OpenE("unwatched").net_error()) << "kept over a reopen";
  }
}

TEST_P(BackendConformanceTest, EntriesOutliveTheirStore) {
  EntryOpenResult entry = Create("orphan");
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(3, Write(entry.entry(), 0, 0, "abc", false));
  backend_.reset();
  env_.RunUntilIdle();
  // The holder can still look and must still close; writes either fail
  // cleanly or, where the entry's files are its own, still land.
  EXPECT_EQ("orphan", entry.entry()->EntryKey());
  if (GetParam().entries_write_without_store) {
    EXPECT_EQ(1, Write(entry.entry(), 0, 0, "x", false));
    EXPECT_EQ(3, entry.entry()->StreamSize(0));
  } else {
    EXPECT_LT(Write(entry.entry(), 0, 0, "x", false), 0);
  }
}

// An iterator that took a step may be let go after its store: it touches
// nothing of the store, and a step after the store is gone fails.
TEST_P(BackendConformanceTest, IteratorsOutliveTheirStore) {
  for (const char* key : {"a", "b", "c"}) {
    ASSERT_EQ(net::OK, Create(key).net_error());
  }
  std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
  {
    EntryOpenResult first = Await([&](EntryOpenResultCallback cb) {
      return iterator->OpenNextEntry(std::move(cb));
    });
    ASSERT_EQ(net::OK, first.net_error());
  }
  env_.RunUntilIdle();
  backend_.reset();
  env_.RunUntilIdle();
  EntryOpenResult late = Await([&](EntryOpenResultCallback cb) {
    return iterator->OpenNextEntry(std::move(cb));
  });
  EXPECT_NE(net::OK, late.net_error());
  iterator.reset();
  env_.RunUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(
    AllStores, BackendConformanceTest, testing::ValuesIn(Factories()),
    [](const testing::TestParamInfo<BackendFactory>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace disk_cache

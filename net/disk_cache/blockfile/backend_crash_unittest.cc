// What the block-file store finds at start-up after a process died under
// it, and after its closed files were damaged: a child writing entries is
// killed with SIGKILL at seeded points, and single fields of the index and
// of a block file are overwritten or cut, then the store is built under
// each recovery policy.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/hash.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/create_cache_backend.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

constexpr char kDirVariable[] = "BLOCKFILE_CRASH_CHILD_DIR";
constexpr char kRoundVariable[] = "BLOCKFILE_CRASH_CHILD_ROUND";

using test::IsPending;
using test::IsPendingOpen;

int64_t ErrorSamples(int32_t sample) {
  for (const auto& [value, count] :
       base::GetHistogramSamplesForTesting("DiskCache.0.Error")) {
    if (value == sample) return count;
  }
  return 0;
}

std::string KeyOf(int round, int gen) {
  return "crash-" + std::to_string(round) + "-" + std::to_string(gen);
}

// The bytes written under `key`: fixed by the key, of a length that spans
// every block size and external files.
std::string Payload(const std::string& key) {
  std::minstd_rand fill(static_cast<uint32_t>(std::hash<std::string>()(key)));
  const size_t length = 1 + fill() % 40000;
  std::string data;
  while (data.size() < length) data.push_back(static_cast<char>('a' + fill() % 26));
  return data;
}

class Store {
 public:
  explicit Store(const base::FilePath& dir)
      : backend_(BackendImpl::CreateWithOwnThread(dir, kDiskCacheKind)) {
    EXPECT_TRUE(backend_->SetMaxSize(16 * 1024 * 1024));
    ResultWaiter<int> waiter;
    init_result_ = waiter.Get(backend_->Init(waiter.callback()), IsPending);
  }
  int init_result() const { return init_result_; }
  EntryOpenResult Open(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()), IsPendingOpen);
  }
  EntryOpenResult Create(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->CreateEntry(key, {}, waiter.callback()), IsPendingOpen);
  }

 private:
  std::unique_ptr<BackendImpl> backend_;
  int init_result_ = net::ERR_FAILED;
};

int WriteAll(DiskCacheEntry* entry, const std::string& data) {
  auto buffer = BufferOf(data);
  ResultWaiter<int> waiter;
  return waiter.Get(entry->WriteData(1, 0, buffer.get(), buffer->size(),
                                     waiter.callback(), /*truncate=*/true),
                    IsPending);
}

// The whole of stream 1, or "error N".
std::string ReadAll(DiskCacheEntry* entry) {
  const int size = entry->StreamSize(1);
  auto buffer = net::SizedNetBuffer::Create(std::max(size, 1));
  ResultWaiter<int> waiter;
  const int rv = waiter.Get(
      entry->ReadData(1, 0, buffer.get(), size, waiter.callback()), IsPending);
  if (rv < 0) return "error " + std::to_string(rv);
  return std::string(buffer->data(), static_cast<size_t>(rv));
}

// The child: makes one new entry after another and says so after each,
// until it is killed.
TEST(BlockFileCrashChild, WriteUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  const char* round = std::getenv(kRoundVariable);
  if (!dir || !round) GTEST_SKIP() << "run by BlockFileCrashTest only";
  test::CacheTaskEnvironment env;
  Store store{base::FilePath(dir)};
  ASSERT_EQ(net::OK, store.init_result());
  for (int gen = 0;; ++gen) {
    const std::string key = KeyOf(std::atoi(round), gen);
    EntryOpenResult entry = store.Create(key);
    if (entry.net_error() == net::OK) WriteAll(entry.entry(), Payload(key));
    entry = EntryOpenResult();
    if (gen % 3 == 0) env.RunUntilIdle();
    std::printf("%d\n", gen);
    std::fflush(stdout);
  }
}

// Starts the child of `round` and kills it once it has reported
// `kill_after` entries. The highest entry it reported, or -1.
int RunChildAndKill(const base::FilePath& dir, int round, int kill_after) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  base::LaunchOptions options;
  options.environment_changes[kDirVariable] = dir.value();
  options.environment_changes[kRoundVariable] = std::to_string(round);
  base::PeerProcessForTesting child;
  EXPECT_TRUE(child.Start({self, "--gtest_filter=BlockFileCrashChild.WriteUntilKilled"},
                          options));
  int reported = -1;
  while (reported + 1 < kill_after) {
    std::optional<std::string> line = child.ReadLine(base::TimeDelta::FromSeconds(30));
    if (!line) break;
    reported = std::atoi(line->c_str());
  }
  EXPECT_EQ(kill_after - 1, reported) << "the child stopped reporting";
  EXPECT_EQ(0, ::kill(child.process().Pid(), SIGKILL));
  EXPECT_TRUE(child.WaitForExit(base::TimeDelta::FromSeconds(30), nullptr));
  return reported;
}

TEST(BlockFileCrashTest, EntriesReadBackWholeOrNotAtAllAfterSIGKILL) {
  test::CacheTaskEnvironment env;
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath().Append("cache");
  std::minstd_rand seeds(20260135);
  int survived = 0;
  for (int round = 0; round < 4; ++round) {
    const int kill_after = 5 + static_cast<int>(seeds() % 60);
    const int reported = RunChildAndKill(dir, round, kill_after);
    ASSERT_GE(reported, 0);
    const int64_t crashes = ErrorSamples(11);
    {
      Store store(dir);
      ASSERT_EQ(net::OK, store.init_result()) << "round " << round;
      EXPECT_EQ(crashes + 1, ErrorSamples(11)) << "the crash flag was left set";
      // Every round so far, including the entries the child never reported.
      for (int r = 0; r <= round; ++r) {
        for (int gen = 0; gen <= reported + 2; ++gen) {
          const std::string key = KeyOf(r, gen);
          EntryOpenResult entry = store.Open(key);
          if (entry.net_error() != net::OK) continue;
          const std::string bytes = ReadAll(entry.entry());
          if (bytes.empty()) continue;  // made, but its data never landed
          EXPECT_EQ(Payload(key), bytes) << key << " round " << round;
          if (r == round) ++survived;
        }
      }
      // The store takes new entries and keeps them.
      const std::string key = "after-" + std::to_string(round);
      EntryOpenResult entry = store.Create(key);
      ASSERT_EQ(net::OK, entry.net_error());
      ASSERT_EQ(static_cast<int>(Payload(key).size()), WriteAll(entry.entry(), Payload(key)));
    }
    env.RunUntilIdle();
    Store reopened(dir);
    ASSERT_EQ(net::OK, reopened.init_result());
    const std::string key = "after-" + std::to_string(round);
    EntryOpenResult entry = reopened.Open(key);
    ASSERT_EQ(net::OK, entry.net_error()) << key;
    EXPECT_EQ(Payload(key), ReadAll(entry.entry()));
  }
  EXPECT_GT(survived, 0) << "nothing the child wrote survived";
}


// Start-up with damaged files. The store is filled and closed, one field
// is damaged with the system's own tools, and the store is built under
// recovery policies 1 and 2: policy 1 wipes once and builds a new, empty
// store, and the old files are deleted in the background; policy 2
// reports the failure and leaves the files as they are. A damaged index
// mark is one more damaged field: the block files still say whose the
// directory is. A directory that also holds a file the store never makes
// is not the store's to wipe, whatever the policy.
class BlockFileStartupDamageTest : public testing::Test {
 protected:
  void Fill(const base::FilePath& dir) {
    Store store(dir);
    ASSERT_EQ(net::OK, store.init_result());
    EntryOpenResult entry = store.Create("kept");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, WriteAll(entry.entry(), "data"));
    entry = EntryOpenResult();
    env_.RunUntilIdle();
  }
  BackendCreationResult Build(const base::FilePath& dir, ResetPolicy policy) {
    ResultWaiter<BackendCreationResult> waiter;
    BackendCreationResult immediate = CreateCacheBackend(
        kDiskCacheKind, BackendChoice::kBlockFile, nullptr, dir, 8 * 1024 * 1024,
        policy, nullptr, waiter.callback());
    return waiter.Get(std::move(immediate), [](const BackendCreationResult& r) {
      return r.net_error == net::ERR_IO_PENDING;
    });
  }
  std::string Contents(const base::FilePath& file) {
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(file, &bytes)) << file.value();
    return bytes;
  }

  test::CacheTaskEnvironment env_;
};

TEST_F(BlockFileStartupDamageTest, PoliciesOnDamagedFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> tool;  // run with the directory appended to the file
    const char* file;
    bool foreign_file = false;  // a file the store never makes lies beside
  };
  const std::vector<std::string> kZeroMagic = {
      "dd", "if=/dev/zero", "bs=1", "seek=0", "count=4", "conv=notrunc", "status=none"};
  const Case kCases[] = {
      {"index cut below its minimum", {"truncate", "-s", "100000"}, "index"},
      {"index version zeroed",
       {"dd", "if=/dev/zero", "bs=1", "seek=4", "count=4", "conv=notrunc", "status=none"}, "index"},
      {"index table length zeroed",
       {"dd", "if=/dev/zero", "bs=1", "seek=28", "count=4", "conv=notrunc", "status=none"}, "index"},
      {"block file magic zeroed", kZeroMagic, "data_1"},
      {"index magic zeroed", kZeroMagic, "index"},
      {"index magic zeroed beside a foreign file", kZeroMagic, "index", true},
  };
  for (const Case& c : kCases) {
    for (ResetPolicy policy : {ResetPolicy::kResetOnError, ResetPolicy::kNeverReset}) {
      SCOPED_TRACE(std::string(c.what) + ", policy " +
                   std::to_string(static_cast<int>(policy)));
      base::ScopedTempDir temp;
      ASSERT_TRUE(temp.CreateUniqueTempDir());
      const base::FilePath dir = temp.GetPath().Append("cache");
      Fill(dir);
      env_.RunUntilIdle();
      const base::FilePath target = dir.Append(c.file);
      std::vector<std::string> argv = c.tool;
      argv.push_back(c.tool[0] == "dd" ? "of=" + target.value() : target.value());
      // The helper reports a tool that fails; only the damage counts here.
      (void)base::RunPeerProcess(argv);
      const std::string damaged = Contents(target);
      if (c.foreign_file) {
        ASSERT_TRUE(base::WriteFile(dir.Append("notes.txt"), "mine"));
      }
      BackendCreationResult result = Build(dir, policy);
      if (!c.foreign_file && policy == ResetPolicy::kResetOnError) {
        ASSERT_EQ(net::OK, result.net_error);
        ResultWaiter<EntryOpenResult> open;
        EXPECT_NE(net::OK,
                  open.Get(result.backend->OpenEntry("kept", {}, open.callback()),
                           IsPendingOpen)
                      .net_error())
            << "the wipe left the old entry";
        ResultWaiter<EntryOpenResult> create;
        EntryOpenResult entry =
            create.Get(result.backend->CreateEntry("new", {}, create.callback()),
                       IsPendingOpen);
        ASSERT_EQ(net::OK, entry.net_error());
        EXPECT_EQ(3, WriteAll(entry.entry(), "new"));
        entry = EntryOpenResult();
        env_.RunUntilIdle();
        EXPECT_FALSE(base::PathExists(temp.GetPath().Append("old_cache_000")))
            << "the damaged files moved aside are deleted in the background";
      } else {
        EXPECT_EQ(net::ERR_FAILED, result.net_error);
        EXPECT_FALSE(result.backend);
        EXPECT_EQ(damaged, Contents(target)) << "the damaged file was touched";
        EXPECT_TRUE(base::PathExists(dir.Append(c.file == std::string("index")
                                                    ? "data_1"
                                                    : "index")));
        if (c.foreign_file) {
          EXPECT_EQ("mine", Contents(dir.Append("notes.txt")));
        }
      }
      result.backend.reset();
      env_.RunUntilIdle();
    }
  }
}

// The eviction lists' words of the index (a pending list change and the
// list heads) and the links of the node a pending change names are read at
// every start-up. Damaged, they fail the start-up like any other damaged
// index: the store is rebuilt under policy 1 and reported under policy 2,
// and the process goes on.
TEST_F(BlockFileStartupDamageTest, DamagedListWordsFailTheStartUpOnly) {
  constexpr int64_t kPendingNode = 328, kPendingOp = 332, kPendingList = 336;
  constexpr int64_t kHead0 = 288, kHead1 = 292;
  constexpr uint32_t kExternal = 0x80000001;
  struct Word {
    int64_t offset;
    uint32_t value;  // 0: the head of list 0
  };
  struct Case {
    const char* what;
    std::vector<Word> index;
    // A link of the head node of list 0 (its next at 16) set to an external
    // address under a recomputed self hash.
    bool damage_head_node = false;
  };
  const Case kCases[] = {
      {"pending node not an address", {{kPendingNode, 5}}},
      {"unknown pending operation", {{kPendingNode, 0}, {kPendingOp, 7}}},
      {"pending list 5", {{kPendingNode, 0}, {kPendingOp, 1}, {kPendingList, 5}}},
      {"pending operation 0 with a node", {{kPendingNode, 0}, {kPendingOp, 0}}},
      {"list head in an external file", {{kHead1, kExternal}}},
      {"pending removal of a node with an external link",
       {{kPendingNode, 0}, {kPendingOp, 2}, {kPendingList, 0}},
       true},
  };
  auto read_u32 = [](const base::FilePath& path, int64_t offset) {
    base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
    std::vector<uint8_t> bytes(4);
    EXPECT_TRUE(file.ReadExactly(offset, bytes));
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  };
  auto write_u32 = [](const base::FilePath& path, int64_t offset, uint32_t v) {
    base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    const std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    EXPECT_TRUE(file.WriteExactly(offset, bytes));
  };
  for (const Case& c : kCases) {
    for (ResetPolicy policy : {ResetPolicy::kResetOnError, ResetPolicy::kNeverReset}) {
      SCOPED_TRACE(std::string(c.what) + ", policy " +
                   std::to_string(static_cast<int>(policy)));
      base::ScopedTempDir temp;
      ASSERT_TRUE(temp.CreateUniqueTempDir());
      const base::FilePath dir = temp.GetPath().Append("cache");
      Fill(dir);
      const base::FilePath index = dir.Append("index");
      const uint32_t head = read_u32(index, kHead0);
      ASSERT_NE(0u, head) << "the kept entry heads list 0";
      for (const Word& w : c.index) {
        write_u32(index, w.offset, w.value ? w.value : head);
      }
      if (c.damage_head_node) {
        const base::FilePath rankings = dir.Append("data_0");
        const int64_t at = 8192 + 36 * int64_t{head & 0xFFFF};
        base::File file(rankings, base::File::FLAG_OPEN | base::File::FLAG_READ |
                                      base::File::FLAG_WRITE);
        std::vector<uint8_t> node(36);
        ASSERT_TRUE(file.ReadExactly(at, node));
        for (int i = 0; i < 4; ++i) node[16 + i] = static_cast<uint8_t>(kExternal >> (8 * i));
        const uint32_t hash = base::StableHash32(std::span<const uint8_t>(node.data(), 32));
        for (int i = 0; i < 4; ++i) node[32 + i] = static_cast<uint8_t>(hash >> (8 * i));
        ASSERT_TRUE(file.WriteExactly(at, node));
      }
      BackendCreationResult result = Build(dir, policy);
      if (policy == ResetPolicy::kResetOnError) {
        ASSERT_EQ(net::OK, result.net_error);
        EXPECT_EQ(0, result.backend->CountEntries({}));
        ResultWaiter<EntryOpenResult> create;
        EntryOpenResult entry =
            create.Get(result.backend->CreateEntry("new", {}, create.callback()),
                       IsPendingOpen);
        ASSERT_EQ(net::OK, entry.net_error());
        EXPECT_EQ(3, WriteAll(entry.entry(), "new"));
      } else {
        EXPECT_EQ(net::ERR_FAILED, result.net_error);
        EXPECT_FALSE(result.backend);
      }
      result.backend.reset();
      env_.RunUntilIdle();
    }
  }
}

}  // namespace
}  // namespace disk_cache

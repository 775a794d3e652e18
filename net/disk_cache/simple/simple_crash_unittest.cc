// A child process writes entries through the simple store and is killed
// with SIGKILL at points chosen by fixed seeds. After each kill the
// directory reopens with a stale index that is rebuilt, and every entry
// either reads back as exactly one generation's bytes, fails to open, or
// fails its read with a checksum mismatch (and is gone at the next open).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

constexpr int kKeys = 12;
constexpr char kDirVariable[] = "SIMPLE_CRASH_CHILD_DIR";

using test::IsPending;
using test::IsPendingOpen;

std::string KeyOf(int i) { return "crash-key-" + std::to_string(i); }

// The bytes of generation `gen` of `key`: a header naming both, then a
// filler fixed by them, of a length fixed by them.
std::string Payload(const std::string& key, int gen) {
  std::string data = key + "#" + std::to_string(gen) + "#";
  const size_t length = 200 + static_cast<size_t>((gen * 7919) % 30000);
  std::minstd_rand fill(static_cast<uint32_t>(gen * 131 + key.size()));
  while (data.size() < length) data.push_back(static_cast<char>('a' + fill() % 26));
  return data;
}

// The generation the bytes claim, when they are exactly its payload.
bool IsOneGeneration(const std::string& key, const std::string& bytes) {
  const std::string prefix = key + "#";
  if (bytes.compare(0, prefix.size(), prefix) != 0) return false;
  const int gen = std::atoi(bytes.c_str() + prefix.size());
  return bytes == Payload(key, gen);
}

class Store {
 public:
  explicit Store(const base::FilePath& dir) {
    backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir, nullptr, nullptr,
                                                   64 * 1024 * 1024, kDiskCacheKind);
    ResultWaiter<int> waiter;
    backend_->Init(waiter.callback());
    EXPECT_EQ(net::OK, waiter.Get(net::ERR_IO_PENDING, IsPending));
  }
  SimpleBackendImpl* operator->() { return backend_.get(); }
  EntryOpenResult Open(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenEntry(key, {}, waiter.callback()), IsPendingOpen);
  }
  EntryOpenResult OpenOrCreate(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(backend_->OpenOrCreateEntry(key, {}, waiter.callback()),
                      IsPendingOpen);
  }

 private:
  std::unique_ptr<SimpleBackendImpl> backend_;
};

int WriteAll(DiskCacheEntry* entry, const std::string& data) {
  auto buffer = BufferOf(data);
  ResultWaiter<int> waiter;
  return waiter.Get(entry->WriteData(1, 0, buffer.get(), buffer->size(),
                                     waiter.callback(), /*truncate=*/true),
                    IsPending);
}

// -1 with the error in `rv` when the read fails.
std::string ReadAll(DiskCacheEntry* entry, int* rv) {
  const int size = entry->StreamSize(1);
  auto buffer = net::SizedNetBuffer::Create(std::max(size, 1));
  ResultWaiter<int> waiter;
  *rv = waiter.Get(entry->ReadData(1, 0, buffer.get(), size, waiter.callback()),
                   IsPending);
  return *rv > 0 ? std::string(buffer->data(), static_cast<size_t>(*rv)) : "";
}

// The child: overwrites the entries generation after generation and says
// so after each write, until it is killed.
TEST(SimpleCrashChild, WriteUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by SimpleCrashTest only";
  test::CacheTaskEnvironment env;
  Store store{base::FilePath(dir)};
  // A new file in the directory: whatever index the last run left is stale.
  {
    EntryOpenResult marker = store.OpenOrCreate("run-" + std::to_string(getpid()));
    marker = EntryOpenResult();
    env.RunUntilIdle();
  }
  for (int gen = 1;; ++gen) {
    const std::string key = KeyOf(gen % kKeys);
    EntryOpenResult entry = store.OpenOrCreate(key);
    if (entry.net_error() == net::OK) WriteAll(entry.entry(), Payload(key, gen));
    entry = EntryOpenResult();
    if (gen % 3 == 0) env.RunUntilIdle();
    std::printf("%d\n", gen);
    std::fflush(stdout);
  }
}

// Reads lines from the child until it has reported `kill_after` writes,
// then kills it.
void RunChildAndKill(const base::FilePath& dir, int kill_after) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  base::LaunchOptions options;
  options.descriptor_remaps = {{fds[1], STDOUT_FILENO}};
  options.die_with_parent = true;
  options.environment_changes[kDirVariable] = dir.value();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  base::Process child = base::LaunchProcess(
      {self, "--gtest_filter=SimpleCrashChild.WriteUntilKilled"}, options);
  close(fds[1]);
  ASSERT_TRUE(child.IsValid());
  std::string seen;
  int reported = 0;
  char chunk[256];
  ssize_t got = 0;
  while (reported < kill_after && (got = read(fds[0], chunk, sizeof(chunk))) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') ++reported;
    }
  }
  ::kill(child.Pid(), SIGKILL);
  int status = 0;
  waitpid(child.Pid(), &status, 0);
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";
}

TEST(SimpleCrashTest, EntriesReadBackWholeOrNotAtAllAfterSIGKILL) {
  test::CacheTaskEnvironment env;
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath().Append("cache");
  // A clean start leaves an index file, which every kill then makes stale.
  {
    Store store(dir);
    EntryOpenResult entry = store.OpenOrCreate(KeyOf(0));
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_GT(WriteAll(entry.entry(), Payload(KeyOf(0), 0)), 0);
    entry = EntryOpenResult();
    env.RunUntilIdle();
  }
  env.RunUntilIdle();
  std::minstd_rand seeds(20261228);
  int written_back = 0;  // entries of the child seen whole
  for (int round = 0; round < 4; ++round) {
    const int kill_after = 5 + static_cast<int>(seeds() % 40);
    RunChildAndKill(dir, kill_after);
    {
      Store store(dir);
      env.RunUntilIdle();
      EXPECT_EQ(IndexInitMethod::kRecovered, store->index()->init_method())
          << "round " << round;
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = KeyOf(i);
        EntryOpenResult entry = store.Open(key);
        if (entry.net_error() != net::OK) continue;
        int rv = 0;
        const std::string bytes = ReadAll(entry.entry(), &rv);
        if (rv < 0) {
          // The end record refused the bytes: unreadable or a mismatch.
          EXPECT_TRUE(rv == net::ERR_CACHE_CHECKSUM_MISMATCH ||
                      rv == net::ERR_CACHE_CHECKSUM_READ_FAILURE)
              << key << " " << rv;
          entry = EntryOpenResult();
          env.RunUntilIdle();
          EXPECT_NE(net::OK, store.Open(key).net_error()) << key << " stays doomed";
          continue;
        }
        EXPECT_TRUE(IsOneGeneration(key, bytes))
            << key << " round " << round << ": " << bytes.size() << " bytes";
        if (bytes.compare(0, key.size() + 2, key + "#0") != 0) ++written_back;
      }
    }
    // The store's last index write lands before the next child starts.
    env.RunUntilIdle();
  }
  EXPECT_GT(written_back, 0) << "the child wrote nothing that survived";
}

// The child of the rename trace: a new store writes its index once.
TEST(SimpleIndexWriteChild, WriteTheIndex) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by SimpleIndexFileRenameTest only";
  test::CacheTaskEnvironment env;
  Store store{base::FilePath(dir)};
  env.RunUntilIdle();
}

TEST(SimpleIndexFileRenameTest, TheIndexIsRenamedIntoPlace) {
  test::CacheTaskEnvironment env;
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath().Append("cache");
  const base::FilePath trace = temp.GetPath().Append("trace");
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  base::LaunchOptions options;
  options.wait_for_exit = true;
  options.environment_changes[kDirVariable] = dir.value();
  base::Process tracer = base::LaunchProcess(
      {"strace", "-f", "-e", "trace=rename,renameat,renameat2", "-o", trace.value(),
       self, "--gtest_filter=SimpleIndexWriteChild.WriteTheIndex"},
      options);
  ASSERT_TRUE(tracer.IsValid());
  std::string log;
  ASSERT_TRUE(base::ReadFileToString(trace, &log));
  const std::string from = "\"" + dir.value() + "/index-dir/temp-index\"";
  const std::string to = "\"" + dir.value() + "/index-dir/the-real-index\"";
  bool renamed = false;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t at_from = line.find(from);
    renamed |= line.find("rename") != std::string::npos &&
               at_from != std::string::npos && line.find(to, at_from) != std::string::npos &&
               line.find(") = 0") != std::string::npos;
    start = end + 1;
  }
  EXPECT_TRUE(renamed) << log;
}

}  // namespace
}  // namespace disk_cache

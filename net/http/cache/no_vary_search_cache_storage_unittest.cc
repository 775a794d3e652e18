// The No-Vary-Search storage over a temporary directory and the thread
// pool: what one run journals, the next one loads, also from damaged files.

#include "net/http/cache/no_vary_search_cache_storage.h"

#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Both insertions and lookups go through this helper, so they use the same canonical form of a
// URL.
HttpRequestInfo Request(const std::string& url) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(url);
  request.method = "GET";
  return request;
}

// The rule tells the index to ignore "utm": a response stored for ?utm=1 also answers ?utm=2,
// while a difference in another parameter still counts.
const HttpResponseHeaders& IgnoresUtm() {
  static const HttpResponseHeaders headers(HttpText::JoinRawHeaderBlock(
      "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"utm\")\n"));
  return headers;
}

// The recorded URL that answers `url`, or "" for none.
std::string Found(NoVarySearchCache& cache, const std::string& url) {
  auto result = cache.Lookup(Request(url));
  return result ? result->original_url.spec() : "";
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The marker keeps a missing file apart from an empty one, which reads as "".
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<absent>";
}

void Write(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next step looks at it.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::map<int64_t, int64_t> Samples(const std::string& name) {
  // Samples outlive a single test, so the tests compare counts taken before and after a step
  // instead of absolute numbers.
  return base::GetHistogramSamplesForTesting(name);
}

int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, n] : Samples(name)) total += n;
  return total;
}

int64_t LoadResults(NoVarySearchLoadResult result) {
  std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting("HttpCache.NoVarySearch.LoadResult");
  // Indexing a map yields 0 for a bucket that has no samples yet, so an unseen result needs no
  // special case.
  return samples[static_cast<int64_t>(result)];
}

// Each test gets its own thread pool and temporary directory, while the test thread plays the
// owner sequence. Replies run only when Settle is called, which makes the order of events
// predictable.
class NoVarySearchCacheStorageTest : public testing::Test {
 protected:
  NoVarySearchCacheStorageTest() {
    base::ThreadPool::CreateAndStartInstance("NoVarySearchStorageTest");
    EXPECT_TRUE(temp_.CreateUniqueTempDir("nvs-storage"));
    // Only the parent exists at this point; creating "storage" itself is left to the load.
    dir_ = fs::path(temp_.GetPath().value()) / "storage";
  }
  ~NoVarySearchCacheStorageTest() override {
    // Pending deletions and replies must run while the pool still exists.
    Settle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Runs the background sequence and the replies it posts here.
  void Settle() {
    // One round covers one trip to the background and back. Folding a journal takes more: the
    // append asks for a snapshot, the reply here serialises it, and the next round writes it.
    for (int i = 0; i < 4; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
  }

  std::unique_ptr<NoVarySearchCache> Load(NoVarySearchCacheStorage* storage,
                                          uint64_t max_entries = 10) {
    std::unique_ptr<NoVarySearchCache> loaded;
    bool answered = false;
    // The callback holds pointers to two locals. That works because Settle runs it before this
    // function returns.
    storage->Load(
        NoVarySearchFileOperations::Create(base::FilePath(),
                                           base::FilePath(dir_.string())),
        max_entries,
        base::BindSingleUse(
            [](std::unique_ptr<NoVarySearchCache>* out, bool* answered,
               std::unique_ptr<NoVarySearchCache> cache) {
              *out = std::move(cache);
              *answered = true;
            },
            &loaded, &answered));
    Settle();
    // Tells a load that answered null from one that never answered, as `loaded` is null in both
    // cases.
    EXPECT_TRUE(answered);
    return loaded;
  }

  fs::path Snapshot() const { return dir_ / "snapshot.baf"; }
  fs::path Journal() const { return dir_ / "journal.baj"; }

  // Gives the test thread the task runner that Load captures for its replies, so it must exist
  // before any load.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT,
                                     /*is_main_thread=*/true};
  base::ScopedTempDir temp_;
  fs::path dir_;
};

TEST_F(NoVarySearchCacheStorageTest, FirstRunWritesAnEmptySnapshotAndJournal) {
  // A missing snapshot is counted as unreadable, although the load goes on and succeeds with an
  // empty index.
  const int64_t before = LoadResults(NoVarySearchLoadResult::kSnapshotUnreadable);
  const int64_t not_found =
      Samples("HttpCache.NoVarySearch.SnapshotLoadError")[-base::FILE_ERROR_NOT_FOUND];
  NoVarySearchCacheStorage storage;
  std::unique_ptr<NoVarySearchCache> cache = Load(&storage, 10);
  ASSERT_TRUE(cache);
  EXPECT_EQ(0u, cache->size());
  EXPECT_EQ(before + 1, LoadResults(NoVarySearchLoadResult::kSnapshotUnreadable));
  EXPECT_EQ(not_found + 1,
            Samples("HttpCache.NoVarySearch.SnapshotLoadError")[-base::FILE_ERROR_NOT_FOUND]);
  // Magic, payload size 12, no entries, the maximum, no partitions.
  EXPECT_EQ(std::string("\x62\xF9\x65\xCE\x0C\0\0\0\0\0\0\0\x0A\0\0\0\0\0\0\0", 20),
            Read(Snapshot()));
  // The journal holds its magic alone: 0x067E4624 with the low byte first.
  EXPECT_EQ(std::string("\x24\x46\x7E\x06", 4), Read(Journal()));
  EXPECT_FALSE(fs::exists(dir_ / "snapshot-new.baf"));
}

// A directory that cannot be made fails the load: nothing is handed back,
// and the failure's time is recorded.
TEST_F(NoVarySearchCacheStorageTest, AnUnusableDirectoryFailsTheLoad) {
  const fs::path blocker = fs::path(temp_.GetPath().value()) / "blocker";
  // A regular file stands where a parent directory is needed, so creating the directory fails
  // whatever privileges the test runs with.
  Write(blocker, "a file where the directory's parent should be");
  dir_ = blocker / "storage";
  const int64_t before = LoadResults(NoVarySearchLoadResult::kDirectoryFailed);
  const int64_t failures = Total("HttpCache.NoVarySearch.LoadTime.Failure");
  const int64_t successes = Total("HttpCache.NoVarySearch.LoadTime.Success");
  NoVarySearchCacheStorage storage;
  EXPECT_EQ(nullptr, Load(&storage));
  EXPECT_EQ(before + 1, LoadResults(NoVarySearchLoadResult::kDirectoryFailed));
  EXPECT_EQ(failures + 1, Total("HttpCache.NoVarySearch.LoadTime.Failure"));
  EXPECT_EQ(successes, Total("HttpCache.NoVarySearch.LoadTime.Success"));
  storage.TakeSnapshot();  // Inert: nothing to write, nowhere to write it.
  Settle();
}

// A journal write that fails (here: a full file system) stops journalling
// for the run: nothing more is written, and the index goes on in memory.
TEST_F(NoVarySearchCacheStorageTest, AFailedAppendStopsJournallingForTheRun) {
  const fs::path mount_point = fs::path(temp_.GetPath().value()) / "small";
  fs::create_directories(mount_point);
  // A file system of 16 KiB makes a write fail for real, without a fake file layer.
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs privileges";
  // A local object, so the mount is gone before the fixture removes the temporary directory around
  // it. The lazy detach works even if a file there is still open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point.string()};
  dir_ = mount_point / "storage";
  const int64_t errors = Total("HttpCache.NoVarySearch.JournalAppendError");
  {
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage, 1000);
    ASSERT_TRUE(cache);
    const std::string long_path(200, 'p');
    // Each record holds a URL of more than 200 bytes, so 300 of them need over 60000 bytes where
    // 16384 fit. The failure comes well before the 64 KiB at which a snapshot would be requested.
    for (int i = 0; i < 300; ++i) {
      cache->InsertFromResponse(
          Request("https://a.test/" + long_path + std::to_string(i) + "?utm=1"),
          IgnoresUtm());
    }
    Settle();
    // Exactly one error, although many appends were queued behind the failing one: the writer
    // drops those without trying to write.
    EXPECT_EQ(errors + 1, Total("HttpCache.NoVarySearch.JournalAppendError"));
    const auto journal_size = fs::file_size(Journal());
    cache->InsertFromResponse(Request("https://a.test/later?utm=1"), IgnoresUtm());
    Settle();
    EXPECT_EQ(journal_size, fs::file_size(Journal())) << "nothing more this run";
    EXPECT_EQ(errors + 1, Total("HttpCache.NoVarySearch.JournalAppendError"));
    // The entry was inserted after the failure, so it can only come from memory.
    EXPECT_EQ("https://a.test/later?utm=1", Found(*cache, "https://a.test/later?utm=2"));
    cache.reset();
  }
  Settle();
}

// The background load is one slice of the network trace.
TEST_F(NoVarySearchCacheStorageTest, LoadingIsTraced) {
  // Events left by earlier tests would be counted too.
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  NoVarySearchCacheStorage storage;
  ASSERT_TRUE(Load(&storage, 10));
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  int slices = 0;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Only the begin event is counted, so a slice with a begin and an end counts once.
    if (event.phase == base::trace_event::TracePhase::kBegin &&
        event.name == "NoVarySearchCacheStorage::Loader::CreateAndLoad") {
      ++slices;
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(1, slices);
}

TEST_F(NoVarySearchCacheStorageTest, InsertionsAndErasuresSurviveRestarts) {
  {
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage);
    ASSERT_TRUE(cache);
    for (const char* url : {"https://a.test/kept?utm=1", "https://a.test/gone?utm=1",
                            "https://b.test/also?utm=1&x=2"}) {
      cache->InsertFromResponse(Request(url), IgnoresUtm());
    }
    // The lookup omits "utm" and still finds the entry, whose handle then names it for the
    // erasure.
    cache->EraseByHandle(cache->Lookup(Request("https://a.test/gone"))->erase_handle);
    Settle();
  }
  // Run 0 applies four records to the empty snapshot and saves the two entries left. Run 1 must
  // find the same two with no records to replay.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The first restart replays the journal into a new snapshot; the
    // second finds everything in that snapshot.
    const int64_t before = LoadResults(NoVarySearchLoadResult::kSuccess);
    std::map<int64_t, int64_t> replayed =
        Samples("HttpCache.NoVarySearch.ReplayedJournalEntries");
    std::map<int64_t, int64_t> loaded = Samples("HttpCache.NoVarySearch.EntriesLoaded");
    const int64_t successes = Total("HttpCache.NoVarySearch.LoadTime.Success");
    const int64_t loads = Total("HttpCache.NoVarySearch.CacheStorage.CreateAndLoadTime");
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage);
    ASSERT_TRUE(cache);
    EXPECT_EQ(before + 1, LoadResults(NoVarySearchLoadResult::kSuccess));
    // Three insertions less one erasure.
    EXPECT_EQ(2u, cache->size());
    // Three insertions and an erasure are replayed once; a journal of its
    // magic alone replays nothing and records nothing.
    std::map<int64_t, int64_t> replayed_now =
        Samples("HttpCache.NoVarySearch.ReplayedJournalEntries");
    // Bucket 4 stands for the four replayed records and gains a sample in run 0 alone.
    EXPECT_EQ(replayed[4] + (run == 0 ? 1 : 0), replayed_now[4]);
    // The totals are compared as well, so that a sample in some other bucket, such as 0 in run 1,
    // would be noticed.
    EXPECT_EQ(Total("HttpCache.NoVarySearch.ReplayedJournalEntries"),
              [&] {
                int64_t total = 0;
                for (const auto& [bucket, n] : replayed) total += n;
                return total + (run == 0 ? 1 : 0);
              }());
    EXPECT_EQ(loaded[2] + 1, Samples("HttpCache.NoVarySearch.EntriesLoaded")[2]);
    EXPECT_EQ(successes + 1, Total("HttpCache.NoVarySearch.LoadTime.Success"));
    EXPECT_EQ(loads + 1, Total("HttpCache.NoVarySearch.CacheStorage.CreateAndLoadTime"));
    EXPECT_EQ("https://a.test/kept?utm=1", Found(*cache, "https://a.test/kept?utm=9"));
    EXPECT_EQ("", Found(*cache, "https://a.test/gone?utm=9"));
    // "x" is not covered by the rule, so the probe has to repeat x=2 while it may leave out "utm".
    EXPECT_EQ("https://b.test/also?utm=1&x=2",
              Found(*cache, "https://b.test/also?x=2"));
    EXPECT_EQ(std::string("\x24\x46\x7E\x06", 4), Read(Journal()));
  }
}

// Every way the files can be damaged, made by hand from those of a run
// that put one entry into the snapshot and a second into the journal.
TEST_F(NoVarySearchCacheStorageTest, DamagedFilesLoadWhatCanBeTrusted) {
  {
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage);
    ASSERT_TRUE(cache);
    cache->InsertFromResponse(Request("https://a.test/snap?utm=1"), IgnoresUtm());
    // There is no Settle between these steps, yet the tasks keep their order: the first append,
    // the snapshot with its new journal, then the second append. So "snap" ends up only in the
    // snapshot and "jour" only in the journal.
    storage.TakeSnapshot();
    cache->InsertFromResponse(Request("https://a.test/jour?utm=1"), IgnoresUtm());
    Settle();
  }
  const std::string snapshot = Read(Snapshot());
  const std::string journal = Read(Journal());
  const std::string magic = journal.substr(0, 4);
  // The magic and a record's length take 8 bytes, so anything beyond that shows that a record was
  // written.
  ASSERT_GT(journal.size(), 8u);
  using R = NoVarySearchLoadResult;
  // The two flags say which entries must survive. A bad snapshot loses the journal's entry as
  // well, since the journal is then not read. Two stray bytes after a whole record are too few for
  // a length, so the record before them still counts.
  struct Case {
    const char* name;
    std::string snapshot;  // "<absent>" for no file.
    std::string journal;
    bool journal_older;
    R result;
    bool from_snapshot, from_journal;
  } cases[] = {
      {"whole", snapshot, journal, false, R::kSuccess, true, true},
      {"snapshot too short", "ab", journal, false, R::kSnapshotTooShort, false, false},
      {"snapshot magic", "abcdefgh", journal, false, R::kSnapshotBadMagic, false,
       false},
      {"snapshot payload", snapshot.substr(0, 4) + "\x40\0\0\0zz", journal, false,
       R::kSnapshotBadPayload, false, false},
      {"no journal", snapshot, "<absent>", false, R::kJournalUnreadable, true, false},
      {"journal older", snapshot, journal, true, R::kJournalOlderThanSnapshot, true,
       false},
      {"journal too short", snapshot, "ab", false, R::kJournalTooShort, true, false},
      {"journal magic", snapshot, "abcd" + journal.substr(4), false,
       R::kJournalBadMagic, true, false},
      {"first record bad", snapshot, magic + "\xff\0\0\0", false,
       R::kJournalFirstRecordBad, true, false},
      {"later record bad", snapshot, journal + "zz", false, R::kJournalLaterRecordBad,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The load of the previous case rewrote the files, so each case puts down its own.
    fs::remove(Snapshot());
    fs::remove(Journal());
    if (c.snapshot != "<absent>") Write(Snapshot(), c.snapshot);
    if (c.journal != "<absent>") Write(Journal(), c.journal);
    if (c.journal_older) {
      // The load compares modification times, and a gap of ten seconds stays clear even where the
      // file system keeps coarse ones. In the other cases the journal is written after the
      // snapshot.
      fs::last_write_time(Journal(),
                          fs::last_write_time(Snapshot()) - std::chrono::seconds(10));
    }
    const int64_t before = LoadResults(c.result);
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage);
    // None of this damage fails a load; at worst it answers with an empty index.
    ASSERT_TRUE(cache);
    EXPECT_EQ(before + 1, LoadResults(c.result));
    EXPECT_EQ(c.from_snapshot ? "https://a.test/snap?utm=1" : "",
              Found(*cache, "https://a.test/snap"));
    EXPECT_EQ(c.from_journal ? "https://a.test/jour?utm=1" : "",
              Found(*cache, "https://a.test/jour"));
    // The journal always starts afresh.
    EXPECT_EQ(magic, Read(Journal()));
  }
}

// Seeded damage of the two files: one word of the snapshot or of the
// journal is replaced, or a file is cut short, and the index is loaded
// again. The load always answers with an index within its limit and starts
// a new journal; damage to the journal never costs an entry of the
// snapshot (its records are replayed only up to the first bad one); the
// loaded index goes on recording, and what it records survives the next
// restart; nothing beside the storage's own files changes.
TEST_F(NoVarySearchCacheStorageTest, SeededMutationsOfTheFiles) {
  constexpr uint32_t kSeed = 20261229;
  constexpr int kRounds = 200;
  constexpr uint64_t kMaxEntries = 8;
  const std::vector<std::string> kSnapshotUrls = {
      "https://a.test/one?utm=1", "https://a.test/two?utm=2&x=1",
      "https://b.test/three?utm=3"};
  const std::vector<std::string> kJournalUrls = {"https://c.test/four?utm=4",
                                                 "https://c.test/five?utm=5"};
  // The URL with its "utm" parameter (the one the rule ignores) changed.
  auto probe = [](std::string url) {
    // Replaces the one character after "utm=", turning ?utm=2&x=1 into ?utm=9&x=1. The URL must
    // contain "utm=" with a digit behind it.
    url[url.find("utm=") + 4] = '9';
    return url;
  };
  {
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage, kMaxEntries);
    ASSERT_TRUE(cache);
    for (const std::string& url : kSnapshotUrls) {
      cache->InsertFromResponse(Request(url), IgnoresUtm());
    }
    // Splits the entries: the first three go into the snapshot, and what follows goes into the
    // journal that starts with it.
    storage.TakeSnapshot();
    Settle();
    for (const std::string& url : kJournalUrls) {
      cache->InsertFromResponse(Request(url), IgnoresUtm());
    }
    // Adds an insertion and its erasure, so that both kinds of record are there to be damaged.
    cache->InsertFromResponse(Request("https://c.test/gone?utm=1"), IgnoresUtm());
    cache->EraseByHandle(cache->Lookup(Request("https://c.test/gone"))->erase_handle);
    Settle();
  }
  const std::string snapshot = Read(Snapshot());
  const std::string journal = Read(Journal());
  const std::string magic = journal.substr(0, 4);
  ASSERT_GT(journal.size(), 40u);
  // Lies next to the storage directory, so a write that strays outside it would show.
  const fs::path beside = dir_.parent_path() / "beside-the-storage";
  const std::string kBeside(4096, 'B');
  Write(beside, kBeside);

  // The standard fixes this generator's output, and plain remainders are used instead of
  // distributions, so a round named in a failure can be repeated anywhere.
  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    const bool in_journal = random() % 2;
    std::string damaged = in_journal ? journal : snapshot;
    std::string what = in_journal ? "journal" : "snapshot";
    if (random() % 8 == 0) {
      // The remainder is below the current size, so the file always gets shorter and may become
      // empty.
      damaged.resize(random() % damaged.size());
      what += " cut to " + std::to_string(damaged.size());
    } else {
      // The last possible start is size - 4, which keeps all four bytes inside the file: with 41
      // bytes it is 37.
      const size_t at = random() % (damaged.size() - 3);
      uint32_t value = static_cast<uint32_t>(random());
      // Zero, all ones and small numbers are likely to upset lengths, counts and flags; the
      // default keeps a fully random word.
      switch (random() % 4) {
        case 0: value = 0; break;
        case 1: value = 0xFFFFFFFF; break;
        case 2: value = random() % 512; break;
        default: break;
      }
      // Low byte first, like the words of the files, so the value traced below is the one a reader
      // of an aligned word sees.
      for (size_t i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(value >> (8 * i));
      what += "@" + std::to_string(at) + " = " + std::to_string(value);
    }
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round) + ": " +
                 what);
    // Cleared in each round so that the check of the directory's contents sees only what this
    // round left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write(Snapshot(), in_journal ? snapshot : damaged);
    Write(Journal(), in_journal ? damaged : journal);
    {
      NoVarySearchCacheStorage storage;
      std::unique_ptr<NoVarySearchCache> cache = Load(&storage, kMaxEntries);
      ASSERT_TRUE(cache);
      // Holds for damaged snapshots too, where nothing is promised about which entries remain.
      EXPECT_LE(cache->size(), kMaxEntries);
      EXPECT_EQ(magic, Read(Journal())) << "the journal did not start afresh";
      // Only journal damage carries this promise. A damaged snapshot may be dropped whole or load
      // with other contents.
      if (in_journal) {
        for (const std::string& url : kSnapshotUrls) {
          EXPECT_EQ(url, Found(*cache, probe(url))) << url;
        }
      }
      // Shows that the storage still records after damage; the second load below must find this
      // entry.
      cache->InsertFromResponse(Request("https://d.test/after?utm=1"), IgnoresUtm());
      Settle();
    }
    NoVarySearchCacheStorage storage;
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage, kMaxEntries);
    ASSERT_TRUE(cache);
    EXPECT_EQ("https://d.test/after?utm=1", Found(*cache, "https://d.test/after"));
    // The index goes before the storage here, which the storage notices through its weak handle.
    cache.reset();
    Settle();
    // Any temporary file left behind by a snapshot write would fail here.
    for (const auto& file : fs::directory_iterator(dir_)) {
      const std::string name = file.path().filename().string();
      EXPECT_TRUE(name == "snapshot.baf" || name == "journal.baj") << name;
    }
    EXPECT_EQ(kBeside, Read(beside));
  }
}

// A journal grown past 64 KiB (and past the snapshot) is folded into one
// new snapshot.
TEST_F(NoVarySearchCacheStorageTest, LongJournalIsFoldedIntoASnapshot) {
  constexpr int kEntries = 1000;
  {
    NoVarySearchCacheStorage storage;
    // The limit equals the number of entries, so none is evicted and the final count can be exact.
    std::unique_ptr<NoVarySearchCache> cache = Load(&storage, kEntries);
    ASSERT_TRUE(cache);
    // The loop never lets the owner sequence run tasks, so a snapshot requested meanwhile is taken
    // only in Settle, when the index holds all 1000 entries. That snapshot is then written behind
    // the queued appends.
    for (int i = 0; i < kEntries; ++i) {
      cache->InsertFromResponse(
          Request("https://a.test/path-" + std::to_string(i) + "?utm=1"),
          IgnoresUtm());
    }
    Settle();
    // Each record is about 100 bytes: the journal went past 64 KiB once.
    EXPECT_LT(fs::file_size(Journal()), 65536u);
    // Only a snapshot that took in the journalled entries can be this large; the one written by
    // the load was empty.
    EXPECT_GT(fs::file_size(Snapshot()), 65536u);
  }
  NoVarySearchCacheStorage storage;
  std::unique_ptr<NoVarySearchCache> cache = Load(&storage, kEntries);
  ASSERT_TRUE(cache);
  // Nothing was lost in the folding, whichever of the two files an entry was read from.
  EXPECT_EQ(static_cast<uint64_t>(kEntries), cache->size());
  EXPECT_EQ("https://a.test/path-0?utm=1", Found(*cache, "https://a.test/path-0"));
}

}  // namespace
}  // namespace net

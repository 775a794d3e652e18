// The simple store's own promises beyond the shared suite: optimistic
// answers, the limits, dooms and what happens to callbacks once the store
// is gone. Every directory a test leaves is checked by the independent
// reader.

#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/simple/simple_synchronous_entry.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/test/mock_time_task_runner.h"
#include "base/task/thread_pool.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_source_type.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;
using test::IsPendingOpen;

// Every key hashes alike: two keys collide.
class CollidingHasher : public EntryKeyHasher {
 public:
  // Entry hashes name an entry's files and its slot in the active-entry table, so with one
  // constant for all keys any two of them compete for the same files and the same slot.
  uint64_t Hash(const std::string&) const override { return 42; }
};

// Each test runs one store at a time over a fresh temporary directory. The helpers turn the two
// ways an operation can answer, directly or through its callback, into one plain result, so a test
// uses them where the route does not matter and calls the backend itself where it does. Handles a
// test holds as locals are released before TearDown runs.
class SimpleBackendTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // The store goes first and the loop then drains, so that closes and index writes still queued
  // reach the disk before the reader looks at the directory. A test that alters files by hand must
  // therefore leave them in a state the reader accepts.
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
    test::ExpectReaderAccepts(dir_.GetPath());
  }

  // May be called again in one test to reopen the same directory. The assignment constructs the
  // new store before it destroys the one held, so callers reset backend_ and drain the loop first;
  // otherwise two stores would briefly share the directory and the tracker.
  void Open(CacheKind kind = kDiskCacheKind, int64_t max_bytes = 10 * 1024 * 1024,
            std::unique_ptr<EntryKeyHasher> hasher = nullptr) {
    backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                   &tracker_, max_bytes, kind,
                                                   std::move(hasher));
    ResultWaiter<int> waiter;
    backend_->Init(waiter.callback());
    // Init returns nothing, so the pending code is passed in as the immediate answer to make the
    // waiter wait for the callback. That callback reports the prepared directory and says nothing
    // about the index, hence the extra drain below.
    ASSERT_EQ(net::OK, waiter.Get(net::ERR_IO_PENDING, IsPending));
    env_.RunUntilIdle();  // the index loads
  }
  EntryOpenResult Await(EntryOpenResult immediate, ResultWaiter<EntryOpenResult>* waiter) {
    return waiter->Get(std::move(immediate), IsPendingOpen);
  }
  // An OK here can be an optimistic answer given before any file exists. Tests that look at files,
  // or that need a later write to be answered at once, drain the loop after it. Dropping the
  // returned result releases the entry.
  EntryOpenResult Create(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return Await(backend_->CreateEntry(key, {}, waiter.callback()), &waiter);
  }
  EntryOpenResult OpenE(const std::string& key) {
    ResultWaiter<EntryOpenResult> waiter;
    return Await(backend_->OpenEntry(key, {}, waiter.callback()), &waiter);
  }
  // Gives the number of bytes written or a net error, whichever way the answer arrives. Success
  // alone does not mean that the bytes are on disk yet.
  int Write(DiskCacheEntry* entry, int index, int64_t offset, const std::string& data) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(index, offset, buffer.get(), buffer->size(),
                                       waiter.callback(), false),
                      IsPending);
  }
  // Reads from the start of the stream and reports the count, not the bytes. The count may be
  // below `length`: asking for 10 bytes of a 3-byte stream gives 3.
  int Read(DiskCacheEntry* entry, int index, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->ReadData(index, 0, buffer.get(), length, waiter.callback()),
                      IsPending);
  }

  // Declared first, so destroyed last: tasks posted while the members below go away still have an
  // environment to be posted to.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  // The store keeps a raw pointer to the tracker, so the tracker stands before backend_ and is
  // destroyed after it. It is shared by every store a test opens in turn.
  SimpleFileTracker tracker_;
  std::unique_ptr<SimpleBackendImpl> backend_;
};

// An open that read all of stream 1 ahead serves that stream from memory:
// bytes changed on disk behind the open entry are not what it reads.
TEST_F(SimpleBackendTest, StreamOneReadAheadAtOpenIsServedFromMemory) {
  base::ScopedFeatureStateForTesting on("SimpleCachePrefetchExperiment2", true);
  // One million bytes is far more than the small file of this entry, so the open is entitled to
  // read the whole file ahead.
  base::ScopedFeatureParamsForTesting params(kSimpleCachePrefetchExperiment2,
                                             {{"FullPrefetchBytes", "1000000"}});
  Open();
  {
    EntryOpenResult entry = Create("k");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, Write(entry.entry(), 0, 0, "meta"));
    ASSERT_EQ(5, Write(entry.entry(), 1, 0, "hello"));
  }
  // The entry was released at the end of the block. Draining completes its close, so the open that
  // follows starts from the files and does not join an entry that is still active.
  env_.RunUntilIdle();
  EntryOpenResult entry = OpenE("k");
  ASSERT_EQ(net::OK, entry.net_error());
  const base::FilePath file0 = dir_.GetPath().Append(
      GetFilenameFromEntryFileKeyAndFileIndex({GetEntryHashKey("k"), 0}, 0));
  auto overwrite = [&](const std::string& bytes) {
    base::File file(file0, base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // Stream 1 follows the file header and the key in file 0; the 1 is the length of the key "k".
    // The write thus covers exactly the five bytes of "hello" and leaves the file's length and
    // everything behind the stream alone.
    ASSERT_TRUE(file.WriteExactly(
        24 + 1, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  };
  overwrite("XXXXX");
  auto buffer = net::SizedNetBuffer::Create(5);
  ResultWaiter<int> read;
  EXPECT_EQ(5, read.Get(entry.entry()->ReadData(1, 0, buffer.get(), 5, read.callback()),
                        IsPending));
  EXPECT_EQ("hello", std::string(buffer->data(), 5));
  // Puts the stored bytes back, because TearDown hands this directory to the reader and the stream
  // has to match what was recorded for it at the close.
  overwrite("hello");
}

TEST_F(SimpleBackendTest, OptimisticAnswers) {
  Open();
  // Created at once; a write during the creation waits, one after it does
  // not.
  auto never = [](EntryOpenResult) { ADD_FAILURE() << "answered at once"; };
  // The result comes back directly, so the callback must stay unrun; `never` turns a second answer
  // through the callback into a test failure.
  EntryOpenResult entry = backend_->CreateEntry("k", {}, base::BindSingleUse(never));
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_FALSE(entry.opened());
  auto buffer = BufferOf("abc");
  ResultWaiter<int> during;
  EXPECT_EQ(3, during.Get(entry.entry()->WriteData(1, 0, buffer.get(), 3,
                                                   during.callback(), false),
                          IsPending));
  EXPECT_EQ(3, Write(entry.entry(), 1, 3, "def")) << "queued behind the first";
  // Empties the entry's queue. The next write then finds the files made and nothing ahead of it,
  // which is what lets it be answered at once.
  env_.RunUntilIdle();
  // The buffer still holds "abc" from the first write. An answer of 3 here has to be the return
  // value itself, since the callback fails the test if it runs.
  EXPECT_EQ(3, entry.entry()->WriteData(1, 6, buffer.get(), 3,
                                        base::BindSingleUse([](int) {
                                          ADD_FAILURE() << "answered at once";
                                        }),
                                        false));
  env_.RunUntilIdle();
  // Three writes of three bytes at offsets 0, 3 and 6 cover bytes 0 to 8, which makes nine.
  EXPECT_EQ(9, entry.entry()->StreamSize(1));

  // An unknown key of a loaded index fails at once.
  EXPECT_EQ(net::ERR_FAILED,
            backend_->OpenEntry("unknown", {}, base::BindSingleUse(never)).net_error());
  // With the index loaded the count is the return value. It is 1 for the still open "k"; the
  // failed open of "unknown" added nothing.
  EXPECT_EQ(1, backend_->CountEntries(base::BindSingleUse([](int) {
              ADD_FAILURE() << "counted at once";
            })));
}

// Adds up the samples of one histogram, or of a single bucket when one is given. The samples
// belong to the process and pile up across stores and tests, so callers compare a value from
// before with one from after.
int64_t SamplesIn(const std::string& name, std::optional<int64_t> bucket = {}) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name)) {
    if (!bucket || *bucket == sample) total += count;
  }
  return total;
}

// What an entry records of its index lookups, its stream 0 sizes and the
// time its files took to appear, under its cache type's family only.
TEST_F(SimpleBackendTest, EntryHistogramsFollowTheCacheType) {
  struct Case {
    CacheKind kind;
    const char* family;  // null: the type records nothing
  } cases[] = {{kDiskCacheKind, "SimpleCache.Http."},
               {kSimpleAppCacheType, "SimpleCache.App."},
               {4, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string prefixes[] = {"SimpleCache.Http.", "SimpleCache.App.",
                                    "SimpleCache.Code."};
    // One total per prefix, in the order of `prefixes`, so that the same position in a before and
    // an after list refers to the same family. Looking at all three families is what shows that a
    // sample did not land under a foreign one.
    auto totals = [&](const char* name) {
      std::vector<int64_t> out;
      for (const std::string& prefix : prefixes) out.push_back(SamplesIn(prefix + name));
      return out;
    };
    const auto index_before = totals("OpenEntryIndexState");
    const auto header_before = totals("HeaderSize");
    const auto creation_before = totals("EntryCreationTime");
    // A type that records nothing still needs a valid name for the lookups below. The values read
    // under this substitute are not compared, because the bucket checks at the end are skipped
    // when the family is null.
    const std::string family = c.family ? c.family : "SimpleCache.Http.";
    const int64_t misses = SamplesIn(family + "OpenEntryIndexState", 1);
    const int64_t hits = SamplesIn(family + "OpenEntryIndexState", 2);
    const int64_t seven_bytes = SamplesIn(family + "HeaderSize", 7);
    // The cases share one directory, so the store of the case before is shut down completely
    // before the next one opens it.
    backend_.reset();
    env_.RunUntilIdle();
    Open(c.kind);
    // The kind is part of the key because entries of earlier cases are still on disk, and creating
    // a key that exists would fail.
    const std::string key = "k" + std::to_string(c.kind);
    {
      EntryOpenResult entry = Create(key);
      ASSERT_EQ(net::OK, entry.net_error());
      env_.RunUntilIdle();  // the files exist
      ASSERT_EQ(7, Write(entry.entry(), 0, 0, "headers"));
    }
    env_.RunUntilIdle();
    // This lookup is the miss and the open of `key` below is the hit. Together they are the two
    // index samples expected; the create adds none.
    EXPECT_EQ(net::ERR_FAILED, OpenE("unknown").net_error());
    ASSERT_EQ(net::OK, OpenE(key).net_error());
    env_.RunUntilIdle();
    const auto index_after = totals("OpenEntryIndexState");
    const auto header_after = totals("HeaderSize");
    const auto creation_after = totals("EntryCreationTime");
    for (size_t i = 0; i < 3; ++i) {
      const bool mine = c.family && prefixes[i] == c.family;
      // For the family of this case the lookups go up by 2; for the other two families, and for
      // all three when the type records nothing, the difference must be 0.
      EXPECT_EQ(index_before[i] + (mine ? 2 : 0), index_after[i]) << prefixes[i];
      EXPECT_EQ(header_before[i] + (mine ? 1 : 0), header_after[i]) << prefixes[i];
      // The create and the later open both brought files up.
      EXPECT_EQ(creation_before[i] + (mine ? 2 : 0), creation_after[i]) << prefixes[i];
    }
    if (c.family) {
      EXPECT_EQ(misses + 1, SamplesIn(family + "OpenEntryIndexState", 1));
      EXPECT_EQ(hits + 1, SamplesIn(family + "OpenEntryIndexState", 2));
      // The bucket is the size itself: "headers" is seven bytes long, so exactly one sample more
      // is expected in bucket 7.
      EXPECT_EQ(seven_bytes + 1, SamplesIn(family + "HeaderSize", 7));
    }
  }
}

// The index's merge of what it loaded, and an open-or-create with what the
// index knew of the key, are slices of the disk-cache trace.
TEST_F(SimpleBackendTest, IndexMergeAndOpenOrCreateAreTraced) {
  // The trace buffer may hold events of earlier tests in this process. The category is switched on
  // before the store opens, since the index merge happens while it loads.
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", true);
  Open(kSimpleAppCacheType);
  {
    ResultWaiter<EntryOpenResult> waiter;
    ASSERT_EQ(net::OK,
              Await(backend_->OpenOrCreateEntry("k", {}, waiter.callback()), &waiter)
                  .net_error());
  }
  env_.RunUntilIdle();
  base::trace_event::SetCategoryEnabledForTesting("disk_cache", false);
  std::map<std::string, std::string> merge_args;
  std::map<std::string, std::string> open_args;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category != "disk_cache" ||
        event.phase != base::trace_event::TracePhase::kBegin) {
      continue;
    }
    auto* args = event.name == "SimpleIndex::MergeInitializingSet" ? &merge_args
                 : event.name == "SimpleEntryImpl::OpenOrCreateEntry" ? &open_args
                                                                       : nullptr;
    if (!args) continue;
    // If several events share a name, a later value replaces an earlier one under the same
    // argument name.
    for (const auto& [k, v] : event.args.entries()) (*args)[k] = v;
  }
  base::trace_event::ClearTraceEventsForTesting();
  // The arguments are compared as text. If the event or the argument is absent, the lookup yields
  // an empty string and the comparison fails without a crash.
  EXPECT_EQ("3", merge_args["cache_type_"]);
  EXPECT_EQ("1", open_args["index_state"]) << "a miss of the loaded index";
}

TEST_F(SimpleBackendTest, ACountBeforeTheIndexLoadsComesAfterIt) {
  Open();
  ASSERT_EQ(net::OK, Create("on disk").net_error());
  backend_.reset();
  env_.RunUntilIdle();
  // Built by hand because Open() drains the loop until the index has loaded, and this test needs
  // the time before that.
  backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                 &tracker_, 1 << 20, kDiskCacheKind);
  backend_->Init(base::BindSingleUse([](int) {}));
  ResultWaiter<int> count;
  // Nothing has run since Init, so the index cannot have loaded. The answer must wait for it and
  // then include the entry the previous store left on disk.
  const int rv = backend_->CountEntries(count.callback());
  EXPECT_EQ(net::ERR_IO_PENDING, rv) << "not a partial count";
  EXPECT_EQ(1, count.Get(rv, IsPending));
}

TEST_F(SimpleBackendTest, Limits) {
  // In bytes, 5242880 is 5 MiB, 10485760 is 10 MiB and 41943040 is 40 MiB. An 80 MiB store thus
  // allows a file an eighth of its size for kind 0 and half of its size for kind 6. At 10 MiB both
  // kinds allow 5 MiB, which for kind 0 is more than an eighth (1.25 MiB).
  const struct {
    CacheKind kind;
    int64_t max_bytes;
    int64_t max_file;
  } kCases[] = {{0, 10 * 1024 * 1024, 5242880},
                {6, 10 * 1024 * 1024, 5242880},
                {0, 80 * 1024 * 1024, 10485760},
                {6, 80 * 1024 * 1024, 41943040}};
  for (const auto& c : kCases) {
    Open(c.kind, c.max_bytes);
    EXPECT_EQ(c.max_file, backend_->MaxEntryFileSize()) << c.kind << " " << c.max_bytes;
    backend_.reset();
    env_.RunUntilIdle();
  }
  Open();
  EntryOpenResult entry = Create("limits");
  ASSERT_EQ(net::OK, entry.net_error());
  auto buffer = BufferOf("x");
  // A callback is good for one use, so each call gets a fresh one.
  auto no_callback = [] { return base::BindSingleUse([](int) {}); };
  // One byte at offset 5242880 would end one past the 5 MiB a 10 MiB store allows. Exceeding the
  // file limit is ERR_FAILED, whereas a stream index outside 0 to 2, as in the next check, is
  // ERR_INVALID_ARGUMENT.
  EXPECT_EQ(net::ERR_FAILED, entry.entry()->WriteData(1, 5242880, buffer.get(), 1,
                                                      no_callback(), false));
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            entry.entry()->WriteData(3, 0, buffer.get(), 1, no_callback(), false));
  entry = EntryOpenResult();
  backend_.reset();
  env_.RunUntilIdle();
  // Stream 0 lives in memory and stops at 2^31 even where files may grow
  // larger.
  Open(kDiskCacheKind, int64_t{32} << 30);
  entry = Create("big");
  ASSERT_EQ(net::OK, entry.net_error());
  // The offset is 2^31 - 1 and the length 1, so the stream would end at 2^31, one more than a
  // signed 32-bit size can hold.
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
            entry.entry()->WriteData(0, (int64_t{1} << 31) - 1, buffer.get(), 1,
                                     no_callback(), false));
}

TEST_F(SimpleBackendTest, DoomsAndWhatFollowsThem) {
  Open();
  {
    EntryOpenResult entry = Create("d");
    ASSERT_EQ(net::OK, entry.net_error());
    // The doom that takes a callback is called on the entry's own class, not through the interface
    // that the result hands out.
    SimpleEntryImpl* impl = static_cast<SimpleEntryImpl*>(entry.entry());
    ResultWaiter<int> first;
    EXPECT_EQ(net::OK, first.Get(impl->DoomEntry(first.callback()), IsPending));
    // A second doom answers at once and never calls back.
    EXPECT_EQ(net::OK, impl->DoomEntry(base::BindSingleUse([](int) {
      ADD_FAILURE() << "called back";
    })));
  }
  // Open right after a doom, optimistic and nothing queued: -2 at once;
  // a create is made behind the doom.
  ResultWaiter<int> doom;
  // Not awaited yet: the doom has to be still under way while the open and the create below are
  // made. "e" was not created before, which is why the doom ends in ERR_FAILED.
  const int rv = backend_->DoomEntry("e", {}, doom.callback());
  ASSERT_EQ(net::ERR_IO_PENDING, rv);
  auto never = [](EntryOpenResult) { ADD_FAILURE() << "answered at once"; };
  EXPECT_EQ(net::ERR_FAILED,
            backend_->OpenEntry("e", {}, base::BindSingleUse(never)).net_error());
  EntryOpenResult created = backend_->CreateEntry("e", {}, base::BindSingleUse(never));
  EXPECT_EQ(net::OK, created.net_error());
  EXPECT_EQ(net::ERR_FAILED, doom.Get(rv, IsPending)) << "no files to delete";
  // The created entry is usable although it was handed out before the doom had finished; its own
  // work queues up behind it.
  EXPECT_EQ(2, Write(created.entry(), 1, 0, "ok"));
}

// A doomed entry that fails later (a write to a stream whose file it never
// made, answered at once or not) leaves the index alone: the key's hash there names the entry made
// after the doom, which stays counted and found.
TEST_F(SimpleBackendTest, AFailureOfADoomedEntryKeepsItsSuccessorIndexed) {
  Open();
  EntryOpenResult doomed = Create("k");
  ASSERT_EQ(net::OK, doomed.net_error());
  // Data goes to stream 1 alone, so the entry has no file for stream 2 when it is doomed. The late
  // write below depends on that.
  ASSERT_EQ(3, Write(doomed.entry(), 1, 0, "old"));
  ResultWaiter<int> doom;
  EXPECT_EQ(net::OK,
            doom.Get(backend_->DoomEntry("k", {}, doom.callback()), IsPending));
  {
    EntryOpenResult successor = Create("k");
    ASSERT_EQ(net::OK, successor.net_error());
    ASSERT_EQ(3, Write(successor.entry(), 1, 0, "new"));
  }
  env_.RunUntilIdle();
  // Answered at once or refused: the file work fails either way.
  Write(doomed.entry(), 2, 0, "late");
  // Releasing the doomed entry and draining lets its failed work finish completely before the
  // index is examined.
  doomed = EntryOpenResult();
  env_.RunUntilIdle();
  // No callback is passed because the loaded index answers directly. A count of 0 would mean that
  // the doomed entry's failure had removed the hash its successor uses.
  EXPECT_EQ(1, backend_->CountEntries({}));
  EntryOpenResult reopened = OpenE("k");
  ASSERT_EQ(net::OK, reopened.net_error());
  EXPECT_EQ(3, Read(reopened.entry(), 1, 3));
}

TEST_F(SimpleBackendTest, WithoutOptimismAnOpenWaitsForTheDoom) {
  // Stores of this kind do not answer optimistically, so the open queues behind the doom where the
  // default kind would fail it at once.
  Open(/*kind=*/3);
  ASSERT_EQ(net::OK, Create("w").net_error());
  env_.RunUntilIdle();
  // Both callbacks append here, which records the order in which they ran along with their codes:
  // -2 is ERR_FAILED and 0 is OK.
  std::vector<std::string> order;
  EXPECT_EQ(net::ERR_IO_PENDING,
            backend_->DoomEntry("w", {}, base::BindSingleUse([&](int rv) {
              order.push_back("doom " + std::to_string(rv));
            })));
  EntryOpenResult opened = backend_->OpenEntry(
      "w", {}, base::BindSingleUse([&](EntryOpenResult r) {
        order.push_back("open " + std::to_string(r.net_error()));
      }));
  EXPECT_EQ(net::ERR_IO_PENDING, opened.net_error());
  EXPECT_TRUE(order.empty());
  env_.RunUntilIdle();
  // The waiting open runs when the doom completes, ahead of the doom's own
  // posted answer.
  EXPECT_EQ((std::vector<std::string>{"open -2", "doom 0"}), order);
}

TEST_F(SimpleBackendTest, AHashCollisionDoomsTheOlderEntry) {
  Open(kDiskCacheKind, 10 * 1024 * 1024, std::make_unique<CollidingHasher>());
  EntryOpenResult first = Create("first");
  ASSERT_EQ(net::OK, first.net_error());
  ASSERT_EQ(1, Write(first.entry(), 1, 0, "1"));
  // `first` is still held, so the hash is occupied by an active entry with another key. The create
  // has to push that entry aside and must not hand it out under the new key.
  EntryOpenResult second = Create("second");
  ASSERT_EQ(net::OK, second.net_error());
  EXPECT_EQ("second", second.entry()->EntryKey());
  first = EntryOpenResult();
  second = EntryOpenResult();
  env_.RunUntilIdle();
  // With both handles released, the shared hash belongs to "second". An open by the older key must
  // fail and not return data stored under the other key.
  EXPECT_EQ(net::ERR_FAILED, OpenE("first").net_error());
}

TEST_F(SimpleBackendTest, MassDoomWaitsForActiveAndIdleEntries) {
  Open();
  for (const char* key : {"idle1", "idle2"}) ASSERT_EQ(net::OK, Create(key).net_error());
  // The two idle entries were released as soon as they were created. Draining closes them, so the
  // mass doom meets entries that exist on disk alone as well as one that is held open.
  env_.RunUntilIdle();
  EntryOpenResult active = Create("active");
  ASSERT_EQ(net::OK, active.net_error());
  ResultWaiter<int> all;
  // The single callback covers every entry. The store leaves the index empty and reports OK once
  // the idle files and the active entry are dealt with.
  const int rv = backend_->DoomAllEntries(all.callback());
  EXPECT_EQ(net::OK, all.Get(rv, IsPending));
  EXPECT_EQ(0, backend_->CountEntries({}));
  EXPECT_EQ(net::ERR_FAILED, OpenE("idle1").net_error());
}

TEST_F(SimpleBackendTest, CallbacksOnceTheStoreIsGone) {
  Open();
  EntryOpenResult entry = Create("gone");
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(3, Write(entry.entry(), 1, 0, "abc"));
  env_.RunUntilIdle();
  bool read_ran = false;
  bool doom_ran = false;
  auto buffer = net::SizedNetBuffer::Create(3);
  // The pending code matters: it shows that the read is outstanding when the store is destroyed
  // below, and the doom queues behind it.
  EXPECT_EQ(net::ERR_IO_PENDING,
            entry.entry()->ReadData(1, 0, buffer.get(), 3,
                                    base::BindSingleUse([&](int) { read_ran = true; })));
  SimpleEntryImpl* impl = static_cast<SimpleEntryImpl*>(entry.entry());
  EXPECT_EQ(net::ERR_IO_PENDING,
            impl->DoomEntry(base::BindSingleUse([&](int) { doom_ran = true; })));
  backend_.reset();
  env_.RunUntilIdle();
  // The read belongs to the entry, which `entry` keeps alive, so its callback still runs. The
  // doom's callback is tied to the store and is dropped with it.
  EXPECT_TRUE(read_ran);
  EXPECT_FALSE(doom_ran);
}

// An entry that outlives its store still takes writes: no store is left
// to set a file-size limit, and the bytes reach the files at close.
TEST_F(SimpleBackendTest, AnEntryTakesWritesOnceTheStoreIsGone) {
  Open();
  EntryOpenResult entry = Create("orphan");
  ASSERT_EQ(net::OK, entry.net_error());
  // The files exist before the store goes away, so what follows tests writes without a store and
  // not a creation without one.
  env_.RunUntilIdle();
  backend_.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(3, Write(entry.entry(), 1, 0, "abc"));
  EXPECT_EQ(3, entry.entry()->StreamSize(1));
  EXPECT_EQ(3, Read(entry.entry(), 1, 3));
  // This is the last reference. The close it starts needs the loop to run before a new store looks
  // at the files; the size of 3 read back there shows that the bytes arrived.
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  Open();
  entry = OpenE("orphan");
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ(3, entry.entry()->StreamSize(1));
}

// The end record of a stream carries a checksum only when the stream was
// written front to back since it was opened.
TEST_F(SimpleBackendTest, OnlySequentialWritesCloseWithAChecksum) {
  Open();
  const std::string key = "crc";
  // Reads the file with index 1, where stream 2 is kept. The end record is the last
  // kStreamEndRecordSize bytes, so parsing starts at the file's size minus that. Call it after the
  // close has completed, since the record is written by the close.
  auto end_record = [&] {
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(
        dir_.GetPath().Append(
            GetFilenameFromEntryFileKeyAndFileIndex({GetEntryHashKey(key), 0}, 1)),
        &bytes));
    EXPECT_GE(bytes.size(), static_cast<size_t>(kStreamEndRecordSize));
    return StreamEndRecord::Parse(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                  bytes.size() - kStreamEndRecordSize);
  };
  EntryOpenResult entry = Create(key);
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(10, Write(entry.entry(), 2, 0, "0123456789"));
  // Continues at 10, exactly where the first write ended, so the running checksum covers all 20
  // bytes without a gap.
  ASSERT_EQ(10, Write(entry.entry(), 2, 10, "abcdefghij"));
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  const std::string all = "0123456789abcdefghij";
  StreamEndRecord record = end_record();
  EXPECT_TRUE(record.flags & StreamEndRecord::HasCrc32);
  EXPECT_EQ(Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>(all.data()), all.size()),
            record.data_crc32);

  entry = OpenE(key);
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(20, entry.entry()->StreamSize(2));
  // One byte at offset 5 of a 20-byte stream: the size stays 20, but the write does not start at
  // the front, so no checksum of the whole stream can be built up from what was written.
  ASSERT_EQ(1, Write(entry.entry(), 2, 5, "X"));
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  record = end_record();
  // A matching magic shows that a real end record was parsed. Without this check, a missing
  // checksum flag could just as well come from reading the wrong bytes.
  EXPECT_EQ(StreamEndRecord().magic, record.magic);
  EXPECT_FALSE(record.flags & StreamEndRecord::HasCrc32);
}

TEST_F(SimpleBackendTest, ACorruptLastByteFailsTheReadAndDoomsTheEntry) {
  Open();
  {
    EntryOpenResult entry = Create("crc");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(4, Write(entry.entry(), 1, 0, "abcd"));
  }
  // The store is shut down before the file is altered, so the next open has to take the bytes from
  // disk.
  backend_.reset();
  env_.RunUntilIdle();
  {
    base::File file(dir_.GetPath().Append(GetFilenameFromEntryFileKeyAndFileIndex(
                        {GetEntryHashKey("crc"), 0}, 0)),
                    base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // The offset skips the header, the three bytes of the key "crc" and the first three of "abcd",
    // so that "d" becomes "X". Header, key and file length are unchanged, which is why the open
    // below still succeeds.
    ASSERT_EQ(1, file.Write(kEntryFileHeaderSize + 3 + 3, "X", 1));
  }
  Open();
  EntryOpenResult entry = OpenE("crc");
  ASSERT_EQ(net::OK, entry.net_error());
  // The read covers all four bytes from the start, so the checksum can be compared at its end. The
  // mismatch replaces the byte count as the result.
  EXPECT_EQ(net::ERR_CACHE_CHECKSUM_MISMATCH, Read(entry.entry(), 1, 4));
  entry = EntryOpenResult();
  env_.RunUntilIdle();
  EXPECT_EQ(net::ERR_FAILED, OpenE("crc").net_error()) << "doomed";
}

// Descriptors of this process open on files inside `dir`.
int OpenDescriptorsIn(const base::FilePath& dir) {
  int count = 0;
  // The trailing slash keeps a neighbouring directory whose name merely begins alike from being
  // counted.
  const std::string prefix = dir.value() + "/";
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(fds)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminating zero, so one byte of the buffer is kept free for the one
      // written below. For "." and "..", which are not links, the call fails and the loop goes on.
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = 0;
      if (std::string(target).rfind(prefix, 0) == 0) ++count;
    }
    closedir(fds);
  }
  return count;
}

TEST_F(SimpleBackendTest, TwoThousandOpenEntriesStayWithinTheDescriptorLimit) {
  Open();
  // Holding every result keeps all 2000 entries open at once. The tracker must close files of some
  // entries to stay within its limit and reopen them when needed.
  std::vector<EntryOpenResult> entries;
  for (int i = 0; i < 2000; ++i) {
    entries.push_back(Create("entry" + std::to_string(i)));
    ASSERT_EQ(net::OK, entries.back().net_error());
  }
  env_.RunUntilIdle();
  // Every hundredth entry, 20 in all, writes to stream 2, whose file is separate from that of the
  // other streams. This demands further descriptors while the tracker is already at its limit.
  for (int i = 0; i < 2000; i += 100) {
    ASSERT_EQ(1, Write(entries[static_cast<size_t>(i)].entry(), 2, 0, "2"));
  }
  env_.RunUntilIdle();  // no worker is still closing a file
  // The first count comes from the system and the second from the tracker's own books. Both must
  // equal the limit exactly, so the tracker neither exceeds it nor loses track of a file.
  EXPECT_EQ(SimpleFileTracker::kDefaultFileLimit, OpenDescriptorsIn(dir_.GetPath()));
  EXPECT_EQ(SimpleFileTracker::kDefaultFileLimit, tracker_.open_files());
  entries.clear();
  env_.RunUntilIdle();
  EXPECT_EQ(0, tracker_.open_files());
  EXPECT_EQ(0, OpenDescriptorsIn(dir_.GetPath()));
}

// Records the entry events of one capture mode with their parameters.
class EventRecorder : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.source.type != net::NetLogSourceType::DISK_CACHE_ENTRY) return;
    types.push_back(entry.type);
    // Parameters are kept as text to compare them with literals. Integral doubles are written
    // without a fraction, so an offset reads 1000 whichever number type carried it.
    params.push_back(base::JsonWriteToString(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                             base::JSON_MAX_DEPTH, entry.params)
                         .value());
  }
  std::vector<std::string> ParamsOf(net::NetLogEventType type) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] == type) out.push_back(params[i]);
    }
    return out;
  }
  std::vector<net::NetLogEventType> types;
  std::vector<std::string> params;
};

// An open that fails at once behind a doom has no entry to log it: it
// gets a source of its own with the call and its failure.
TEST_F(SimpleBackendTest, AnOpenFailedBehindADoomIsLoggedOnItsOwnSource) {
  net::NetLog log;
  EventRecorder events;
  log.AddObserver(&events, net::NetLogCaptureMode::kDefault);
  // Built by hand because Open() has no parameter for a log.
  backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                 &tracker_, 1 << 20, kDiskCacheKind,
                                                 nullptr, &log);
  ResultWaiter<int> init;
  backend_->Init(init.callback());
  ASSERT_EQ(net::OK, init.Get(net::ERR_IO_PENDING, IsPending));
  env_.RunUntilIdle();
  ASSERT_EQ(net::OK, Create("d").net_error());
  env_.RunUntilIdle();
  ResultWaiter<int> doom;
  const int rv = backend_->DoomEntry("d", {}, doom.callback());
  // Drops what the create and the doom have logged so far. Nothing runs between here and the
  // check, so what remains comes from the open alone.
  events.types.clear();
  events.params.clear();
  auto never = [](EntryOpenResult) { ADD_FAILURE() << "answered at once"; };
  EXPECT_EQ(net::ERR_FAILED,
            backend_->OpenEntry("d", {}, base::BindSingleUse(never)).net_error());
  using T = net::NetLogEventType;
  // There is a call and an end but no begin, because the open was refused before any file work.
  EXPECT_EQ((std::vector<T>{T::SIMPLE_CACHE_ENTRY_OPEN_CALL, T::SIMPLE_CACHE_ENTRY_OPEN_END}),
            events.types);
  EXPECT_EQ((std::vector<std::string>{R"({"net_error":-2})"}),
            events.ParamsOf(T::SIMPLE_CACHE_ENTRY_OPEN_END));
  doom.Get(rv, IsPending);
  // The log is a local of this test and gone before TearDown, while the store holds a pointer to
  // it. The store therefore has to be destroyed, and its remaining work drained, before the log
  // and its observer go.
  backend_.reset();
  env_.RunUntilIdle();
  log.RemoveObserver(&events);
}

TEST_F(SimpleBackendTest, KeysAreLoggedOnlyWhereSensitiveDataIsCaptured) {
  net::NetLog log;
  EventRecorder plain, sensitive;
  log.AddObserver(&plain, net::NetLogCaptureMode::kDefault);
  log.AddObserver(&sensitive, net::NetLogCaptureMode::kIncludeSensitive);
  backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                 &tracker_, 1 << 20, kDiskCacheKind,
                                                 nullptr, &log);
  ResultWaiter<int> waiter;
  backend_->Init(waiter.callback());
  ASSERT_EQ(net::OK, waiter.Get(net::ERR_IO_PENDING, IsPending));
  ASSERT_EQ(net::OK, Create("https://private.test/").net_error());
  backend_.reset();
  env_.RunUntilIdle();
  log.RemoveObserver(&plain);
  log.RemoveObserver(&sensitive);
  using T = net::NetLogEventType;
  // The event is delivered in both modes. Without sensitive data its parameters are an empty
  // object; the key is left out and not masked.
  EXPECT_EQ((std::vector<std::string>{"{}"}), plain.ParamsOf(T::SIMPLE_CACHE_ENTRY_SET_KEY));
  EXPECT_EQ((std::vector<std::string>{R"({"key":"https://private.test/"})"}),
            sensitive.ParamsOf(T::SIMPLE_CACHE_ENTRY_SET_KEY));
}

TEST_F(SimpleBackendTest, EntryOperationsAreLoggedFromCallToEnd) {
  net::NetLog log;
  EventRecorder plain, sensitive;
  log.AddObserver(&plain, net::NetLogCaptureMode::kDefault);
  log.AddObserver(&sensitive, net::NetLogCaptureMode::kIncludeSensitive);
  backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                 &tracker_, 1 << 20, kDiskCacheKind,
                                                 nullptr, &log);
  ResultWaiter<int> init;
  backend_->Init(init.callback());
  ASSERT_EQ(net::OK, init.Get(net::ERR_IO_PENDING, IsPending));
  env_.RunUntilIdle();
  {
    EntryOpenResult entry = Create("k");  // optimistic
    ASSERT_EQ(net::OK, entry.net_error());
    env_.RunUntilIdle();  // the files exist: the write below is optimistic
    EXPECT_EQ(3, Write(entry.entry(), 1, 0, "abc"));
    env_.RunUntilIdle();
    EXPECT_EQ(3, Read(entry.entry(), 1, 10));
    auto buffer = BufferOf("x");
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              entry.entry()->ReadData(3, 0, buffer.get(), 1, base::BindSingleUse([](int) {})));
  }
  // Completes the close, so the open below makes a new entry with a log source of its own. An
  // entry still active would be reused and the sequence of events would differ.
  env_.RunUntilIdle();
  {
    EntryOpenResult entry = OpenE("k");
    ASSERT_EQ(net::OK, entry.net_error());
    ResultWaiter<int> doom;
    EXPECT_EQ(net::OK, doom.Get(static_cast<SimpleEntryImpl*>(entry.entry())
                                    ->DoomEntry(doom.callback()),
                                IsPending));
  }
  env_.RunUntilIdle();
  EXPECT_EQ(net::ERR_FAILED, OpenE("k").net_error());  // a miss of the index
  backend_.reset();
  env_.RunUntilIdle();
  log.RemoveObserver(&plain);
  log.RemoveObserver(&sensitive);

  using T = net::NetLogEventType;
  // The source event opens and closes the list, with each operation in between. The create is
  // answered before its begin, as is the write. The second read names stream 3 and is refused, so
  // it has a call and an end but no begin.
  const std::vector<T> expected = {
      T::SIMPLE_CACHE_ENTRY, T::SIMPLE_CACHE_ENTRY_SET_KEY,
      T::SIMPLE_CACHE_ENTRY_CREATE_CALL, T::SIMPLE_CACHE_ENTRY_CREATE_OPTIMISTIC,
      T::SIMPLE_CACHE_ENTRY_CREATE_BEGIN, T::SIMPLE_CACHE_ENTRY_CREATE_END,
      T::SIMPLE_CACHE_ENTRY_WRITE_CALL, T::SIMPLE_CACHE_ENTRY_WRITE_OPTIMISTIC,
      T::SIMPLE_CACHE_ENTRY_WRITE_BEGIN, T::SIMPLE_CACHE_ENTRY_WRITE_END,
      T::SIMPLE_CACHE_ENTRY_READ_CALL, T::SIMPLE_CACHE_ENTRY_READ_BEGIN,
      T::SIMPLE_CACHE_ENTRY_READ_END, T::SIMPLE_CACHE_ENTRY_READ_CALL,
      T::SIMPLE_CACHE_ENTRY_READ_END, T::SIMPLE_CACHE_ENTRY_CLOSE_CALL,
      T::SIMPLE_CACHE_ENTRY_CLOSE_BEGIN, T::SIMPLE_CACHE_ENTRY_CLOSE_END,
      T::SIMPLE_CACHE_ENTRY,
  };
  // Stops the test if too few events arrived, because the iterator arithmetic below would
  // otherwise run past the end.
  ASSERT_GE(plain.types.size(), expected.size());
  EXPECT_EQ(expected, std::vector<T>(plain.types.begin(),
                                     plain.types.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ((std::vector<std::string>{R"({"buf_len":3,"index":1,"offset":0})"}),
            plain.ParamsOf(T::SIMPLE_CACHE_ENTRY_WRITE_CALL));
  EXPECT_EQ((std::vector<std::string>{R"({"bytes_copied":3})"}),
            plain.ParamsOf(T::SIMPLE_CACHE_ENTRY_WRITE_OPTIMISTIC));
  // The first read asked for 10 bytes and got the 3 there were. The second is the refused one,
  // with -4 for ERR_INVALID_ARGUMENT.
  EXPECT_EQ((std::vector<std::string>{R"({"bytes_copied":3})", R"({"net_error":-4})"}),
            plain.ParamsOf(T::SIMPLE_CACHE_ENTRY_READ_END));
  // The second entry: opened, doomed; the third open misses the index.
  const std::vector<T> tail(plain.types.begin() + static_cast<long>(expected.size()),
                            plain.types.end());
  // Here the close comes after the doom, since the handle outlives it. The last five events belong
  // to an entry made just to log the failed open, which ended without a begin because the index
  // did not know the key.
  const std::vector<T> expected_tail = {
      T::SIMPLE_CACHE_ENTRY, T::SIMPLE_CACHE_ENTRY_SET_KEY,
      T::SIMPLE_CACHE_ENTRY_OPEN_CALL, T::SIMPLE_CACHE_ENTRY_OPEN_BEGIN,
      T::SIMPLE_CACHE_ENTRY_OPEN_END, T::SIMPLE_CACHE_ENTRY_DOOM_CALL,
      T::SIMPLE_CACHE_ENTRY_DOOM_BEGIN, T::SIMPLE_CACHE_ENTRY_DOOM_END,
      T::SIMPLE_CACHE_ENTRY_CLOSE_CALL, T::SIMPLE_CACHE_ENTRY_CLOSE_BEGIN,
      T::SIMPLE_CACHE_ENTRY_CLOSE_END, T::SIMPLE_CACHE_ENTRY,
      T::SIMPLE_CACHE_ENTRY, T::SIMPLE_CACHE_ENTRY_SET_KEY,
      T::SIMPLE_CACHE_ENTRY_OPEN_CALL, T::SIMPLE_CACHE_ENTRY_OPEN_END,
      T::SIMPLE_CACHE_ENTRY,
  };
  EXPECT_EQ(expected_tail, tail);
  // A successful open names the key only where private data is captured.
  EXPECT_EQ((std::vector<std::string>{R"({"net_error":0})", R"({"net_error":-2})"}),
            plain.ParamsOf(T::SIMPLE_CACHE_ENTRY_OPEN_END));
  EXPECT_EQ((std::vector<std::string>{R"({"key":"k","net_error":0})",
                                      R"({"net_error":-2})"}),
            sensitive.ParamsOf(T::SIMPLE_CACHE_ENTRY_OPEN_END));
  // The capture mode changes the parameters but not which events are seen or their order.
  EXPECT_EQ(plain.types, sensitive.types);
}

// Sparse data lives in one file per entry: the events are the entry's own,
// from call to end, with the offset and length asked for.
TEST_F(SimpleBackendTest, SparseOperationsAreLoggedFromCallToEnd) {
  net::NetLog log;
  EventRecorder recorder;
  log.AddObserver(&recorder, net::NetLogCaptureMode::kDefault);
  backend_ = std::make_unique<SimpleBackendImpl>(nullptr, dir_.GetPath(), nullptr,
                                                 &tracker_, 1 << 20, kDiskCacheKind,
                                                 nullptr, &log);
  ResultWaiter<int> init;
  backend_->Init(init.callback());
  ASSERT_EQ(net::OK, init.Get(net::ERR_IO_PENDING, IsPending));
  env_.RunUntilIdle();
  {
    EntryOpenResult entry = Create("k");
    ASSERT_EQ(net::OK, entry.net_error());
    env_.RunUntilIdle();
    auto* e = entry.entry();
    auto data = BufferOf("hello");
    ResultWaiter<int> write;
    EXPECT_EQ(5, write.Get(e->WriteSparseData(1000, data.get(), 5, write.callback()),
                           IsPending));
    auto out = BufferOf("0123456789");
    ResultWaiter<int> read;
    // Ten bytes are asked for from 1000 on, but just 1000 to 1004 were written, so the read stops
    // after 5.
    EXPECT_EQ(5, read.Get(e->ReadSparseData(1000, out.get(), 10, read.callback()),
                          IsPending));
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              e->ReadSparseData(-1, out.get(), 1, base::BindSingleUse([](int) {})));
    EXPECT_EQ(net::ERR_INVALID_ARGUMENT,
              e->WriteSparseData(std::numeric_limits<int64_t>::max(), data.get(), 5,
                                 base::BindSingleUse([](int) {})))
        << "the end would overflow";
    // Read before anything was written: no bytes, not an error.
    ResultWaiter<int> empty;
    EXPECT_EQ(0, empty.Get(e->ReadSparseData(0, out.get(), 10, empty.callback()),
                           IsPending));
  }
  backend_.reset();
  env_.RunUntilIdle();
  log.RemoveObserver(&recorder);

  using T = net::NetLogEventType;
  const std::vector<T> expected = {
      T::SIMPLE_CACHE_ENTRY, T::SIMPLE_CACHE_ENTRY_SET_KEY,
      T::SIMPLE_CACHE_ENTRY_CREATE_CALL, T::SIMPLE_CACHE_ENTRY_CREATE_OPTIMISTIC,
      T::SIMPLE_CACHE_ENTRY_CREATE_BEGIN, T::SIMPLE_CACHE_ENTRY_CREATE_END,
      T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_CALL, T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_BEGIN,
      T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END, T::SIMPLE_CACHE_ENTRY_READ_SPARSE_CALL,
      T::SIMPLE_CACHE_ENTRY_READ_SPARSE_BEGIN, T::SIMPLE_CACHE_ENTRY_READ_SPARSE_END,
      T::SIMPLE_CACHE_ENTRY_READ_SPARSE_CALL, T::SIMPLE_CACHE_ENTRY_READ_SPARSE_END,
      T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_CALL, T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END,
      T::SIMPLE_CACHE_ENTRY_READ_SPARSE_CALL, T::SIMPLE_CACHE_ENTRY_READ_SPARSE_BEGIN,
      T::SIMPLE_CACHE_ENTRY_READ_SPARSE_END, T::SIMPLE_CACHE_ENTRY_CLOSE_CALL,
      T::SIMPLE_CACHE_ENTRY_CLOSE_BEGIN, T::SIMPLE_CACHE_ENTRY_CLOSE_END,
      T::SIMPLE_CACHE_ENTRY,
  };
  // Work that is refused for its arguments shows a call directly followed by its end: once for the
  // negative read offset and once for the write whose end would overflow.
  EXPECT_EQ(expected, recorder.types);
  // Offsets beyond what a double holds exactly are written as text.
  EXPECT_EQ((std::vector<std::string>{R"({"buf_len":5,"offset":1000})",
                                      R"({"buf_len":5,"offset":"9223372036854775807"})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_CALL));
  EXPECT_EQ((std::vector<std::string>{R"({"buf_len":5,"offset":1000})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_BEGIN));
  EXPECT_EQ((std::vector<std::string>{R"({"bytes_copied":5})", R"({"net_error":-4})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END));
  // Three calls but two begins: the read at -1 is logged with the offset it was given and then
  // refused. The read at 0 does run and ends with 0 bytes.
  EXPECT_EQ((std::vector<std::string>{R"({"buf_len":10,"offset":1000})", R"({"buf_len":1,"offset":-1})",
                                      R"({"buf_len":10,"offset":0})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_READ_SPARSE_CALL));
  EXPECT_EQ((std::vector<std::string>{R"({"buf_len":10,"offset":1000})", R"({"buf_len":10,"offset":0})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_READ_SPARSE_BEGIN));
  EXPECT_EQ((std::vector<std::string>{R"({"bytes_copied":5})", R"({"net_error":-4})",
                                      R"({"bytes_copied":0})"}),
            recorder.ParamsOf(T::SIMPLE_CACHE_ENTRY_READ_SPARSE_END));
}


// An iteration step whose entry could not be opened moves on to the next
// hash. A caller waiting behind that open may destroy the store when it is
// answered: the step then ends quietly, its callback dropped with the store.
TEST_F(SimpleBackendTest, AStoreDestroyedBehindAFailedIterationOpenDropsTheStep) {
  Open();
  {
    EntryOpenResult entry = Create("k");
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(5, Write(entry.entry(), 1, 0, "hello"));
  }
  env_.RunUntilIdle();
  // The index still lists the hash while its file is gone, so the iteration tries the entry and
  // the open fails.
  ASSERT_TRUE(base::DeleteFile(dir_.GetPath().Append(
      GetFilenameFromEntryFileKeyAndFileIndex({GetEntryHashKey("k"), 0}, 0))));
  std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
  bool stepped = false;
  ASSERT_EQ(net::ERR_IO_PENDING,
            iterator
                ->OpenNextEntry(base::BindSingleUse([&stepped](EntryOpenResult) {
                  stepped = true;
                }))
                .net_error());
  // Queued behind the step's start, so ahead of its open's answer.
  std::optional<int> created;
  // Starts as 0, which is net::OK, so the pending code expected below can come only from the
  // posted task having run.
  int immediate = 0;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([this, &created, &immediate] {
        immediate = backend_
                        ->CreateEntry("k", {},
                                      base::BindSingleUse([this, &created](EntryOpenResult r) {
                                        created = r.net_error();
                                        // Destroys the store from inside a callback that the store
                                        // itself is running through its waiting list. Code that
                                        // continues after such a callback must first check that
                                        // the store is still alive.
                                        backend_.reset();
                                      }))
                        .net_error();
      }));
  env_.RunUntilIdle();
  EXPECT_EQ(net::ERR_IO_PENDING, immediate) << "waits behind the open";
  EXPECT_EQ(created, std::optional<int>(net::OK));
  EXPECT_FALSE(backend_);
  EXPECT_FALSE(stepped);
}

// An iteration's open queued behind a doom finds the hash gone from the
// index when it retries and answers at once; that answer still ends the
// hash's pending-open list, so a later iteration can open the hash again.
TEST_F(SimpleBackendTest, AnIterationOpenAnsweredAtOnceEndsItsPendingList) {
  Open();
  ASSERT_EQ(net::OK, Create("k").net_error());
  env_.RunUntilIdle();
  std::unique_ptr<EntryIterator> first = backend_->NewEntryIterator();
  std::optional<int> stepped;
  // The step has been posted but not started, so the doom and the create below take effect before
  // the iteration looks at the hash.
  ASSERT_EQ(net::ERR_IO_PENDING,
            first
                ->OpenNextEntry(base::BindSingleUse([&stepped](EntryOpenResult r) {
                  stepped = r.net_error();
                }))
                .net_error());
  EntryOpenResult behind_doom = EntryOpenResult::MakeError(net::ERR_FAILED);
  // Runs right after the step has queued itself behind the doom. It dooms the entry created in the
  // meantime and so takes the hash out of the index before the step retries.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([&behind_doom] {
        if (behind_doom.entry()) behind_doom.entry()->DoomThisEntry();
      }));
  ResultWaiter<int> doom;
  ASSERT_EQ(net::ERR_IO_PENDING, backend_->DoomEntry("k", {}, doom.callback()));
  behind_doom = backend_->CreateEntry("k", {}, base::BindSingleUse([](EntryOpenResult) {
    ADD_FAILURE() << "answered at once";
  }));
  ASSERT_EQ(net::OK, behind_doom.net_error());
  env_.RunUntilIdle();
  EXPECT_EQ(stepped, std::optional<int>(net::ERR_FAILED)) << "the pass ends";
  // Releases the doomed entry, so that the create below starts from a hash with nothing pending on
  // it.
  behind_doom = EntryOpenResult::MakeError(net::ERR_FAILED);
  env_.RunUntilIdle();
  ASSERT_EQ(net::OK, Create("k").net_error());
  env_.RunUntilIdle();

  std::unique_ptr<EntryIterator> second = backend_->NewEntryIterator();
  ResultWaiter<EntryOpenResult> next;
  // Had the first iteration left its pending-open list behind, this open of the same hash would
  // meet it and wait for an answer that no longer comes.
  EntryOpenResult opened = Await(second->OpenNextEntry(next.callback()), &next);
  ASSERT_EQ(net::OK, opened.net_error());
  // The iteration knew the entry by its hash alone; the key was learned from the files during the
  // open.
  EXPECT_EQ(std::optional<std::string>("k"),
            static_cast<SimpleEntryImpl*>(opened.entry())->key());
}

// Two iterations open a hash whose files are gone while an open by key
// waits for them: the keyless entry leaves the table once both opens have
// failed, and the waiting open is answered as for any missing entry.
TEST_F(SimpleBackendTest, AKeyOpenWaitingOnFailedIterationOpensIsAnswered) {
  Open();
  ASSERT_EQ(net::OK, Create("k").net_error());
  env_.RunUntilIdle();
  ASSERT_TRUE(base::DeleteFile(dir_.GetPath().Append(
      GetFilenameFromEntryFileKeyAndFileIndex({GetEntryHashKey("k"), 0}, 0))));
  std::unique_ptr<EntryIterator> one = backend_->NewEntryIterator();
  std::unique_ptr<EntryIterator> two = backend_->NewEntryIterator();
  std::vector<int> passes;
  auto step = [&passes](EntryIterator* it) {
    return it->OpenNextEntry(base::BindSingleUse([&passes](EntryOpenResult r) {
      passes.push_back(r.net_error());
    }));
  };
  ASSERT_EQ(net::ERR_IO_PENDING, step(one.get()).net_error());
  // Both steps are outstanding before the loop runs, so two opens of one hash are counted. The
  // hash is released when the second is answered, not already at the first.
  ASSERT_EQ(net::ERR_IO_PENDING, step(two.get()).net_error());
  std::optional<int> immediate;
  std::optional<int> answered;
  // Posted after both steps have been requested, so the open by key arrives while the keyless
  // entry occupies the hash and has to join the waiting list.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([this, &immediate, &answered] {
        immediate = backend_
                        ->OpenEntry("k", {},
                                    base::BindSingleUse([&answered](EntryOpenResult r) {
                                      answered = r.net_error();
                                    }))
                        .net_error();
      }));
  env_.RunUntilIdle();
  EXPECT_EQ(immediate, std::optional<int>(net::ERR_IO_PENDING)) << "waits behind the opens";
  EXPECT_EQ(answered, std::optional<int>(net::ERR_FAILED));
  // Each iteration gets an answer of its own. The hash that failed was the last one, so ERR_FAILED
  // ends both passes.
  EXPECT_EQ(passes, (std::vector<int>{net::ERR_FAILED, net::ERR_FAILED}));
  // The hash is usable again.
  ASSERT_EQ(net::OK, Create("k").net_error());
}

// The sequence an entry answers on can be shut down with the answer still
// queued: the entry's last reference then goes with that task, unrun, and
// its files are closed as a close would, end records and all.
TEST(SimpleBackendShutdownTest, AnOpenAnswerDroppedUnrunStopsNothing) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  base::ThreadPool::CreateAndStartInstance("SimpleShutdownTest");
  {
    base::MockTimeEnvironment env;
    // File work runs on the pool and its replies on the mock sequence, where they can post more
    // file work. One round is therefore not enough; the loop alternates between the two four
    // times.
    auto settle = [&env] {
      for (int i = 0; i < 4; ++i) {
        base::ThreadPool::Get()->FlushForTesting();
        env.RunUntilIdle();
      }
    };
    SimpleFileTracker tracker;
    auto backend = std::make_unique<SimpleBackendImpl>(
        nullptr, dir.GetPath(), nullptr, &tracker, 10 * 1024 * 1024,
        kDiskCacheKind, nullptr);
    std::optional<int> init;
    backend->Init(base::BindSingleUse([&init](int rv) { init = rv; }));
    settle();
    ASSERT_EQ(init, std::optional<int>(net::OK));
    // The callback writes through the pointer, so the result variable passed in must live until
    // the answer has been delivered or dropped.
    auto run_open = [&](EntryOpenResult* out) {
      return backend->OpenEntry(
          "k", {}, base::BindSingleUse([out](EntryOpenResult r) { *out = std::move(r); }));
    };
    {
      EntryOpenResult created = backend->CreateEntry(
          "k", {}, base::BindSingleUse([](EntryOpenResult) {}));
      ASSERT_EQ(net::OK, created.net_error());
      auto buffer = test::BufferOf("hello");
      // The creation is still under way because nothing has run since it was requested, so the
      // write waits and is not answered optimistically.
      EXPECT_EQ(net::ERR_IO_PENDING,
                created.entry()->WriteData(1, 0, buffer.get(), buffer->size(),
                                           base::BindSingleUse([](int) {}), false));
      settle();
    }
    settle();
    // The open's file work ends on the pool; its reply then queues the
    // answer behind a task that shuts the queue down.
    EntryOpenResult opened = EntryOpenResult::MakeError(net::ERR_FAILED);
    ASSERT_EQ(net::ERR_IO_PENDING, run_open(&opened).net_error());
    // Flushes the pool without running the sequence: the open's file work is done and its reply is
    // queued, but not yet handled.
    base::ThreadPool::Get()->FlushForTesting();
    base::MockTimeTaskRunner* runner = env.runner().get();
    // Lands behind that reply. The reply runs first and queues the answer behind this task, which
    // then throws the answer away.
    runner->PostTask(FROM_HERE, base::BindSingleUse([runner] { runner->DropPendingTasks(); }));
    settle();
    // The variable was preset to ERR_FAILED and a delivered answer would have replaced it, so the
    // unchanged value shows that the callback did not run.
    EXPECT_EQ(net::ERR_FAILED, opened.net_error()) << "the answer was dropped";
    // Whether the close the destructor posts still runs depends on where
    // the drop caught the queue, so only the dropped answer and a process
    // that goes on are checked here.
    opened = EntryOpenResult::MakeError(net::ERR_FAILED);
    settle();
    backend.reset();
    settle();
  }
  // The pool is removed once the store, the tracker and the environment that used it have gone.
  // The reader then gets an environment of its own.
  base::ThreadPool::SetInstance(nullptr);
  test::CacheTaskEnvironment reader_env;
  test::ExpectReaderAccepts(dir.GetPath());
}

}  // namespace
}  // namespace disk_cache

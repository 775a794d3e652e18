/*
 * Tests the recorder together with the histogram factories, sparse histograms, sample maps and
 * watchers that depend on it. Fixture tests run against a temporary recorder, which the factories
 * and record functions reach through the process-wide pointer, so names and watchers don't carry
 * over between them. The sample map test needs no registry. The death tests need the real
 * process-wide recorder and its exit dump, so they run in child processes.
 */
#include "base/metrics/statistics_recorder.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/functional/bind.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/dummy_histogram.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sample_map.h"
#include "base/metrics/sparse_histogram.h"
#include "base/run_loop.h"
#include "base/serial_buffer.h"
#include "base/task/thread_task_executor.h"
#include "base/values.h"
#include "base/vlog.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Keeps the order of the list, so it can check sorting as well as membership.
std::vector<std::string> Names(const StatisticsRecorder::Histograms& list) {
  std::vector<std::string> names;
  for (const HistogramBase* h : list) names.emplace_back(h->histogram_name());
  return names;
}

// googletest builds a new fixture for each test, so the temporary recorder is in place before the
// body starts and is destroyed after it ends.
class StatisticsRecorderTest : public testing::Test {
 protected:
  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
};

TEST_F(StatisticsRecorderTest, RegisterKeepsTheFirstPerHash) {
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("R.A")), nullptr);
  HistogramBase* first = Histogram::FactoryGet("R.A", 1, 10, 5, 0);
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("R.A")), first);

  // A second object under the same hash is destroyed; the first is returned.
  const BucketRanges* ranges = static_cast<Histogram*>(first)->bucket_ranges();
  // Made without registering, which leaves two live objects for one hash until Register settles
  // it.
  std::unique_ptr<HistogramBase> second =
      Histogram::MakeOnHeap("R.A", Md5NameHash("R.A"), ranges);
  // release() hands ownership to Register, which deletes this object and returns the first.
  EXPECT_EQ(StatisticsRecorder::Register(second.release()), first);
  // Registering the kept object again must return it without deleting it; the checks after this
  // still use the registry entry.
  EXPECT_EQ(StatisticsRecorder::Register(first), first);
  // Three registrations under one hash leave one entry.
  EXPECT_EQ(StatisticsRecorder::ListHistograms().size(), 1u);
  // The empty pattern accepts whatever the dying child prints.
  EXPECT_DEATH(StatisticsRecorder::Register(nullptr), "");
}

TEST_F(StatisticsRecorderTest, RangesAreShared) {
  // R.X and R.Y ask for the same range and bucket count, so they get the same layout pointer. R.Z
  // differs only in having 11 buckets instead of 10, which is enough for a separate layout.
  auto* a = static_cast<Histogram*>(Histogram::FactoryGet("R.X", 1, 100, 10, 0));
  auto* b = static_cast<Histogram*>(Histogram::FactoryGet("R.Y", 1, 100, 10, 0));
  auto* c = static_cast<Histogram*>(Histogram::FactoryGet("R.Z", 1, 100, 11, 0));
  EXPECT_EQ(a->bucket_ranges(), b->bucket_ranges());
  EXPECT_NE(a->bucket_ranges(), c->bucket_ranges());

  // On the heap because RegisterRanges takes ownership. An equal layout exists, so this one is
  // deleted and the pointer must not be used afterwards.
  auto* equal = new BucketRanges(a->bucket_ranges()->values());
  EXPECT_EQ(StatisticsRecorder::RegisterRanges(equal), a->bucket_ranges());
  // No registered layout has these boundaries, so this object itself becomes the canonical one.
  auto* fresh = new BucketRanges(std::vector<int32_t>{0, 3, 9, kMax});
  EXPECT_EQ(StatisticsRecorder::RegisterRanges(fresh), fresh);
}

TEST_F(StatisticsRecorderTest, ListFilterSortAndWriteAllText) {
  for (const char* name : {"Net.B", "Net.AB", "Other", "Net.A", "xNet.Ay"})
    RecordHistogramBoolean(name, true);
  HistogramBase* persistent_like = BooleanHistogram::FactoryGet("Net.P", 0);
  // Only the flag is set; the histogram is an ordinary one. ListHistograms goes by the flag alone,
  // so that suffices.
  persistent_like->SetFlags(kIsPersistentFlag);
  HistogramBase* hidden = BooleanHistogram::FactoryGet("Net.Hidden", 0);
  hidden->SetFlags(kExcludedFromTextFlag);

  // Five recorded names plus Net.P and Net.Hidden make 7. Leaving out the persistent flag drops
  // Net.P and gives 6.
  EXPECT_EQ(StatisticsRecorder::ListHistograms().size(), 7u);
  EXPECT_EQ(StatisticsRecorder::ListHistograms(false).size(), 6u);
  // The two left are Net.P and Net.Hidden, made straight from the factory with flags 0 and not
  // through a record function.
  EXPECT_EQ(StatisticsRecorder::ListHistograms(true, kRecordedByHelperFlag)
                .size(),
            2u);

  const auto all = StatisticsRecorder::ListHistograms();
  // The query may match anywhere in a name, so xNet.Ay stays and only Other goes. Net.Hidden is
  // listed too, since its flag matters only to callers that exclude it.
  EXPECT_EQ(Names(StatisticsRecorder::SortByName(
                StatisticsRecorder::FilterByName(all, "Net.", true))),
            (std::vector<std::string>{"Net.A", "Net.AB", "Net.B", "Net.Hidden",
                                      "Net.P", "xNet.Ay"}));
  // Ignoring case, "net.a" is found in Net.A, Net.AB and xNet.Ay; the case-sensitive search after
  // it finds nothing.
  EXPECT_EQ(Names(StatisticsRecorder::SortByName(
                StatisticsRecorder::FilterByName(all, "net.a", false))),
            (std::vector<std::string>{"Net.A", "Net.AB", "xNet.Ay"}));
  EXPECT_EQ(StatisticsRecorder::FilterByName(all, "net.a", true).size(), 0u);
  EXPECT_EQ(StatisticsRecorder::FilterByName(all, "", true).size(), 7u);

  std::string text;
  StatisticsRecorder::WriteAllText("Net.", &text);
  std::string expected = "Collections of histograms for Net.\n";
  // Net.Hidden is absent because WriteAllText excludes histograms with kExcludedFromTextFlag.
  for (const char* name : {"Net.A", "Net.AB", "Net.B", "Net.P", "xNet.Ay"}) {
    // The name is taken, so the factory returns the registered histogram and its own text is
    // appended.
    BooleanHistogram::FactoryGet(name, 0)->WriteText(&expected);
    expected += "\n";
  }
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find("Histogram: Net.AB recorded 1 samples, mean = 1.0 "
                      "(flags = 0x1)\n"),
            std::string::npos);

  std::string everything;
  StatisticsRecorder::WriteAllText("", &everything);
  // rfind with position 0 tests for a prefix: it returns 0 only if the text starts with the title.
  EXPECT_EQ(everything.rfind("Collections of all histograms\n", 0), 0u);
  EXPECT_NE(everything.find("Histogram: Other "), std::string::npos);
}

TEST_F(StatisticsRecorderTest, TemporaryRecordersNest) {
  HistogramBase* outer = BooleanHistogram::FactoryGet("N.Outer", 0);
  {
    // The inner recorder starts empty and hides the outer one, so N.Outer can't be found until the
    // block ends.
    auto inner = StatisticsRecorder::CreateTemporaryForTesting();
    EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("N.Outer")), nullptr);
    BooleanHistogram::FactoryGet("N.Inner", 0)->Add(1);
  }
  // The outer recorder is back with the very same object. N.Inner went away with the inner
  // recorder's maps, though the histogram itself stays allocated.
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("N.Outer")), outer);
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("N.Inner")), nullptr);
}

// Lookups by name answer what the hash lookup answers, recorder by
// recorder, and never for a histogram carrying another hash than its name's.
TEST_F(StatisticsRecorderTest, FindByNameAgreesWithTheHashLookup) {
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Exp"), nullptr);
  HistogramBase* exp = Histogram::FactoryGet("F.Exp", 1, 100, 10, 0);
  HistogramBase* sparse = SparseHistogram::FactoryGet("F.Sparse", 0);
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Exp"), exp);
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Sparse"), sparse);
  // Whole names are compared, so a prefix of a registered name finds nothing.
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Ex"), nullptr);

  // Repeated requests are answered by name, with the same checks.
  EXPECT_EQ(Histogram::FactoryGet("F.Exp", 1, 100, 10, 0), exp);
  EXPECT_EQ(SparseHistogram::FactoryGet("F.Sparse", 0), sparse);
  // One differing argument, 11 buckets instead of 10, is enough to get the dummy. The next three
  // requests fail on the kind of histogram instead.
  EXPECT_EQ(Histogram::FactoryGet("F.Exp", 1, 100, 11, 0),
            DummyHistogram::GetInstance());
  EXPECT_EQ(LinearHistogram::FactoryGet("F.Exp", 1, 100, 10, 0),
            DummyHistogram::GetInstance());
  EXPECT_EQ(SparseHistogram::FactoryGet("F.Exp", 0),
            DummyHistogram::GetInstance());
  EXPECT_EQ(BooleanHistogram::FactoryGet("F.Sparse", 0),
            DummyHistogram::GetInstance());

  // Registered under a hash that is not its name's: found by that hash
  // only, and the factory makes another histogram for the name.
  const BucketRanges* ranges = static_cast<Histogram*>(exp)->bucket_ranges();
  // Register hashes "F.Odd", sees that it differs from the hash the object carries, and leaves the
  // object out of the name map.
  HistogramBase* odd = StatisticsRecorder::Register(
      Histogram::MakeOnHeap("F.Odd", Md5NameHash("F.Other"), ranges).release());
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("F.Other")), odd);
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Odd"), nullptr);
  // The hash of "F.Odd" itself is still free, so the factory registers a new histogram, which can
  // then be found by name.
  HistogramBase* made = Histogram::FactoryGet("F.Odd", 1, 100, 10, 0);
  EXPECT_NE(made, odd);
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Odd"), made);

  {
    auto inner = StatisticsRecorder::CreateTemporaryForTesting();
    EXPECT_EQ(StatisticsRecorder::FindByName("F.Exp"), nullptr);
    HistogramBase* inner_exp = Histogram::FactoryGet("F.Exp", 1, 100, 10, 0);
    // The answer must come from the current recorder; a name entry left from the outer one would
    // return exp here.
    EXPECT_NE(inner_exp, exp);
    EXPECT_EQ(StatisticsRecorder::FindByName("F.Exp"), inner_exp);
  }
  EXPECT_EQ(StatisticsRecorder::FindByName("F.Exp"), exp);
}

// Two threads creating the same sparse histogram end with one object.
TEST_F(StatisticsRecorderTest, ConcurrentSparseCreation) {
  for (int round = 0; round < 20; ++round) {
    // A new name each round makes both threads create the histogram rather than find one from an
    // earlier round.
    const std::string name = "C.Sparse" + std::to_string(round);
    // Each thread writes its own element, and both are joined before the elements are read, so the
    // test adds no data race.
    HistogramBase* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = SparseHistogram::FactoryGet(name, 0); });
    std::thread b([&] { seen[1] = SparseHistogram::FactoryGet(name, 0); });
    a.join();
    b.join();
    // If both threads build an object, Register keeps one, deletes the other and gives both
    // callers the survivor.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash(name)), seen[0]);
  }
}

TEST_F(StatisticsRecorderTest, SparseUnderABucketedNameIsTheDummy) {
  Histogram::FactoryGet("C.Exp", 1, 100, 10, 0);
  EXPECT_EQ(SparseHistogram::FactoryGet("C.Exp", 0),
            DummyHistogram::GetInstance());
  // The failed request is itself counted once, as a sample whose value is the low 32 bits of the
  // name hash. The signed cast mirrors the int32_t sample type, so the key may be negative.
  EXPECT_EQ(GetHistogramSamplesForTesting(
                "Histogram.MismatchedConstructionArguments"),
            (std::map<int64_t, int64_t>{
                {static_cast<int32_t>(Md5NameHash("C.Exp")), 1}}));
}

TEST_F(StatisticsRecorderTest, SparseHistogram) {
  HistogramBase* h = SparseHistogram::FactoryGet("S.Values", 0);
  EXPECT_EQ(h->Type(), SPARSE_HISTOGRAM);
  EXPECT_FALSE(h->MatchesConstructionArguments(0, 0, 0));
  h->Add(-7);  // Not clamped.
  h->AddCount(kMax, 2);
  h->Add(3);
  auto all = h->SnapshotAll();
  EXPECT_EQ(all->id(), Md5NameHash("S.Values"));
  EXPECT_EQ(all->GetCount(-7), 1);
  EXPECT_EQ(all->GetCount(kMax), 2);
  // One sample of -7, two of kMax and one of 3.
  EXPECT_EQ(all->TotalCount(), 4);

  // TakeDelta moves the unlogged samples into the logged ones.
  auto delta = h->TakeDelta();
  EXPECT_EQ(delta->TotalCount(), 4);
  EXPECT_EQ(h->SnapshotUnlogged()->TotalCount(), 0);
  EXPECT_EQ(h->SnapshotAll()->TotalCount(), 4);
  h->Add(3);
  // The final delta reports the new sample but doesn't move it, so the next line still finds it
  // unlogged.
  EXPECT_EQ(h->TakeFinalDelta()->GetCount(3), 1);
  EXPECT_EQ(h->SnapshotUnlogged()->GetCount(3), 1);
  auto unlogged = h->SnapshotUnlogged();
  h->MarkLogged(*unlogged);
  EXPECT_EQ(h->SnapshotUnlogged()->TotalCount(), 0);
  // One 3 came with the first delta and one with MarkLogged, so moving samples to the logged set
  // loses none.
  EXPECT_EQ(h->SnapshotAll()->GetCount(3), 2);

  HeapSampleMap more;
  more.Accumulate(11, 5);
  EXPECT_TRUE(h->AddSamples(more));
  // Merged samples arrive as unlogged, like recorded ones.
  EXPECT_EQ(h->SnapshotUnlogged()->GetCount(11), 5);
  EXPECT_EQ(h->CheckConsistency(more), 0u);

  const DictValue parameters = h->Parameters();
  EXPECT_EQ(DictSize(parameters), 1u);
  EXPECT_EQ(*DictFindString(parameters, "type"), "SPARSE_HISTOGRAM");
  SerialBuffer info;
  h->WriteInfo(info);
  SerialBufferReader reader(info);
  std::string name;
  uint32_t flags;
  ASSERT_TRUE(reader.ReadString(&name));
  ASSERT_TRUE(reader.ReadUInt32(&flags));
  EXPECT_EQ(name, "S.Values");
  // Nothing remains after the name and flags: a sparse histogram has no range or bucket count to
  // write.
  EXPECT_EQ(reader.remaining_bytes(), 0u);

  std::string text;
  h->WriteText(&text);
  // 4 samples from the first batch, 1 more 3 and the 5 merged elevens make 10.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Histogram: S.Values recorded 10 samples");
}

TEST(SampleMapTest, IteratorsAndMerges) {
  HeapSampleMap map(4);
  map.Accumulate(3, 2);
  map.Accumulate(5, 1);
  // Brings the count of 5 back to 0; the iterator must then skip that value.
  map.Accumulate(5, -1);
  map.Accumulate(9, 1);
  std::vector<std::tuple<int32_t, int64_t, int32_t>> seen;
  for (auto it = map.Iterator(); !it->Done(); it->Next()) {
    int32_t minimum, count;
    int64_t maximum;
    it->Get(&minimum, &maximum, &count);
    size_t index;
    // A sample map has no numbered buckets, so there is no index to give.
    EXPECT_FALSE(it->BucketIndex(&index));
    seen.emplace_back(minimum, maximum, count);
  }
  // Each entry covers a single value with an exclusive upper end: 3 is reported as 3 to 4.
  EXPECT_EQ(seen, (std::vector<std::tuple<int32_t, int64_t, int32_t>>{
                      {3, 4, 2}, {9, 10, 1}}));
  // kMax + 1 does not overflow the 64-bit maximum.
  HeapSampleMap edge;
  edge.Accumulate(kMax, 1);
  auto it = edge.Iterator();
  int32_t minimum, count;
  int64_t maximum;
  it->Get(&minimum, &maximum, &count);
  // 2147483647 + 1 needs the 64-bit type; in int32_t it would overflow.
  EXPECT_EQ(maximum, int64_t{kMax} + 1);

  HeapSampleMap drained;
  // Extract moves the counts over, so the source map is left empty.
  EXPECT_TRUE(drained.Extract(map));
  EXPECT_EQ(drained.GetCount(3), 2);
  EXPECT_EQ(map.TotalCount(), 0);
  EXPECT_TRUE(map.Iterator()->Done());

  // A zero-count entry merged in still makes an entry: not known empty.
  HeapSampleMap zero;
  HeapSampleMap target;
  zero.Accumulate(1, 1);
  zero.Accumulate(1, -1);
  // Hand the zero entry over by a serial buffer, which keeps it.
  SerialBuffer buffer;
  buffer.WriteUInt64(0);
  buffer.WriteUInt32(0);
  // The entry runs from 8 up to but not including 9, with a count of 0.
  buffer.WriteUInt32(8);
  buffer.WriteUInt64(9);
  buffer.WriteUInt32(0);
  SerialBufferReader reader(buffer);
  EXPECT_TRUE(target.IsKnownEmpty());
  EXPECT_TRUE(target.AddFromSerial(reader));
  EXPECT_FALSE(target.IsKnownEmpty());
  // The entry alone ends the known-empty state, although it adds nothing to the total.
  EXPECT_EQ(target.TotalCount(), 0);

  // Buckets wider than one value do not fit a map.
  SerialBuffer wide;
  wide.WriteUInt64(0);
  wide.WriteUInt32(1);
  // From 8 to 10 spans the two values 8 and 9, which a map of single values can't represent, so
  // the merge fails.
  wide.WriteUInt32(8);
  wide.WriteUInt64(10);
  wide.WriteUInt32(1);
  SerialBufferReader wide_reader(wide);
  EXPECT_FALSE(target.AddFromSerial(wide_reader));
}

// Watchers hear about samples of their name on their own sequence.
TEST_F(StatisticsRecorderTest, SampleWatchers) {
  // Gives this thread a task queue. It has to exist before the watchers are added, because samples
  // are posted to the sequence that adds them.
  ThreadTaskExecutor executor;
  std::vector<std::pair<std::string, int32_t>> heard;
  HistogramSampleWatcher watcher(BindReusable(
      [&heard](std::string_view name, uint64_t hash, int32_t sample,
               std::optional<uint64_t>) {
        EXPECT_EQ(hash, Md5NameHash(name));
        heard.emplace_back(std::string(name), sample);
      }));
  HistogramBase* before = Histogram::FactoryGet("W.Before", 1, 100, 10, 0);
  EXPECT_FALSE(StatisticsRecorder::have_active_callbacks());
  // The two calls cover both orders: W.Before already exists and gets its flag here, while
  // W.Sparse gets it when it is first registered.
  StatisticsRecorder::AddHistogramSampleWatcher("W.Before", &watcher);
  StatisticsRecorder::AddHistogramSampleWatcher("W.Sparse", &watcher);
  EXPECT_TRUE(StatisticsRecorder::have_active_callbacks());
  EXPECT_TRUE(before->HasFlags(kCallbackExistsFlag));

  before->Add(42);
  // Recorded on another thread but heard on this one. Joining at once fixes the order of the two
  // posted samples.
  std::thread([] { RecordHistogramSparse("W.Sparse", -3); }).join();
  RecordHistogramBoolean("W.Unwatched", true);
  EXPECT_TRUE(heard.empty());  // Delivered by posted tasks.
  RunLoop().RunUntilIdle();
  // W.Unwatched has no watcher, so its sample is missing.
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, int32_t>>{
                       {"W.Before", 42}, {"W.Sparse", -3}}));

  // A sample posted before the watcher is removed is not delivered.
  before->Add(7);
  StatisticsRecorder::RemoveHistogramSampleWatcher("W.Before", &watcher);
  StatisticsRecorder::RemoveHistogramSampleWatcher("W.Sparse", &watcher);
  // Both lists are empty and gone from the map, which turns the process-wide flag off.
  EXPECT_FALSE(StatisticsRecorder::have_active_callbacks());
  RunLoop().RunUntilIdle();
  // Still the two samples from before; the 7 was dropped with the removed watcher.
  EXPECT_EQ(heard.size(), 2u);
}

// The process-wide recorder is made once per process, so these run in a
// fresh child each.
TEST(StatisticsRecorderDeathTest, VerboseProcessWritesAllHistogramsAtExit) {
  // This style starts the test binary afresh for the child, so no recorder from an earlier test
  // exists there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The verbose level and the exit stack must be in place before the first sample, as they are
  // checked only when the recorder is created. The dump is written when the stack's block ends,
  // before std::exit.
  EXPECT_EXIT(
      {
        InstallVerboseLevels(true, "1", false, "");
        {
          AtExitStack stack;
          RecordHistogramCounts100("Exit.Counted", 7);
        }
        std::exit(3);
      },
      testing::ExitedWithCode(3),
      "Collections of all histograms\n"
      "Histogram: Exit.Counted recorded 1 samples, mean = 7.0");
}

TEST(StatisticsRecorderDeathTest, VerboseProcessWithoutExitStackRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no exit stack the dump is not registered, but recording must still work. Exit code 3
  // means the histogram was found with its one sample, and 4 means it was not.
  EXPECT_EXIT(
      {
        InstallVerboseLevels(true, "1", false, "");
        RecordHistogramCounts100("NoStack.Counted", 7);
        const HistogramBase* counted = StatisticsRecorder::Find(
            Md5NameHash("NoStack.Counted"), "NoStack.Counted");
        std::exit(counted && counted->SnapshotAll()->TotalCount() == 1 ? 3
                                                                       : 4);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace base

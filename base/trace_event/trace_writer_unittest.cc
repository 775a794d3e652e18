/*
 * Tests the trace writer from the wire encoding up to a traced two-thread program. Most tests
 * start a session, emit events through the macros or AddTraceEvent, stop, and then look at the
 * returned bytes in two ways: ParseTrace shows what a reader makes of them, while small helpers
 * built on ProtoReader count or list raw fields to pin down the layout itself. The session is
 * process-wide, so the fixture stops it after each of its tests.
 */
#include "base/trace_event/trace_writer.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "base/trace_event/proto_wire.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_reader.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

namespace tf = trace_format;

// Writes one field of each kind and reads them back in the same order. 300 needs two varint bytes,
// and 1 << 63 sets the top bit, so it needs the full ten.
TEST(ProtoWireTest, FieldsRoundTrip) {
  ProtoWriter writer;
  writer.AppendVarInt(1, 300);
  writer.AppendSignedVarInt(2, -5);
  writer.AppendDouble(3, 2.5);
  writer.AppendFixed64(4, 0x0102030405060708ull);
  const size_t nested = writer.BeginNested(5);
  writer.AppendString(1, "inner");
  writer.EndNested(nested);
  writer.AppendVarInt(6, uint64_t{1} << 63);

  ProtoReader reader(writer.data());
  auto f = reader.Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number, 1u);
  EXPECT_EQ(f->int_value, 300u);
  f = reader.Next();
  EXPECT_EQ(f->as_sint64(), -5);
  f = reader.Next();
  EXPECT_EQ(f->as_double(), 2.5);
  f = reader.Next();
  EXPECT_EQ(f->int_value, 0x0102030405060708ull);
  f = reader.Next();
  ASSERT_EQ(f->type, WireType::kLengthDelimited);
  ProtoReader inner(f->bytes);
  auto g = inner.Next();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bytes, "inner");
  EXPECT_FALSE(inner.Next());
  f = reader.Next();
  EXPECT_EQ(f->int_value, uint64_t{1} << 63);
  EXPECT_FALSE(reader.Next());
  EXPECT_FALSE(reader.error());

  // A length past the end is an error, not a read beyond the buffer.
  ProtoReader bad(std::string_view(writer.data()).substr(0, 20));
  // Fields 1 to 3 take 3, 2 and 9 bytes, so field 4 starts at offset 14 and its 8-byte value runs
  // to 23; the 20-byte prefix cuts it short. Next() also returns nothing at a proper end, so
  // error() is what tells the two apart.
  while (bad.Next()) {
  }
  EXPECT_TRUE(bad.error());
}

// Counts the interned records of field `field` in a trace.
int CountInterned(const std::string& trace, uint32_t field) {
  // Descends from trace to packet to interned data and adds 1 for each matching record. Reading
  // the raw records shows a value that was written twice, which a parsed trace would hide.
  int count = 0;
  ProtoReader packets(trace);
  while (auto packet = packets.Next()) {
    ProtoReader fields(packet->bytes);
    while (auto f = fields.Next()) {
      if (f->number != tf::kPacketInternedData)
        continue;
      ProtoReader interned(f->bytes);
      while (auto entry = interned.Next())
        count += entry->number == field;
    }
  }
  return count;
}

TraceConfig Categories(std::vector<std::string> categories) {
  TraceConfig config;
  config.categories = std::move(categories);
  return config;
}

class TraceWriterTest : public testing::Test {
 protected:
  // Also runs when an ASSERT ends a test early, so no session leaks into the next test. After a
  // test that stopped its own session it does nothing.
  void TearDown() override { StopTracing(); }
};

// Three equal events and one other must yield two event names, one category, two annotation names
// ("where" and "i") and one location.
TEST_F(TraceWriterTest, InternsNamesAndLocationsOncePerSequence) {
  StartTracing(Categories({"test"}));
  const SourceLocation here("Function", "file.cc", 12);
  for (int i = 0; i < 3; ++i)
    TRACE_EVENT_INSTANT("test", "Repeated", "where", here, "i", i);
  TRACE_EVENT_INSTANT("test", "Other", "i", 9);
  const std::string trace = StopTracing();

  EXPECT_EQ(CountInterned(trace, tf::kInternedEventNames), 2);
  EXPECT_EQ(CountInterned(trace, tf::kInternedCategories), 1);
  EXPECT_EQ(CountInterned(trace, tf::kInternedAnnotationNames), 2);
  EXPECT_EQ(CountInterned(trace, tf::kInternedSourceLocations), 1);

  const ParsedTrace parsed = ParseTrace(trace);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.events.size(), 4u);
  // The repeated events carry iids alone, so finding the full text in each shows that the reader
  // resolves them from the first packet's records.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.events[i].name, "Repeated");
    EXPECT_EQ(*parsed.events[i].args.Find("where.function_name"), "Function");
    EXPECT_EQ(*parsed.events[i].args.Find("where.file_name"), "file.cc");
    EXPECT_EQ(*parsed.events[i].args.Find("where.line_number"), "12");
    EXPECT_EQ(*parsed.events[i].args.Find("i"), std::to_string(i));
  }
  EXPECT_EQ(parsed.events[3].name, "Other");
  EXPECT_EQ(parsed.events[3].thread_id, CurrentThreadId());
  // Not a strict comparison, because two events may fall on the same clock reading.
  EXPECT_LE(parsed.events[0].timestamp_ns, parsed.events[3].timestamp_ns);
}

TEST_F(TraceWriterTest, FlowsTracksTimestampsCountersAndLogMessages) {
  StartTracing(Categories({"test"}));
  // Just its address matters: it gives the flow id and the track uuid used below.
  int object = 0;
  TRACE_EVENT_BEGIN("test", "Start", Flow::FromPointer(&object),
                    EventTimestamp{MonotonicTime::FromMicroseconds(1234)});
  TRACE_EVENT_END("test", TerminatingFlow::FromPointer(&object),
                  Track::FromPointer(&object));
  TRACE_COUNTER("test", "Queue", 17);
  TracedValue log;
  log.SetLogMessage("log.cc", 40, "hello");
  AddTraceEvent(TracePhase::kInstant, "test", "Log", log);
  TRACE_EVENT_INSTANT("test", "Nested", [](EventContext& context) {
    // The tag of this field is 1040 * 8 + 2 = 8322. As a varint that is 0x82 (the low seven bits,
    // 2, with the continuation bit) and 0x41 (65), the two bytes searched for at the end of the
    // test.
    const size_t nested = context.event().BeginNested(1040);
    context.event().AppendVarInt(1, 7);
    context.event().EndNested(nested);
  });
  const std::string trace = StopTracing();
  const ParsedTrace parsed = ParseTrace(trace);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.events.size(), 5u);

  const TraceEvent& begin = parsed.events[0];
  EXPECT_EQ(begin.phase, TracePhase::kBegin);
  // The given 1,234 microseconds replace the current time and come out as 1,234,000 nanoseconds.
  EXPECT_EQ(begin.timestamp_ns, 1234000);
  ASSERT_EQ(begin.flow_ids.size(), 1u);
  EXPECT_EQ(begin.flow_ids[0],
            reinterpret_cast<uintptr_t>(&object) ^ ProcessScopeMix());
  EXPECT_EQ(begin.track_uuid, CurrentThreadTrackUuid());

  const TraceEvent& end = parsed.events[1];
  EXPECT_EQ(end.phase, TracePhase::kEnd);
  // Both ids come from the same address, and this equality is what joins the end of the flow to
  // its start.
  EXPECT_EQ(end.terminating_flow_ids, begin.flow_ids);
  EXPECT_EQ(end.track_uuid, Track::FromPointer(&object).uuid);
  EXPECT_EQ(end.thread_id, 0) << "not a thread track";

  const TraceEvent& counter = parsed.events[2];
  EXPECT_EQ(counter.phase, TracePhase::kCounter);
  EXPECT_EQ(*counter.args.Find("value"), "17");
  // The track name comes from the descriptor that the writer adds with the first sample of a
  // counter.
  EXPECT_EQ(parsed.track_names.at(counter.track_uuid), "Queue");

  const TraceEvent& message = parsed.events[3];
  EXPECT_EQ(*message.args.Find("file"), "log.cc");
  EXPECT_EQ(*message.args.Find("line"), "40");
  EXPECT_EQ(*message.args.Find("message"), "hello");
  EXPECT_EQ(CountInterned(trace, tf::kInternedLogMessageBodies), 1);

  // The lambda's field is inside the last TrackEvent.
  EXPECT_NE(trace.find(std::string("\x82\x41", 2)), std::string::npos)
      << "tag of field 1040, length-delimited";
}

// The annotations of the first track event in `trace`.
std::vector<std::string> FirstEventAnnotations(const std::string& trace) {
  // Returns the undecoded bytes, so a test can check field numbers without relying on ParseTrace.
  std::vector<std::string> annotations;
  ProtoReader packets(trace);
  while (auto packet = packets.Next()) {
    ProtoReader fields(packet->bytes);
    while (auto f = fields.Next()) {
      if (f->number != tf::kPacketTrackEvent)
        continue;
      ProtoReader event(f->bytes);
      while (auto e = event.Next()) {
        if (e->number == tf::kEventDebugAnnotations)
          annotations.emplace_back(e->bytes);
      }
      return annotations;
    }
  }
  return annotations;
}

// The fields of one encoded message as (number, bytes or value text).
std::vector<std::pair<uint32_t, std::string>> Fields(std::string_view bytes) {
  std::vector<std::pair<uint32_t, std::string>> fields;
  ProtoReader reader(bytes);
  while (auto f = reader.Next()) {
    // Submessages stay as raw bytes that can be passed to Fields again to go one level deeper.
    fields.emplace_back(f->number, f->type == WireType::kLengthDelimited
                                       ? std::string(f->bytes)
                                       : std::to_string(f->int_value));
  }
  return fields;
}

// Checks the same event twice: first that parsing gives back equal arguments, then that the bytes
// follow the documented layout. A reader and writer that shared a mistake would pass the first
// half alone.
TEST_F(TraceWriterTest, NestedArgumentsRoundTripWithEmptyContainers) {
  StartTracing(Categories({"test"}));
  TracedValue args;
  args.BeginDictionary("d");
  args.SetInteger("n", 5);
  args.BeginArray("list");
  args.AppendString("x");
  args.BeginDictionary();
  args.SetLocation("at", "Run", "a.cc", 9);
  args.EndDictionary();
  args.EndArray();
  args.BeginDictionary("no_entries");
  args.EndDictionary();
  args.BeginArray("no_items");
  args.EndArray();
  args.EndDictionary();
  args.SetBoolean("flat", true);
  AddTraceEvent(TracePhase::kInstant, "test", "Nested", args);
  const std::string trace = StopTracing();

  const ParsedTrace parsed = ParseTrace(trace);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].args.entries(), args.entries());
  const std::vector<TracedValue::Arg>& read = parsed.events[0].args.args();
  ASSERT_EQ(read.size(), 2u);
  ASSERT_EQ(read[0].items.size(), 4u);
  // Without entries to look at, the kinds can be told apart just by the "{}" and "[]" texts.
  EXPECT_EQ(read[0].items[2].kind, TracedValue::Kind::kDictionary);
  EXPECT_EQ(read[0].items[3].kind, TracedValue::Kind::kArray);

  // The published layout: dictionary entries in field 11 named by field
  // 10, array items in field 12 without a name, empty containers as JSON.
  const std::vector<std::string> annotations = FirstEventAnnotations(trace);
  ASSERT_EQ(annotations.size(), 2u);
  const auto d = Fields(annotations[0]);
  // The name iid plus the four entries "n", "list", "no_entries" and "no_items", in the order they
  // were added.
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].first, tf::kAnnotationNameIid);
  for (size_t i = 1; i < d.size(); ++i)
    EXPECT_EQ(d[i].first, tf::kAnnotationDictEntries);
  EXPECT_EQ(Fields(d[1].second),
            (std::vector<std::pair<uint32_t, std::string>>{
                {tf::kAnnotationName, "n"}, {tf::kAnnotationInt, "5"}}));
  const auto list = Fields(d[2].second);
  // The array's own name, then its two items: the string and the dictionary.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::make_pair(tf::kAnnotationName, std::string("list")));
  EXPECT_EQ(list[1].first, tf::kAnnotationArrayItems);
  EXPECT_EQ(Fields(list[1].second),
            (std::vector<std::pair<uint32_t, std::string>>{
                {tf::kAnnotationString, "x"}}));
  EXPECT_EQ(list[2].first, tf::kAnnotationArrayItems);
  EXPECT_EQ(Fields(d[3].second),
            (std::vector<std::pair<uint32_t, std::string>>{
                {tf::kAnnotationName, "no_entries"},
                {tf::kAnnotationJsonText, "{}"}}));
  EXPECT_EQ(Fields(d[4].second),
            (std::vector<std::pair<uint32_t, std::string>>{
                {tf::kAnnotationName, "no_items"},
                {tf::kAnnotationJsonText, "[]"}}));
  // These are "d" and "flat"; the names inside the dictionary are written as text.
  EXPECT_EQ(CountInterned(trace, tf::kInternedAnnotationNames), 2)
      << "only argument names are interned";
}

// Needs no session, since WriteTraceEvent checks for open containers before it looks at the
// category. The statement runs in a child process, so the crash does not end the test program.
TEST(TraceWriterDeathTest, AnEventWithAnOpenContainerIsFatal) {
  EXPECT_DEATH(
      {
        TracedValue args;
        args.BeginDictionary("d");
        AddTraceEvent(TracePhase::kInstant, "test", "Open", args);
      },
      "a trace argument was left open");
}

// The writer sets no limit on nesting and records the event, so the refusal comes from the reader.
TEST_F(TraceWriterTest, DeeplyNestedAnnotationsMakeTheTraceMalformed) {
  StartTracing(Categories({"test"}));
  TracedValue args;
  args.BeginArray("deep");
  // Starts at 1 because the named array above is the first level: 1 + 299 makes the 300 arrays
  // closed below.
  for (int i = 1; i < 300; ++i)
    args.BeginArray();
  for (int i = 0; i < 300; ++i)
    args.EndArray();
  AddTraceEvent(TracePhase::kInstant, "test", "Deep", args);
  const ParsedTrace parsed = ParseTrace(StopTracing());
  EXPECT_FALSE(parsed.ok);
}

TEST_F(TraceWriterTest, CategoryPatternsAndGroups) {
  StartTracing(Categories({"*"}));
  EXPECT_TRUE(IsCategoryEnabled("base"));
  EXPECT_TRUE(IsCategoryEnabled("toplevel.flow"));
  EXPECT_FALSE(IsCategoryEnabled("disabled-by-default-net"));
  // Each new start replaces the running session, so the categories of the "*" session are off
  // again, as the check on "base" shows.
  StartTracing(Categories({"disabled-by-default-sequence*"}));
  EXPECT_TRUE(IsCategoryEnabled("disabled-by-default-sequence_manager"));
  EXPECT_FALSE(IsCategoryEnabled("base"));
  StartTracing(Categories({"toplevel.flow"}));
  EXPECT_TRUE(IsCategoryEnabled("wakeup.flow,toplevel.flow"))
      << "a group is on when a member is";
  EXPECT_FALSE(IsCategoryEnabled("wakeup.flow"));
  StopTracing();
  EXPECT_FALSE(IsCategoryEnabled("toplevel.flow"));
  EXPECT_FALSE(IsTracing());
  // The session has already ended, so there is no trace to return.
  EXPECT_EQ(StopTracing(), "");
}

TEST(TraceCategoryDeathTest, UnknownCategoryIsFatal) {
  EXPECT_DEATH(GetCategoryEnabled("no.such.category"),
               "A track event used an unknown category");
}

TEST_F(TraceWriterTest, EventsOutsideTheSessionAreDropped) {
  StartTracing(Categories({"test"}));
  TRACE_EVENT_INSTANT("test", "Before");
  // By now the names have been interned and their records are dropped with the buffer. The next
  // event must write them again, or the parse below would meet unknown iids.
  ClearTrace();
  TRACE_EVENT_INSTANT("test", "After");
  // The pattern "test" is an exact name, not a prefix, so it does not turn on "test.cat".
  TRACE_EVENT_INSTANT("test.cat", "Disabled");
  const ParsedTrace parsed = ParseTrace(StopTracing());
  ASSERT_TRUE(parsed.ok) << "interned data is written again after a clear";
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].name, "After");
  TRACE_EVENT_INSTANT("test", "Stopped");
  // The stopped session's buffer is still readable and holds just the one event, so the late one
  // was not added.
  EXPECT_EQ(ParseTrace(SnapshotTrace()).events.size(), 1u)
      << "nothing is recorded after the stop";
}

// Plays ping-pong between two threads. OnMain lowers the count when it posts to the worker, and
// OnWorker passes it back unchanged. Starting at 20, OnMain runs for 20 down to 0, which is 21
// times, and OnWorker for 19 down to 0, which is 20 times.
struct Bouncer {
  static inline TaskRunnerRef<SingleThreadTaskRunner> worker_runner;
  static void OnWorker(TaskRunnerRef<SingleThreadTaskRunner> main,
                       int left, SingleUseClosure done) {
    main->PostTask(FROM_HERE,
                   BindSingleUse(&Bouncer::OnMain, main, left,
                                 std::move(done)));
  }
  static void OnMain(TaskRunnerRef<SingleThreadTaskRunner> main, int left,
                     SingleUseClosure done) {
    if (left == 0) {
      // Reached on the main thread with no bounce outstanding. The closure is handed along by
      // move, so it has one holder at a time and runs once.
      std::move(done).Run();
      return;
    }
    worker_runner->PostTask(FROM_HERE,
                            BindSingleUse(&Bouncer::OnWorker, main,
                                          left - 1, std::move(done)));
  }
};

// A short program that bounces tasks between the main thread and a worker
// thread, traced into a file and read back.
TEST_F(TraceWriterTest, TaskHeavyProgramTraceHasSlicesAndFlows) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath path = dir.GetPath().Append("trace.pftrace");
  // The run slices and the posting events are in different categories, and the test needs both to
  // match flows.
  TraceConfig config = Categories({"toplevel", "toplevel.flow", "wakeup.flow"});
  config.output_path = path;
  // Started before the executor and the worker exist, so their first tasks are recorded as well.
  StartTracing(config);
  {
    ThreadTaskExecutor executor;
    Thread worker("TraceWorker");
    ASSERT_TRUE(worker.Start());
    constexpr int kRounds = 20;
    RunLoop run_loop;
    // Must be set before the first task is posted, because OnMain reads it.
    Bouncer::worker_runner = worker.GetTaskRunner();
    executor.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse(&Bouncer::OnMain, executor.GetTaskRunner(),
                                 kRounds, run_loop.QuitClosure()));
    run_loop.Run();
    // The worker has to finish before tracing stops; a task still running then would leave a begin
    // without an end. It also means that nothing uses the runner when it is cleared next.
    worker.Stop();
    Bouncer::worker_runner = nullptr;
  }
  // The returned string is ignored, since the test reads the trace back from the file.
  StopTracing();

  std::string trace;
  ASSERT_TRUE(ReadFileToString(path, &trace));
  const ParsedTrace parsed = ParseTrace(trace);
  ASSERT_TRUE(parsed.ok);

  // Raised at a begin and lowered at an end, so a balanced thread finishes at 0.
  std::map<int64_t, int> open_slices;  // Per thread.
  std::set<int64_t> threads_with_tasks;
  std::set<uint64_t> posted_flows, run_flows;
  int run_tasks = 0;
  for (const TraceEvent& event : parsed.events) {
    if (event.name == "ThreadControllerImpl::RunTask" &&
        event.phase == TracePhase::kBegin) {
      ++run_tasks;
      threads_with_tasks.insert(event.thread_id);
      ++open_slices[event.thread_id];
      ASSERT_NE(event.args.Find("src.file_name"), nullptr);
      run_flows.insert(event.flow_ids.begin(), event.flow_ids.end());
    } else if (event.name == "ThreadControllerImpl::RunTask" &&
               event.phase == TracePhase::kEnd) {
      // Compares the count before lowering it, so an end that arrives while no slice is open
      // fails.
      EXPECT_GT(open_slices[event.thread_id]--, 0) << "end without begin";
    } else if (event.name == "SequenceManager PostTask") {
      EXPECT_EQ(event.category, "toplevel.flow");
      posted_flows.insert(event.flow_ids.begin(), event.flow_ids.end());
    }
  }
  // The bouncing alone makes 21 + 20 = 41 tasks. The bound is a minimum because the threads may
  // run tasks of their own.
  EXPECT_GE(run_tasks, 2 * 20);
  EXPECT_EQ(threads_with_tasks.size(), 2u) << "main thread and worker";
  for (const auto& [thread, open] : open_slices)
    EXPECT_EQ(open, 0) << "unbalanced slices on thread " << thread;
  // Every task that ran continues the flow its posting started.
  int linked = 0;
  // Both sets hold distinct ids, so this counts the flows seen on the posting side as well as the
  // running side.
  for (uint64_t flow : run_flows)
    linked += posted_flows.count(flow);
  EXPECT_GE(linked, 2 * 20);
  // The first packet of a thread carries its descriptor, so both threads must appear here.
  EXPECT_GE(parsed.thread_tracks.size(), 2u);
}

}  // namespace
}  // namespace base::trace_event

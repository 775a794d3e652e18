/*
 * Follows a thread's run loops as a stack of levels and turns their changes between asleep and
 * active into histograms and trace slices. PushLoop and PopLoop open and close levels, while
 * ItemBegan, ItemEnded and WentIdle change the state of the top one. ChangeState passes on just
 * the moves into and out of ASLEEP, to BecomeActive and BecomeIdle, which do the measuring. The
 * levels take the clock, the thread name and the choice of sampling from their tracker. The
 * CachedNow handed through a call lets its steps share one clock reading.
 */
#include "base/task/sequence_manager/loop_activity_tracker.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

constexpr double kSamplingProbability = 0.001;
constexpr char kActiveSlice[] = "ThreadController active";

// Both limits are exclusive: exactly 1000 us counts as medium, and exactly 100 ms is past both.
constexpr TimeDelta kShortLimit = TimeDelta::FromMicroseconds(1000);
constexpr TimeDelta kMediumLimit = TimeDelta::FromMicroseconds(100000);

std::string MetricName(std::string_view metric, std::string_view interval,
                       std::string_view thread) {
  std::string name(metric);
  name += '.';
  name += interval;
  name += '.';
  name += thread;
  return name;
}

// "N.Any.T" (1 ms - 10 s), then "N.Short.T" (1 - 1000 us) or "N.Medium.T"
// (1 - 100 ms) for the shorter values.
void RecordDuration(std::string_view metric, TimeDelta value,
                    const std::string& thread) {
  // A value of 250 us lies below this histogram's range, so it is recorded again under Short,
  // which can resolve it. From 100 ms up this is the sole record.
  RecordHistogramCustomTimes(MetricName(metric, "Any", thread), value,
                          TimeDelta::FromMilliseconds(1),
                          TimeDelta::FromSeconds(10), 50);
  if (value < kShortLimit) {
    RecordHistogramCustomMicrosecondsTimes(MetricName(metric, "Short", thread),
                                        value, TimeDelta::FromMicroseconds(1),
                                        kShortLimit, 100);
  } else if (value < kMediumLimit) {
    RecordHistogramCustomTimes(MetricName(metric, "Medium", thread), value,
                            TimeDelta::FromMilliseconds(1), kMediumLimit, 100);
  }
}

// "N.Any.T", then "N.<class of interval>.T"; intervals of 100 ms or more
// have an empty class.
void RecordPercentage(std::string_view metric, int percentage,
                      TimeDelta interval, const std::string& thread) {
  RecordHistogramPercentage(MetricName(metric, "Any", thread), percentage);
  std::string_view interval_class;
  if (interval < kShortLimit)
    interval_class = "Short";
  else if (interval < kMediumLimit)
    interval_class = "Medium";
  RecordHistogramPercentage(MetricName(metric, interval_class, thread),
                         percentage);
}

}  // namespace

// --- LoopActivityLevel ---

LoopActivityLevel::LoopActivityLevel(LoopActivityTracker* tracker,
                                     State initial_state, bool nested,
                                     CachedNow& now)
    : nested_(nested), tracker_(tracker) {
  ChangeState(initial_state, now);
}

LoopActivityLevel::~LoopActivityLevel() {
  // Close has already ended the interval with its caller's reading. Otherwise the level ends here
  // with a reading of its own, taken only if an interval was being timed.
  if (closed_)
    return;
  CachedNow now(tracker_->time_source());
  ChangeState(ASLEEP, now);
}

void LoopActivityLevel::Close(CachedNow& now) {
  ChangeState(ASLEEP, now);
  closed_ = true;
}

void LoopActivityLevel::ChangeState(State new_state, CachedNow& now) {
  const State old_state = std::exchange(state_, new_state);
  // Moves such as IN_ITEM to BETWEEN_ITEMS stop here, so one active interval spans all the items
  // run between two sleeps.
  if ((old_state == ASLEEP) == (new_state == ASLEEP))
    return;
  if (old_state == ASLEEP)
    BecomeActive(now);
  else
    BecomeIdle(now);
}

void LoopActivityLevel::BecomeActive(CachedNow& now) {
  CHECK(active_start_.IsNull());
  // BecomeIdle sets idle_start_ only after an interval that was timed, so idle time goes
  // unrecorded after an unsampled interval and before the first one.
  if (!idle_start_.IsNull()) {
    const TimeDelta idle = now.Get() - idle_start_;
    RecordDuration("Scheduling.ThreadController.IdleDuration", idle,
                   tracker_->histogram_thread_name());
    idle_start_ = MonotonicTime();
    total_idle_ = total_idle_ + idle;
  }
  const double probability =
      tracker_->record_all_metrics() ? 1.0 : kSamplingProbability;
  // The draw is made once per active interval. When it fails, active_start_ stays null, which
  // tells BecomeIdle to record nothing.
  if (ShouldSampleWithProbability(probability)) {
    active_start_ = now.Get();
    active_start_thread_time_ = ThreadCpuNow();
  }

  trace_event::TracedValue args;
  args.SetTrack(trace_event::Track::FromPointer(this).uuid);
  if (TRACE_EVENT_CATEGORY_ENABLED("wakeup.flow")) {
    // Ends the flow that NoteWakeRequest starts for a wake from another thread; both sides must
    // use the tracker's FlowId for the trace to join them.
    args.AddTerminatingFlow(
        trace_event::TerminatingFlow::ProcessScoped(tracker_->FlowId()).id);
  }
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) {
    trace_event::AddTraceEvent(trace_event::TracePhase::kBegin, "base",
                               kActiveSlice, std::move(args));
  }
}

void LoopActivityLevel::BecomeIdle(CachedNow& now) {
  if (!active_start_.IsNull()) {
    const MonotonicTime end = now.Get();
    const TimeDelta wall = end - active_start_;
    const TimeDelta cpu = ThreadCpuNow() - active_start_thread_time_;
    // The CPU clock is read apart from the wall clock, and `now` may hold an earlier reading, so
    // cpu can exceed wall. With wall 200 us and cpu 230 us, on_cpu becomes 200 and off_cpu 0
    // rather than -30.
    const TimeDelta on_cpu = std::min(wall, cpu);
    const TimeDelta off_cpu = wall - on_cpu;
    const std::string& thread = tracker_->histogram_thread_name();
    RecordDuration("Scheduling.ThreadController.ActiveIntervalDuration", wall,
                   thread);
    RecordDuration("Scheduling.ThreadController.ActiveIntervalOffCpuDuration",
                   off_cpu, thread);
    RecordDuration("Scheduling.ThreadController.ActiveIntervalOnCpuDuration",
                   on_cpu, thread);
    // An empty interval counts as fully on the CPU, which also avoids dividing by zero. Otherwise
    // the share is rounded down: 100 us of 300 us gives 33.
    const int percentage =
        wall.IsZero()
            ? 100
            : static_cast<int>(on_cpu.InMicroseconds() * 100 /
                               wall.InMicroseconds());
    RecordPercentage(
        "Scheduling.ThreadController.ActiveIntervalOnCpuPercentage",
        percentage, wall, thread);
    // Without record_all_metrics just a sample of the intervals gets here, and their sums would
    // not be totals.
    if (tracker_->record_all_metrics()) {
      total_active_ = total_active_ + wall;
      total_on_cpu_ = total_on_cpu_ + on_cpu;
      total_off_cpu_ = total_off_cpu_ + off_cpu;
    }
    // Null again means that no interval is being timed, which BecomeActive checks on the next
    // wake.
    active_start_ = MonotonicTime();
    active_start_thread_time_ = TimeDelta();
    idle_start_ = end;
  }
  // Outside the condition because BecomeActive opens the slice for unsampled intervals too. The
  // track made from `this` matches the one used there and keeps nested levels apart.
  TRACE_EVENT_END("base", trace_event::Track::FromPointer(this));
}

// --- LoopActivityTracker ---

LoopActivityTracker::LoopActivityTracker(TimeSource* time_source,
                                         std::string thread_name)
    : histogram_name_(thread_name.empty() ? std::string("Other")
                                          : std::move(thread_name)),
      time_source_(time_source) {}

// Closing a level may read the clock, so the time source must outlive the tracker.
LoopActivityTracker::~LoopActivityTracker() {
  // Levels still open (a controller destroyed inside Run) end now.
  while (!levels_.empty())
    PopLoop();
}

void LoopActivityTracker::PushLoop(LoopActivityLevel::State initial_state,
                                   CachedNow& now) {
  const bool nested = !levels_.empty();
  levels_.push_back(
      std::make_unique<LoopActivityLevel>(this, initial_state, nested, now));
}

void LoopActivityTracker::PopLoop() {
  CHECK(!levels_.empty());
  CachedNow now(time_source_);
  levels_.back()->Close(now);
  levels_.pop_back();
}

void LoopActivityTracker::ItemBegan(CachedNow& now) {
  if (levels_.empty())
    return;
  // An item that begins inside a running item belongs to a nested loop that no PushLoop announced,
  // so a level is opened for it here.
  if (levels_.back()->state() == LoopActivityLevel::IN_ITEM) {
    levels_.push_back(std::make_unique<LoopActivityLevel>(
        this, LoopActivityLevel::IN_ITEM, /*nested=*/true, now));
    return;
  }
  levels_.back()->ChangeState(LoopActivityLevel::IN_ITEM, now);
}

void LoopActivityTracker::TaskChosen(MonotonicTime, CachedNow&) {}

void LoopActivityTracker::ItemEnded(CachedNow& now, int32_t depth) {
  if (levels_.empty())
    return;
  // The counterpart of the level opened in ItemBegan. If an item ends with depth 1 while
  // LoopDepth() gives 2, the inner level is closed and the outer one, whose item this was, moves
  // to BETWEEN_ITEMS. One call drops one level at most.
  if (depth < LoopDepth()) {
    levels_.back()->Close(now);
    levels_.pop_back();
  }
  // The pop above may have removed the last level.
  if (!levels_.empty())
    levels_.back()->ChangeState(LoopActivityLevel::BETWEEN_ITEMS, now);
}

void LoopActivityTracker::WentIdle(CachedNow& now) {
  if (levels_.empty())
    return;
  // The level stays on the stack while asleep, and the next ItemBegan wakes it.
  levels_.back()->ChangeState(LoopActivityLevel::ASLEEP, now);
}

// Uses nothing of the tracker but its address, so a request from another thread does not touch the
// levels. A wake from the bound thread gets no flow, as there is no other thread to link it to.
void LoopActivityTracker::NoteWakeRequest(bool from_bound_thread) {
  if (!TRACE_EVENT_CATEGORY_ENABLED("wakeup.flow"))
    return;
  if (from_bound_thread) {
    TRACE_EVENT_INSTANT("wakeup.flow", "ScheduleWorkToSelf");
  } else {
    TRACE_EVENT_INSTANT("wakeup.flow", "ScheduleWork",
                        trace_event::Flow::ProcessScoped(FlowId()));
  }
}

uint64_t LoopActivityTracker::FlowId() const {
  // The address serves as a number only; it stays the same for the tracker's lifetime, so both
  // ends of a flow agree.
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

}  // namespace base

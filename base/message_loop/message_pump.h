// MessagePump: the part of a thread that sleeps until there is something to
// do and then calls its PumpClient (the thread controller) to do it.
//
// MakePump builds the pump for a MessagePumpType: MessagePumpDefault for
// threads that only run tasks, MessagePumpEpoll for IO threads (descriptor
// watching), MessagePumpGlib for threads that serve a GLib main context.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_

#include <cstdint>
#include <memory>

#include "base/time/time.h"

namespace base {

class FdWatchFactory;

enum class MessagePumpType : int32_t {
  DEFAULT = 0,
  UI = 1,
  CUSTOM = 2,
  IO = 3,
};

// What DoWork tells the pump about the next work.
struct WorkPlan {
  // Null: call DoWork again at once. MonotonicTime::Max(): no delayed work
  // is known. Otherwise when the next delayed task is due.
  MonotonicTime delayed_run_time;
  TimeDelta leeway;
  // A recent reading of the controller's clock (null when not read); waits
  // are measured from it.
  MonotonicTime recent_now;

  bool is_immediate() const { return delayed_run_time.IsNull(); }
};
// Another name for WorkPlan.
using NextWork = WorkPlan;

// The face of the thread controller that a pump drives from its Run.
class PumpClient {
 public:
  virtual ~PumpClient() = default;

  // Runs a batch of ready tasks and says when to come back.
  virtual WorkPlan DoWork() = 0;
  // Nothing is ready now: idle-time duties; a run loop asked to quit when
  // idle quits here.
  virtual void DoIdleWork() = 0;
  // Right before the pump blocks.
  virtual void AboutToSleep() = 0;
  // The thread starts work that is not a task (descriptor callbacks,
  // wake-ups).
  virtual void NativeBatchBegins() = 0;
  // The current run-level depth, handed back to WorkItemEnds.
  virtual int32_t LoopDepth() = 0;
  // Bracket one native work item (one watcher callback).
  virtual void WorkItemBegins() = 0;
  virtual void WorkItemEnds(int32_t depth_at_begin) = 0;

  // Other names for NativeBatchBegins, LoopDepth, WorkItemBegins and
  // WorkItemEnds.
  void NativeWorkStarted() { NativeBatchBegins(); }
  int32_t NestingDepth() { return LoopDepth(); }
  void WorkItemStarted() { WorkItemBegins(); }
  void WorkItemEnded(int32_t depth_at_begin) { WorkItemEnds(depth_at_begin); }
};
// Another name for PumpClient.
using PumpDelegate = PumpClient;

class MessagePump {
 public:
  MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;
  virtual ~MessagePump();

  // Runs the loop until Quit; may nest (a task may run a nested loop).
  virtual void Run(PumpClient* client) = 0;
  // Makes the innermost Run return. Pump thread only.
  virtual void Quit() = 0;
  // Any thread: makes Run call DoWork soon.
  virtual void ScheduleWork() = 0;
  // Tells a waiting pump of a new delayed wake-up.
  virtual void ScheduleDelayedWork(const WorkPlan& plan) = 0;

  // The run time the pump will use for a wake-up wanted between `earliest`
  // and `latest`. Wake-up alignment is off, so this is `run_time`.
  virtual MonotonicTime AdjustDelayedRunTime(MonotonicTime earliest,
                                             MonotonicTime run_time,
                                             MonotonicTime latest);
  // Whether the pump runs tasks itself inside native nested loops; no pump
  // here does.
  virtual bool TakesOverNativeLoop(bool allowed);
  // The pump's descriptor-watch factory, created on first use on a thread
  // whose sequence manager runs an IO pump; null elsewhere.
  virtual FdWatchFactory* GetFdWatcher();
  // Whether the pump iterates a native (GLib) event loop: only the UI pump.
  virtual bool RunsNativeEventLoop();

 protected:
  std::unique_ptr<FdWatchFactory> fd_watch_factory_;
};

// The pump for `type`. CUSTOM (made only by caller-supplied factories) and
// unknown types stop the process.
std::unique_ptr<MessagePump> MakePump(MessagePumpType type);

// The leeway every pump allows delayed wake-ups by default: 8 ms.
TimeDelta DefaultLeeway();
// The calling thread's leeway (no thread overrides it, so the default).
TimeDelta ThreadLeeway();

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_

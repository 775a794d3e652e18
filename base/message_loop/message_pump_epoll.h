// MessagePumpEpoll: the pump of IO threads. It alternates between running
// the thread's tasks (through its PumpClient) and waiting in epoll_wait for
// descriptor readiness, a wake-up written to its eventfd, or the next
// delayed task.
//
// Descriptors are watched through FdWatchController objects that the
// watching code owns:
//
//   FdWatchController controller(FROM_HERE);
//   pump->WatchFileDescriptor(fd, /*persistent=*/true, FdInterest::READABLE,
//                             &controller, &watcher);
//
// A persistent watch reports readiness until it is stopped; a one-shot one
// reports once and is re-armed by watching again with the same parameters.
// Everything but ScheduleWork belongs to the pump's thread.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_EPOLL_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_EPOLL_H_

#include <sys/epoll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/memory/weak_handle.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump.h"
#include "base/source_location.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace base {

class FdWatchController;
class MessagePumpEpoll;

namespace internal {

struct EpollInterestParams {
  int fd = -1;
  bool read = false;
  bool write = false;
  bool one_shot = false;

  friend bool operator==(const EpollInterestParams&,
                         const EpollInterestParams&) = default;
};

}  // namespace internal

// One controller's interest in one descriptor. Shared by the controller and
// its descriptor's entry, and held by a running dispatch so it outlives
// whatever the callbacks do.
struct EpollInterest {
  EpollInterest(FdWatchController* controller,
                const internal::EpollInterestParams& params)
      : controller(controller), params(params) {}

  FdWatchController* controller;
  const internal::EpollInterestParams params;
  // False after a one-shot interest fired (until re-armed) and once the
  // interest was removed from its descriptor.
  bool active = true;
  bool controller_destroyed = false;
  int32_t dispatch_nesting = 0;
  // The controller's destroyed flag before this interest's dispatch took
  // it over: given back when the dispatch ends, or set if the controller
  // was destroyed meanwhile. A nested dispatch of the controller's newer
  // interest then still tells an outer dispatch of this one.
  bool* outer_destroyed_flag = nullptr;
};

class FdWatchController : public FdWatchControllerBase {
 public:
  explicit FdWatchController(const SourceLocation& created_from);
  // Stops the watch. A dispatch running for this controller skips it.
  ~FdWatchController() override;

  bool StopWatching() override;

  bool is_watching() const { return interest_ != nullptr; }

 private:
  friend class MessagePumpEpoll;

  FdWatcher* watcher_ = nullptr;
  // Points at a flag the pump watches while it dispatches to this
  // controller; set when the controller is destroyed meanwhile.
  bool* destroyed_flag_ = nullptr;
  WeakHandle<MessagePumpEpoll> pump_;
  std::shared_ptr<EpollInterest> interest_;
};

class MessagePumpEpoll : public MessagePump {
 public:
  // At most this many events are taken from one epoll_wait.
  static constexpr int kMaxEventsPerPoll = 16;
  // The watched-descriptor count is recorded at most this often; an idle
  // pump wakes for it.
  static constexpr TimeDelta kMetricsInterval = TimeDelta::FromSeconds(60);

  // `clock` (not owned, outlives the pump) is read when the pump's client
  // gives no recent time; tests pass a manual one.
  explicit MessagePumpEpoll(
      MonotonicClockSource* clock = DefaultClocks::Get<MonotonicClockSource>());
  ~MessagePumpEpoll() override;

  void Run(PumpClient* client) override;
  void Quit() override;
  // Any thread: writes to the eventfd, whose counter merges repeats.
  void ScheduleWork() override;
  // Nothing to do: Run recomputes its wait from every DoWork.
  void ScheduleDelayedWork(const WorkPlan& plan) override;

  // Starts or changes `controller`'s watch of `fd`. Returns false when the
  // descriptor cannot be watched (epoll refuses it); the controller then
  // watches nothing.
  [[nodiscard]] bool WatchFileDescriptor(int fd, bool persistent, FdInterest mode,
                           FdWatchController* controller, FdWatcher* watcher);

  // For tests.
  int epoll_fd_for_testing() const { return epoll_.Get(); }
  size_t watched_fd_count_for_testing() const { return entries_.size(); }
  // The timeout of the blocking wait that follows AboutToSleep (-1: none).
  int sleep_timeout_ms_for_testing() const { return sleep_timeout_ms_; }
  // Takes the place of epoll_wait, so that tests can make it fail.
  using WaitFunction = int (*)(int epoll_fd, epoll_event* events,
                               int max_events, int timeout_ms);
  void set_wait_for_testing(WaitFunction wait) { wait_ = wait; }

 private:
  friend class FdWatchController;

  struct PumpRunState {
    PumpClient* client;
    bool should_quit = false;
  };

  // One per watched descriptor.
  struct EpollEntry {
    int fd = -1;
    uint32_t registered_events = 0;
    std::vector<std::shared_ptr<EpollInterest>> interests;
    // The event of the current dispatch batch that names this entry.
    epoll_event* active_event = nullptr;
    // Not registered with epoll.
    bool stopped = false;
  };

  // The mask the entry's active interests want.
  static uint32_t ComputeEvents(const EpollEntry& entry);
  [[nodiscard]] bool RegisterEntry(EpollEntry& entry);
  void UpdateEntry(EpollEntry& entry);
  void DeregisterEntry(EpollEntry& entry);
  void RemoveInterest(const std::shared_ptr<EpollInterest>& interest);

  // Waits up to `timeout_ms` (0: poll) and dispatches; true when events
  // came. A wait broken by a signal returns false; any other failure of
  // the wait is fatal.
  bool WaitAndDispatch(int timeout_ms);
  void DispatchEvents(epoll_event* events, int count);
  // `entry` is the one the event names; callbacks may destroy it.
  void HandleEvent(EpollEntry& entry, uint32_t events);
  void NoteNativeWork();
  void RecordMetricsIfDue(MonotonicTime now);

  MonotonicClockSource* const clock_;
  PumpRunState* run_state_ = nullptr;
  bool native_work_noted_ = false;
  std::map<int, EpollEntry> entries_;
  ScopedFile epoll_;
  ScopedFile wake_event_;
  MonotonicTime next_metrics_time_;
  int sleep_timeout_ms_ = -1;
  WaitFunction wait_ = &epoll_wait;
  WeakHandleFactory<MessagePumpEpoll> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_EPOLL_H_

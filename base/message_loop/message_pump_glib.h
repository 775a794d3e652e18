// MessagePumpGlib: the UI pump. It runs the thread's tasks from inside a
// GLib main context, so GLib sources of other code attached to the same
// context are served on the same thread. The main thread uses the default
// context; other threads get a context of their own, made their thread
// default for the pump's life.
//
// A work source polls a wake-up pipe and calls DoWork; an observer source
// notices native GLib loops run by other code inside a task.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_GLIB_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_GLIB_H_

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump.h"
#include "base/source_location.h"

namespace base {

// The work source's prepare timeout, in milliseconds, for the plan `next`
// at `now`: 0 when work is ready or already due, -1 without delayed work,
// else the remaining time rounded up to whole milliseconds (at most
// 2^31 - 1).
int GlibPrepareTimeout(const WorkPlan& next, MonotonicTime now);

class MessagePumpGlib : public MessagePump {
 public:
  // A descriptor watch on this pump: one GLib source polling the
  // descriptor. Owned by the watching code; destroying it stops the watch.
  class FdWatchController : public FdWatchControllerBase {
   public:
    explicit FdWatchController(const SourceLocation& created_from);
    ~FdWatchController() override;

    bool StopWatching() override;

    bool is_watching() const { return source_ != nullptr; }
    const GPollFD& poll_fd() const { return poll_fd_; }

    // Called by the dispatch of `source`, the controller's GLib source;
    // false when the source must go.
    bool Dispatch(GSource* source);

   private:
    friend class MessagePumpGlib;

    void ReleaseSource();

    GSource* source_ = nullptr;
    GPollFD poll_fd_ = {-1, 0, 0};
    FdWatcher* watcher_ = nullptr;
    bool persistent_ = false;
    // Tells a running dispatch whether its callback destroyed the
    // controller.
    WeakHandleFactory<FdWatchController> weak_factory_{this};
  };

  MessagePumpGlib();
  ~MessagePumpGlib() override;

  void Run(PumpClient* client) override;
  // Only inside Run.
  void Quit() override;
  // Any thread: one byte into the wake-up pipe.
  void ScheduleWork() override;
  // Wakes the pump so that it recomputes its wait.
  void ScheduleDelayedWork(const WorkPlan& plan) override;
  FdWatchFactory* GetFdWatcher() override;
  bool RunsNativeEventLoop() override;

  // Watches `fd` through `controller` with a source on the pump's context.
  // A controller already watching must keep its descriptor (false
  // otherwise); its interests are merged with the new ones.
  [[nodiscard]] bool WatchFileDescriptor(int fd, bool persistent, FdInterest mode,
                           FdWatchController* controller, FdWatcher* watcher);

  GMainContext* context() const { return context_; }

  // The GLib source callbacks.
  int HandlePrepare();
  bool HandleCheck();
  void HandleDispatch();
  void HandleObserverPrepare();
  void HandleObserverCheck();

 private:
  // An open native work item: the depth is handed back when it ends.
  struct WorkItem {
    int32_t depth;
  };

  struct GlibRunState {
    explicit GlibRunState(PumpClient* client) : client(client) {}

    PumpClient* const client;
    bool should_quit = false;
    // DoWork calls in progress.
    int32_t do_work_depth = 0;
    // g_main_depth() before the current iteration.
    int32_t loop_depth = 0;
    bool iterating = false;
    std::optional<WorkItem> iteration_item;
    std::optional<WorkItem> native_nesting_item;
    WorkPlan next_work;
  };

  void OpenWorkItem(std::optional<WorkItem>& item);
  void CloseWorkItem(std::optional<WorkItem>& item);
  void DoWorkAndStore();

  GlibRunState* state_ = nullptr;
  GMainContext* owned_context_ = nullptr;
  GMainContext* context_ = nullptr;
  GSource* work_source_ = nullptr;
  GSource* observer_source_ = nullptr;
  int wakeup_read_fd_ = -1;
  int wakeup_write_fd_ = -1;
  std::unique_ptr<GPollFD> wakeup_poll_fd_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_GLIB_H_

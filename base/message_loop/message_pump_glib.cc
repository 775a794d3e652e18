/*
 * Couples a GLib main context to the pump's client, so that native sources and the client's tasks
 * take turns on one thread. Run alternates one context iteration with one DoWork call, and the
 * plan DoWork returns becomes the poll timeout of the work source. That source can also call
 * DoWork itself, which keeps tasks going while other code spins the context. Wake-ups arrive as
 * bytes in a pipe that HandleCheck reads, and descriptor watches are sources of their own that
 * call back through their controller. `state_` points to the innermost Run and is null outside
 * Run, so the handlers must cope with null.
 */
#include "base/message_loop/message_pump_glib.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/threading/platform_thread.h"

namespace base {

namespace {

// The work source runs after everything else of default priority.
constexpr int kWorkSourcePriority = 200;
constexpr int kFdWatchPriority = 190;

// GSource has to stay the first member: GLib allocates and hands back a GSource pointer, which the
// callbacks cast to reach `pump`. The observer source shares this layout.
struct WorkSource {
  GSource source;
  MessagePumpGlib* pump;
};

struct FdWatchSource {
  GSource source;
  MessagePumpGlib::FdWatchController* controller;
};

MessagePumpGlib* PumpOf(GSource* source) {
  return reinterpret_cast<WorkSource*>(source)->pump;
}

// Reports not ready even when the timeout is 0. GLib then polls for at most that long and leaves
// the decision to WorkSourceCheck.
gboolean WorkSourcePrepare(GSource* source, gint* timeout_ms) {
  *timeout_ms = PumpOf(source)->HandlePrepare();
  return FALSE;
}
gboolean WorkSourceCheck(GSource* source) {
  return PumpOf(source)->HandleCheck();
}
gboolean WorkSourceDispatch(GSource* source, GSourceFunc, gpointer) {
  PumpOf(source)->HandleDispatch();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs g_work_source_funcs = {WorkSourcePrepare, WorkSourceCheck,
                                    WorkSourceDispatch, nullptr, nullptr,
                                    nullptr};

gboolean ObserverSourcePrepare(GSource* source, gint* timeout_ms) {
  PumpOf(source)->HandleObserverPrepare();
  *timeout_ms = -1;
  return FALSE;
}
gboolean ObserverSourceCheck(GSource* source) {
  PumpOf(source)->HandleObserverCheck();
  return FALSE;
}
GSourceFuncs g_observer_source_funcs = {ObserverSourcePrepare,
                                        ObserverSourceCheck, nullptr, nullptr,
                                        nullptr, nullptr};

gboolean FdWatchSourcePrepare(GSource*, gint* timeout_ms) {
  *timeout_ms = -1;
  return FALSE;
}
gboolean FdWatchSourceCheck(GSource* source);
gboolean FdWatchSourceDispatch(GSource* source, GSourceFunc, gpointer);
GSourceFuncs g_fd_watch_source_funcs = {FdWatchSourcePrepare,
                                        FdWatchSourceCheck,
                                        FdWatchSourceDispatch, nullptr,
                                        nullptr, nullptr};

// The returned reference belongs to the caller. Attaching adds the context's own, so the pump's
// destructor needs both g_source_destroy and g_source_unref.
GSource* MakePumpSource(GSourceFuncs* funcs, MessagePumpGlib* pump) {
  GSource* source = g_source_new(funcs, sizeof(WorkSource));
  reinterpret_cast<WorkSource*>(source)->pump = pump;
  return source;
}

bool IsMainThread() {
  const int32_t pid = static_cast<int32_t>(getpid());
  const PlatformThreadId tid = CurrentThreadId();
  return pid > 0 && tid > 0 && pid == tid;
}

// `delay` as a GLib timeout: milliseconds rounded up, capped.
int CeilMilliseconds(TimeDelta delay) {
  // A delay of 1200 us gives 1 + 1 = 2 ms, while exactly 2000 us stays 2. The cap is applied in 64
  // bits, before the cast narrows the value.
  const int64_t us = delay.InMicroseconds();
  const int64_t ms = us / 1000 + (us % 1000 != 0 ? 1 : 0);
  return static_cast<int>(
      std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

// The UI pump's watch factory: handles over this pump's controllers.
class GlibFdWatchFactory : public FdWatchFactory {
 public:
  explicit GlibFdWatchFactory(MessagePumpGlib* pump) : pump_(pump) {}

  std::unique_ptr<FdWatchHandle> WatchFileDescriptor(
      int fd, int32_t persistence, int32_t mode, FdWatcher* delegate,
      const SourceLocation& location) override {
    auto handle = std::make_unique<
        internal::ForwardingFdWatchHandle<MessagePumpGlib::FdWatchController>>(
        delegate, location);
    if (!pump_->WatchFileDescriptor(fd, persistence == kPersistent,
                                    FdInterestFromWatchMode(mode),
                                    handle->controller(), handle.get())) {
      return nullptr;
    }
    return handle;
  }

 private:
  MessagePumpGlib* const pump_;
};

}  // namespace

// FdWatchController -----------------------------------------------------------

namespace {

// Hang-ups and errors count as readiness in both directions, like the IO
// pump, so that the watcher learns of them instead of the poll spinning.
gushort ReadyEvents(const GPollFD& poll_fd) {
  // A read watch that gets just G_IO_HUP yields G_IO_IN, so the reader is called and can see the
  // end of file.
  gushort ready = poll_fd.revents & (G_IO_IN | G_IO_OUT);
  if (poll_fd.revents & (G_IO_HUP | G_IO_ERR))
    ready |= poll_fd.events & (G_IO_IN | G_IO_OUT);
  return ready;
}

}  // namespace

MessagePumpGlib::FdWatchController::FdWatchController(
    const SourceLocation& created_from)
    : FdWatchControllerBase(created_from) {}

MessagePumpGlib::FdWatchController::~FdWatchController() {
  CHECK(StopWatching());
}

bool MessagePumpGlib::FdWatchController::StopWatching() {
  ReleaseSource();
  watcher_ = nullptr;
  return true;
}

void MessagePumpGlib::FdWatchController::ReleaseSource() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

bool MessagePumpGlib::FdWatchController::Dispatch(GSource* source) {
  // Copied up front because a callback may destroy the controller or re-watch through it, which
  // overwrites `poll_fd_`.
  const gushort events = ReadyEvents(poll_fd_);
  const int fd = poll_fd_.fd;
  // A callback may destroy the controller.
  const WeakHandle<FdWatchController> alive = weak_factory_.GetWeakHandle();
  // Write is reported before read. If the write callback stops the watch, `watcher_` is null and
  // the read is dropped. A one-shot watch with both directions ready takes the next branch and
  // gets the write callback alone.
  if ((events & G_IO_IN) && (events & G_IO_OUT) && persistent_) {
    if (watcher_) watcher_->OnFileCanWriteWithoutBlocking(fd);
    if (alive && watcher_) watcher_->OnFileCanReadWithoutBlocking(fd);
  } else if (events & G_IO_OUT) {
    if (watcher_) watcher_->OnFileCanWriteWithoutBlocking(fd);
  } else if (events & G_IO_IN) {
    if (watcher_) watcher_->OnFileCanReadWithoutBlocking(fd);
  }
  if (!alive) return false;
  // Stopped or re-watched by the callback: this source is already gone.
  if (source_ != source) return false;
  // A callback that armed the controller again has already left through the check above, so this
  // releases the source that fired and not its replacement.
  if (!persistent_) {
    // A one-shot watch is spent.
    ReleaseSource();
    return false;
  }
  return true;
}

namespace {

gboolean FdWatchSourceCheck(GSource* source) {
  const auto* controller = reinterpret_cast<FdWatchSource*>(source)->controller;
  return ReadyEvents(controller->poll_fd()) != 0;
}

gboolean FdWatchSourceDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* controller = reinterpret_cast<FdWatchSource*>(source)->controller;
  return controller->Dispatch(source) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

// MessagePumpGlib -------------------------------------------------------------

MessagePumpGlib::MessagePumpGlib() {
  if (IsMainThread()) {
    context_ = g_main_context_default();
  } else {
    owned_context_ = g_main_context_new();
    context_ = owned_context_;
    // Pushing ties the context to this thread, so the pump must be destroyed on the thread that
    // built it, where the destructor pops it.
    g_main_context_push_thread_default(context_);
  }

  int fds[2];
  PCHECK(pipe2(fds, O_CLOEXEC) == 0) << "pipe2";
  wakeup_read_fd_ = fds[0];
  wakeup_write_fd_ = fds[1];
  // A full pipe already holds a pending wake-up: writers never block.
  PCHECK(fcntl(wakeup_write_fd_, F_SETFL, O_NONBLOCK) == 0) << "fcntl";
  wakeup_poll_fd_ = std::make_unique<GPollFD>();
  wakeup_poll_fd_->fd = wakeup_read_fd_;
  wakeup_poll_fd_->events = G_IO_IN;
  wakeup_poll_fd_->revents = 0;

  // Left at default priority, the observer is prepared before the work source.
  // HandleObserverPrepare can therefore open an item that HandlePrepare closes again in the same
  // pass if the loop is about to sleep.
  observer_source_ = MakePumpSource(&g_observer_source_funcs, this);
  g_source_attach(observer_source_, context_);

  work_source_ = MakePumpSource(&g_work_source_funcs, this);
  g_source_add_poll(work_source_, wakeup_poll_fd_.get());
  g_source_set_priority(work_source_, kWorkSourcePriority);
  // GLib normally blocks a source while it is being dispatched. Without this flag, a GLib loop
  // started by a task under HandleDispatch could not serve further tasks.
  g_source_set_can_recurse(work_source_, TRUE);
  g_source_attach(work_source_, context_);
}

MessagePumpGlib::~MessagePumpGlib() {
  g_source_destroy(work_source_);
  g_source_unref(work_source_);
  g_source_destroy(observer_source_);
  g_source_unref(observer_source_);
  close(wakeup_read_fd_);
  close(wakeup_write_fd_);
  fd_watch_factory_.reset();
  if (owned_context_) {
    g_main_context_pop_thread_default(owned_context_);
    g_main_context_unref(owned_context_);
  }
}

void MessagePumpGlib::Run(PumpClient* client) {
  CHECK(client);
  GlibRunState state(client);
  // A nested Run parks the outer state here and restores it at the end, so Quit and the source
  // callbacks act on the innermost run.
  GlibRunState* const outer = std::exchange(state_, &state);
  bool more_work_is_plausible = true;
  for (;;) {
    // A task's native loop may have left the item open already.
    if (state.do_work_depth < 2 && !state.iteration_item)
      OpenWorkItem(state.iteration_item);
    // Baseline for spotting native nesting. For a Run started outside any dispatch it is 0, and a
    // source callback that spins a GLib loop makes g_main_depth() 1 while that loop prepares. A
    // Run nested in a dispatched task starts from 1, so it takes a deeper level to count.
    state.loop_depth = g_main_depth();
    state.iterating = true;
    // Blocking is allowed after a pass that dispatched nothing and left no immediate work. The
    // first pass does not block, because no plan has been fetched from the client yet.
    const bool ran =
        g_main_context_iteration(context_, !more_work_is_plausible);
    state.iterating = false;
    CloseWorkItem(state.native_nesting_item);
    if (state.should_quit) break;

    if (state.do_work_depth < 2) CloseWorkItem(state.iteration_item);
    DoWorkAndStore();
    const bool immediate = state.next_work.is_immediate();
    // If nothing was dispatched and DoWork returned a plan 5 ms ahead, the client idles and the
    // next iteration may wait for about that long.
    if (!state.should_quit && !ran && !immediate) client->DoIdleWork();
    more_work_is_plausible = state.should_quit || ran || immediate;
    if (state.should_quit) break;
  }
  CloseWorkItem(state.native_nesting_item);
  CloseWorkItem(state.iteration_item);
  state_ = outer;
}

void MessagePumpGlib::Quit() {
  CHECK(state_);
  state_->should_quit = true;
}

void MessagePumpGlib::ScheduleWork() {
  const char byte = '!';
  for (;;) {
    if (write(wakeup_write_fd_, &byte, 1) == 1) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    PCHECK(false) << "write";
  }
}

void MessagePumpGlib::ScheduleDelayedWork(const WorkPlan&) { ScheduleWork(); }

FdWatchFactory* MessagePumpGlib::GetFdWatcher() {
  if (!fd_watch_factory_)
    fd_watch_factory_ = std::make_unique<GlibFdWatchFactory>(this);
  return fd_watch_factory_.get();
}

bool MessagePumpGlib::RunsNativeEventLoop() { return true; }

bool MessagePumpGlib::WatchFileDescriptor(int fd, bool persistent,
                                          FdInterest mode,
                                          FdWatchController* controller,
                                          FdWatcher* watcher) {
  CHECK(controller);
  gushort events = 0;
  if (WantsRead(mode)) events |= G_IO_IN;
  if (WantsWrite(mode)) events |= G_IO_OUT;
  if (controller->source_) {
    if (controller->poll_fd_.fd != fd) return false;
    // A read watch joined by a write request polls for both, while the latest watcher and
    // persistence replace the earlier ones. The old source must go before `poll_fd_` is rewritten,
    // because GLib holds a pointer to it.
    events |= controller->poll_fd_.events;
    controller->ReleaseSource();
  }
  controller->poll_fd_ = {fd, events, 0};
  GSource* source =
      g_source_new(&g_fd_watch_source_funcs, sizeof(FdWatchSource));
  reinterpret_cast<FdWatchSource*>(source)->controller = controller;
  g_source_add_poll(source, &controller->poll_fd_);
  g_source_set_priority(source, kFdWatchPriority);
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, context_);
  controller->source_ = source;
  controller->watcher_ = watcher;
  controller->persistent_ = persistent;
  return true;
}

int GlibPrepareTimeout(const WorkPlan& next, MonotonicTime now) {
  if (next.is_immediate()) return 0;
  if (next.delayed_run_time.IsMax()) return -1;
  // With `now` at 1000000 us and a run time of 1001200 us, the wait is 2 ms. Rounding down to 1 ms
  // would wake the loop before HandleCheck finds the work due.
  const TimeDelta delay = next.delayed_run_time - now;
  return delay.IsPositive() ? CeilMilliseconds(delay) : 0;
}

int MessagePumpGlib::HandlePrepare() {
  if (!state_) return -1;
  const int timeout_ms = GlibPrepareTimeout(state_->next_work, MonotonicNow());
  if (timeout_ms != 0) {
    CloseWorkItem(state_->iteration_item);
    state_->client->AboutToSleep();
  }
  return timeout_ms;
}

bool MessagePumpGlib::HandleCheck() {
  if (wakeup_poll_fd_->revents & G_IO_IN) {
    char buffer[2];
    ssize_t n;
    // The read end is blocking, so it is read after the poll has reported data. At most two bytes
    // are taken; any left over keep the pipe readable and cause another wake-up.
    while ((n = read(wakeup_read_fd_, buffer, sizeof(buffer))) < 0 &&
           errno == EINTR) {
    }
    PCHECK(n > 0) << "read";
    if (!state_) return false;  // Run calls DoWork first anyway.
    // The null time makes the plan due, so the wake-up is remembered after its byte is consumed,
    // even if GLib serves a source of better priority first. DoWorkAndStore later overwrites it.
    state_->next_work.delayed_run_time = MonotonicTime();
    return true;
  }
  if (!state_) return false;
  const WorkPlan& next = state_->next_work;
  return next.is_immediate() ||
         (!next.delayed_run_time.IsMax() &&
          next.delayed_run_time <= MonotonicNow());
}

void MessagePumpGlib::HandleDispatch() {
  if (state_) DoWorkAndStore();
}

void MessagePumpGlib::HandleObserverPrepare() {
  if (!state_) return;
  // A prepare pass while DoWork is in progress means that a task is running the GLib loop, so its
  // native work gets an item. One already open is kept.
  if (state_->do_work_depth > 0) {
    if (!state_->iteration_item) OpenWorkItem(state_->iteration_item);
    return;
  }
  if (state_->iterating && !state_->native_nesting_item &&
      g_main_depth() > state_->loop_depth) {
    // Other code runs a GLib loop inside a work item: native work.
    OpenWorkItem(state_->native_nesting_item);
  }
}

void MessagePumpGlib::HandleObserverCheck() {
  if (state_ && state_->do_work_depth == 0)
    CloseWorkItem(state_->iteration_item);
}

void MessagePumpGlib::OpenWorkItem(std::optional<WorkItem>& item) {
  CHECK(!item);
  state_->client->WorkItemBegins();
  item = WorkItem{state_->client->LoopDepth()};
}

void MessagePumpGlib::CloseWorkItem(std::optional<WorkItem>& item) {
  if (!item) return;
  const int32_t depth = item->depth;
  item.reset();
  state_->client->WorkItemEnds(depth);
}

// DoWork may enter a nested Run, which swaps `state_` and restores it before returning. The local
// pointer keeps the counter and the plan with the run that made the call.
void MessagePumpGlib::DoWorkAndStore() {
  GlibRunState* state = state_;
  ++state->do_work_depth;
  const WorkPlan next = state->client->DoWork();
  --state->do_work_depth;
  state->next_work = next;
}

}  // namespace base

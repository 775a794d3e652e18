#include "base/message_loop/message_pump_epoll.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/common/task_trace_context.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/message_loop/message_pump_epoll.cc";

// Interests of one descriptor a dispatch copies without allocating.
constexpr size_t kInlineInterests = 4;

// Marks the eventfd's events in the epoll set (its data is this address).
char g_wake_up_marker;
void* WakeUpMarker() { return &g_wake_up_marker; }

constexpr uint32_t kReadyForRead = EPOLLIN | EPOLLERR | EPOLLHUP;
constexpr uint32_t kReadyForWrite = EPOLLOUT | EPOLLERR | EPOLLHUP;

// A wait of `delay` as an epoll timeout: -1 for no limit, else milliseconds
// rounded up. A delay that has already passed polls.
int TimeoutMs(TimeDelta delay) {
  if (delay.IsMax()) return -1;
  if (!delay.IsPositive()) return 0;
  const int64_t us = delay.InMicroseconds();
  const int64_t ms = us / 1000 + (us % 1000 != 0 ? 1 : 0);
  return static_cast<int>(
      std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// FdWatchController -----------------------------------------------------------

FdWatchController::FdWatchController(const SourceLocation& created_from)
    : FdWatchControllerBase(created_from) {}

FdWatchController::~FdWatchController() {
  CHECK(StopWatching());
  if (destroyed_flag_) *destroyed_flag_ = true;
  interest_.reset();
}

bool FdWatchController::StopWatching() {
  watcher_ = nullptr;
  if (MessagePumpEpoll* pump = pump_.get(); pump && interest_) {
    pump->RemoveInterest(interest_);
    interest_.reset();
    pump_.reset();
  }
  return true;
}

// MessagePumpEpoll ------------------------------------------------------------

MessagePumpEpoll::MessagePumpEpoll(MonotonicClockSource* clock)
    : clock_(clock),
      epoll_(epoll_create1(0)),
      wake_event_(eventfd(0, EFD_NONBLOCK)) {
  PCHECK_AT(epoll_.IsValid(), SourceLocation(__func__, kFixedFile, 142))
      << "epoll_create1";
  PCHECK_AT(wake_event_.IsValid(), SourceLocation(__func__, kFixedFile, 145))
      << "eventfd";
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.ptr = WakeUpMarker();
  PCHECK_AT(
      epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_event_.Get(), &event) == 0,
      SourceLocation(__func__, kFixedFile, 149))
      << "epoll_ctl";
  next_metrics_time_ = clock_->Now() + kMetricsInterval;
}

MessagePumpEpoll::~MessagePumpEpoll() {
  // Controllers that outlive the pump find it gone and leave it alone.
  weak_factory_.InvalidateAndDetach();
  wake_event_ = ScopedFile();
  epoll_ = ScopedFile();
  entries_.clear();
}

void MessagePumpEpoll::Run(PumpClient* client) {
  CHECK(client);
  PumpRunState state{client};
  PumpRunState* const outer = std::exchange(run_state_, &state);
  for (;;) {
    const WorkPlan next = client->DoWork();
    if (state.should_quit) break;

    // The client may not have read the clock (an idle thread runs no task);
    // the metrics deadline is then measured against a fresh reading, so it
    // moves on instead of turning every later wait into a poll.
    const MonotonicTime now =
        next.recent_now.IsNull() ? clock_->Now() : next.recent_now;
    RecordMetricsIfDue(now);
    native_work_noted_ = false;

    // One non-blocking poll between two task batches.
    const bool dispatched = WaitAndDispatch(0);
    if (state.should_quit) break;
    if (dispatched || next.is_immediate()) continue;

    client->DoIdleWork();
    if (state.should_quit) break;

    const TimeDelta work_delay = next.delayed_run_time.IsMax()
                                     ? TimeDelta::Max()
                                     : next.delayed_run_time - now;
    const TimeDelta metrics_delay = next_metrics_time_ - now;
    const TimeDelta delay = work_delay <= metrics_delay
                                ? work_delay
                                : std::max(metrics_delay, TimeDelta());

    sleep_timeout_ms_ = TimeoutMs(delay);
    client->AboutToSleep();
    WaitAndDispatch(sleep_timeout_ms_);
    if (state.should_quit) break;
  }
  run_state_ = outer;
}

void MessagePumpEpoll::Quit() {
  CHECK(run_state_);
  run_state_->should_quit = true;
}

void MessagePumpEpoll::ScheduleWork() {
  const uint64_t one = 1;
  while (write(wake_event_.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void MessagePumpEpoll::ScheduleDelayedWork(const WorkPlan&) {}

bool MessagePumpEpoll::WatchFileDescriptor(int fd, bool persistent,
                                           FdInterest mode,
                                           FdWatchController* controller,
                                           FdWatcher* watcher) {
  const internal::EpollInterestParams params{
      .fd = fd,
      .read = WantsRead(mode),
      .write = WantsWrite(mode),
      .one_shot = !persistent};
  TRACE_EVENT("base", "MessagePumpEpoll::WatchFileDescriptor", "fd", fd,
              "persistent", persistent, "watch_read", params.read,
              "watch_write", params.write);
  CHECK(controller);

  auto [it, is_new] = entries_.try_emplace(fd);
  EpollEntry& entry = it->second;
  entry.fd = fd;

  const std::shared_ptr<EpollInterest>& current = controller->interest_;
  if (current && current->params == params) {
    // The same watch again: re-arms a spent one-shot interest.
    current->active = true;
  } else {
    auto interest = std::make_shared<EpollInterest>(controller, params);
    std::shared_ptr<EpollInterest> old =
        std::exchange(controller->interest_, interest);
    entry.interests.push_back(std::move(interest));
    if (old) RemoveInterest(old);
  }

  if (is_new) {
    if (!RegisterEntry(entry)) {
      // epoll refuses the descriptor (e.g. a regular file): nothing would
      // ever be reported, so the watch fails.
      std::shared_ptr<EpollInterest> interest =
          std::move(controller->interest_);
      entry.stopped = true;
      RemoveInterest(interest);
      controller->watcher_ = nullptr;
      controller->pump_.reset();
      return false;
    }
  } else {
    UpdateEntry(entry);
  }

  controller->pump_ = weak_factory_.GetWeakHandle();
  controller->watcher_ = watcher;
  return true;
}

// static
uint32_t MessagePumpEpoll::ComputeEvents(const EpollEntry& entry) {
  uint32_t events = 0;
  bool all_one_shot = true;
  for (const auto& interest : entry.interests) {
    if (!interest->active) continue;
    if (interest->params.read) events |= EPOLLIN;
    if (interest->params.write) events |= EPOLLOUT;
    all_one_shot &= interest->params.one_shot;
  }
  if (events != 0 && all_one_shot) events |= EPOLLONESHOT;
  return events;
}

bool MessagePumpEpoll::RegisterEntry(EpollEntry& entry) {
  const uint32_t events = ComputeEvents(entry);
  epoll_event event = {};
  event.events = events;
  event.data.ptr = &entry;
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, entry.fd, &event) != 0)
    return false;
  entry.registered_events = events;
  return true;
}

void MessagePumpEpoll::UpdateEntry(EpollEntry& entry) {
  const uint32_t events = ComputeEvents(entry);
  if (entry.stopped) {
    if (events == 0) return;
    entry.stopped = false;
    // The descriptor was accepted before; should epoll refuse it now, the
    // entry stays stopped so that the next update tries again.
    if (!RegisterEntry(entry)) entry.stopped = true;
    return;
  }
  if (events != 0) {
    // Re-arming a one-shot registration needs a MOD even when the mask is
    // unchanged.
    if (events == entry.registered_events && !(events & EPOLLONESHOT))
      return;
    epoll_event event = {};
    event.events = events;
    event.data.ptr = &entry;
    epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, entry.fd, &event);
    entry.registered_events = events;
    return;
  }
  // Nothing is wanted. A fired one-shot registration is already disarmed.
  if (entry.registered_events & EPOLLONESHOT) return;
  DeregisterEntry(entry);
}

void MessagePumpEpoll::DeregisterEntry(EpollEntry& entry) {
  if (entry.stopped) return;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, entry.fd, nullptr);
  entry.stopped = true;
  entry.registered_events = 0;
}

void MessagePumpEpoll::RemoveInterest(
    const std::shared_ptr<EpollInterest>& interest) {
  auto it = entries_.find(interest->params.fd);
  CHECK(it != entries_.end());
  EpollEntry& entry = it->second;
  auto pos = std::find(entry.interests.begin(), entry.interests.end(),
                       interest);
  CHECK(pos != entry.interests.end());
  entry.interests.erase(pos);
  // A dispatch that still holds the interest must not report it.
  interest->active = false;

  if (!entry.interests.empty()) {
    UpdateEntry(entry);
    return;
  }
  DeregisterEntry(entry);
  // The rest of the current batch skips this descriptor.
  if (entry.active_event) entry.active_event->data.ptr = nullptr;
  entries_.erase(it);
}

bool MessagePumpEpoll::WaitAndDispatch(int timeout_ms) {
  epoll_event events[kMaxEventsPerPoll];
  const int count = wait_(epoll_.Get(), events, kMaxEventsPerPoll, timeout_ms);
  if (count < 0) {
    // A signal only cuts the wait short. Any other failure (the epoll
    // descriptor closed or invalid) comes back at once on every later
    // wait: looping on it would spin a core and never dispatch again.
    PCHECK_AT(errno == EINTR, SourceLocation(__func__, kFixedFile, 290))
        << "epoll_wait";
    return false;
  }
  if (count == 0) return false;
  DispatchEvents(events, count);
  return true;
}

void MessagePumpEpoll::DispatchEvents(epoll_event* events, int count) {
  // First pass: consume wake-ups and tell each entry which event is its, so
  // that an entry removed by a callback can void its pending event.
  for (int i = 0; i < count; ++i) {
    epoll_event& event = events[i];
    if (event.data.ptr == WakeUpMarker()) {
      NoteNativeWork();
      uint64_t value;
      while (read(wake_event_.Get(), &value, sizeof(value)) < 0 &&
             errno == EINTR) {
      }
      event.data.ptr = nullptr;
    } else {
      auto* entry = static_cast<EpollEntry*>(event.data.ptr);
      // A batch of a nested run reports a descriptor that an outer batch
      // still holds an event for: this newer event stands for both, and
      // the outer one is dropped, so that the entry never has a pending
      // event it cannot void when it goes.
      if (entry->active_event) entry->active_event->data.ptr = nullptr;
      entry->active_event = &event;
    }
  }
  for (int i = 0; i < count; ++i) {
    epoll_event& event = events[i];
    if (!event.data.ptr) continue;
    auto* entry = static_cast<EpollEntry*>(event.data.ptr);
    entry->active_event = nullptr;
    HandleEvent(*entry, event.events);
  }
}

void MessagePumpEpoll::HandleEvent(EpollEntry& entry, uint32_t events) {
  // Taken before any callback runs: the entry may be gone after one.
  const int fd = entry.fd;
  // A copy: callbacks may add, remove and destroy interests and entries.
  // The usual one or two interests are copied into an inline buffer, so
  // handling an event allocates nothing.
  const std::vector<std::shared_ptr<EpollInterest>>& source = entry.interests;
  std::array<std::shared_ptr<EpollInterest>, kInlineInterests> inline_copy;
  std::vector<std::shared_ptr<EpollInterest>> heap_copy;
  std::span<const std::shared_ptr<EpollInterest>> interests;
  if (source.size() <= inline_copy.size()) {
    std::copy(source.begin(), source.end(), inline_copy.begin());
    interests = std::span(inline_copy.data(), source.size());
  } else {
    heap_copy = source;
    interests = heap_copy;
  }
  for (const auto& interest : interests) {
    if (interest->dispatch_nesting++ == 0) {
      interest->outer_destroyed_flag =
          std::exchange(interest->controller->destroyed_flag_,
                        &interest->controller_destroyed);
    }
  }

  bool handled = false;
  for (const auto& interest : interests) {
    if (!interest->active) continue;
    const bool can_read =
        interest->params.read && (events & kReadyForRead) != 0;
    // One event gives a one-shot interest in both directions one
    // notification only.
    const bool can_write = interest->params.write &&
                           (events & kReadyForWrite) != 0 &&
                           !(interest->params.one_shot && can_read);
    if (!can_read && !can_write) continue;
    if (interest->params.one_shot) {
      interest->active = false;
      if (auto it = entries_.find(fd); it != entries_.end())
        UpdateEntry(it->second);
    }
    if (interest->controller_destroyed) continue;

    FdWatchController* controller = interest->controller;
    NoteNativeWork();
    run_state_->client->WorkItemBegins();
    const int32_t depth = run_state_->client->LoopDepth();
    {
      TRACE_EVENT("toplevel", "EpollEvent", "controller_created_from",
                  controller->created_from(), "fd", fd, "can_read", can_read,
                  "can_write", can_write, "context",
                  reinterpret_cast<uintptr_t>(controller));
      // The callbacks run as the work of the place that made the watch.
      TaskTraceContext::Scope traced(controller->created_from());
      if (can_read && can_write) {
        bool destroyed = false;
        bool* const outer_flag =
            std::exchange(controller->destroyed_flag_, &destroyed);
        controller->watcher_->OnFileCanWriteWithoutBlocking(fd);
        if (!destroyed && controller->watcher_)
          controller->watcher_->OnFileCanReadWithoutBlocking(fd);
        if (!destroyed)
          controller->destroyed_flag_ = outer_flag;
        else if (outer_flag)
          *outer_flag = true;
      } else if (controller->watcher_) {
        if (can_write)
          controller->watcher_->OnFileCanWriteWithoutBlocking(fd);
        else
          controller->watcher_->OnFileCanReadWithoutBlocking(fd);
      }
    }
    run_state_->client->WorkItemEnds(depth);
    handled = true;
  }

  // A dead descriptor nobody listens to must not wake the loop again.
  if ((events & (EPOLLERR | EPOLLHUP)) && !handled) {
    if (auto it = entries_.find(fd); it != entries_.end())
      DeregisterEntry(it->second);
  }

  for (const auto& interest : interests) {
    if (--interest->dispatch_nesting != 0) continue;
    bool* const outer_flag = std::exchange(interest->outer_destroyed_flag,
                                           nullptr);
    if (interest->controller_destroyed) {
      if (outer_flag) *outer_flag = true;
    } else if (interest->controller->destroyed_flag_ ==
               &interest->controller_destroyed) {
      interest->controller->destroyed_flag_ = outer_flag;
    }
  }
}

void MessagePumpEpoll::NoteNativeWork() {
  if (native_work_noted_) return;
  native_work_noted_ = true;
  run_state_->client->NativeBatchBegins();
}

void MessagePumpEpoll::RecordMetricsIfDue(MonotonicTime now) {
  if (!(next_metrics_time_ < now)) return;
  RecordHistogramCustomCounts("MessagePumpEpoll.WatchedFileDescriptors",
                           static_cast<int>(entries_.size()), 1, 1000, 50);
  next_metrics_time_ = next_metrics_time_ + kMetricsInterval;
  // A pump held up for several intervals records once, not once per
  // interval missed.
  if (!(now < next_metrics_time_)) next_metrics_time_ = now + kMetricsInterval;
}

}  // namespace base

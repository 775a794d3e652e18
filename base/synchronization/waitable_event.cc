#include "base/synchronization/waitable_event.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/synchronization/waitable_event.cc";
constexpr char kPosixFile[] =
    "../../base/synchronization/waitable_event_posix.cc";

constexpr char kFlowCategory[] = "wakeup.flow,toplevel.flow";

}  // namespace

namespace internal {

// Something queued on an event that wants to hear of its signal.
class EventWaiter {
 public:
  virtual ~EventWaiter() = default;
  // Offers the signal of `signaling_event`; true when this waiter takes it.
  virtual bool Notify(WaitableEvent* signaling_event) = 0;
  // Whether this waiter is the one identified by `tag`.
  virtual bool Matches(const void* tag) const = 0;
};

// The state of an event, shared by reference counting so that a waiter
// still holding it stays valid. Fields other than the count are guarded by
// `lock`.
class EventCore {
 public:
  EventCore(bool manual_reset, bool signaled)
      : manual_reset(manual_reset), signaled(signaled) {}
  EventCore(const EventCore&) = delete;
  EventCore& operator=(const EventCore&) = delete;

  void AddReference() {
    const int32_t previous =
        reference_count_.fetch_add(1, std::memory_order_relaxed);
    CHECK(previous < std::numeric_limits<int32_t>::max());
  }
  void ReleaseReference() {
    if (reference_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  void Enqueue(EventWaiter* waiter) { waiters.push_back(waiter); }
  // Removes the first waiter that matches `tag`, if any.
  void Dequeue(const void* tag) {
    auto it = std::find_if(waiters.begin(), waiters.end(),
                           [tag](EventWaiter* w) { return w->Matches(tag); });
    if (it != waiters.end())
      waiters.erase(it);
  }

  Lock lock;
  const bool manual_reset;
  bool signaled;
  std::deque<EventWaiter*> waiters;

 private:
  ~EventCore() = default;

  std::atomic<int32_t> reference_count_{1};
};

namespace {

// A waiter on the waiting thread's stack, woken through its own condition
// variable. It takes only the first signal offered.
class BlockingWaiter : public EventWaiter {
 public:
  BlockingWaiter() : condition_(&lock_) {}

  bool Notify(WaitableEvent* signaling_event) override {
    AutoLock hold(lock_);
    if (fired_)
      return false;
    fired_ = true;
    signaling_event_ = signaling_event;
    condition_.Broadcast();
    return true;
  }
  bool Matches(const void* tag) const override { return tag == this; }

  Lock& lock() { return lock_; }
  ConditionVariable& condition() { return condition_; }
  // Guarded by lock().
  bool fired() const { return fired_; }
  // Makes later Notify calls refuse. Guarded by lock().
  void Disable() { fired_ = true; }
  WaitableEvent* signaling_event() const { return signaling_event_; }

 private:
  Lock lock_;
  ConditionVariable condition_;
  bool fired_ = false;
  WaitableEvent* signaling_event_ = nullptr;
};

}  // namespace
}  // namespace internal

WaitableEvent::WaitableEvent(ResetMode reset_mode, StartState initial_state)
    : core_(new internal::EventCore(reset_mode == ResetMode::MANUAL,
                                    initial_state == StartState::SIGNALED)) {}

WaitableEvent::~WaitableEvent() {
  if (!idle_only_ && TRACE_EVENT_CATEGORY_ENABLED(kFlowCategory)) {
    bool signaled;
    {
      AutoLock hold(core_->lock);
      signaled = core_->signaled;
    }
    if (signaled) {
      TRACE_EVENT_INSTANT(kFlowCategory, "~WaitableEvent while Signaled",
                          trace_event::TerminatingFlow::Global(FlowId()));
    }
  }
  core_->ReleaseReference();
}

unsigned long long WaitableEvent::FlowId() const {
  // Mixing in the process id keeps flows of different processes apart.
  static const unsigned long long process_mix =
      0x9E3779B97F4A7C15ull * static_cast<unsigned long long>(getpid());
  return reinterpret_cast<uintptr_t>(this) ^ process_mix;
}

void WaitableEvent::Signal() {
  if (!idle_only_)
    TRACE_EVENT_INSTANT(kFlowCategory, "WaitableEvent::Signal",
                        trace_event::Flow::Global(FlowId()));
  SignalCore();
}

void WaitableEvent::SignalCore() {
  AutoLock hold(core_->lock);
  if (core_->signaled)
    return;
  if (core_->manual_reset) {
    for (internal::EventWaiter* waiter : core_->waiters)
      waiter->Notify(this);
    std::deque<internal::EventWaiter*>().swap(core_->waiters);
    core_->signaled = true;
    return;
  }
  // An automatic event goes to the first waiter that takes it; a waiter that
  // refuses was already fired by another event of a WaitMany.
  while (!core_->waiters.empty()) {
    internal::EventWaiter* waiter = core_->waiters.front();
    core_->waiters.pop_front();
    if (waiter->Notify(this))
      return;
  }
  core_->signaled = true;
}

void WaitableEvent::Reset() {
  AutoLock hold(core_->lock);
  core_->signaled = false;
}

bool WaitableEvent::IsSignaled() {
  AutoLock hold(core_->lock);
  const bool result = core_->signaled;
  if (result && !core_->manual_reset)
    core_->signaled = false;
  return result;
}

size_t WaitableEvent::WaiterCountForTesting() {
  AutoLock hold(core_->lock);
  return core_->waiters.size();
}

void WaitableEvent::Wait(const SourceLocation& location) {
  // An endless wait only returns once signaled, so the result is always true.
  (void)TimedWait(TimeDelta::Max(), location);
}

bool WaitableEvent::TimedWait(TimeDelta wait_delta,
                              const SourceLocation& location) {
  if (wait_delta <= TimeDelta())
    return IsSignaled();

  std::optional<ScopedBlockingCallWithBaseSyncPrimitives> blocking;
  if (!idle_only_) {
    if (IsSignaled())
      return true;
    blocking.emplace(location, BlockingType::WILL_BLOCK);
  }
  const bool result = TimedWaitImpl(wait_delta);
  if (result && !idle_only_) {
    TRACE_EVENT_INSTANT(kFlowCategory, "WaitableEvent::Wait Complete",
                        trace_event::TerminatingFlow::Global(FlowId()));
  }
  return result;
}

bool WaitableEvent::TimedWaitImpl(TimeDelta wait_delta) {
  core_->lock.Acquire();
  if (core_->signaled) {
    if (!core_->manual_reset)
      core_->signaled = false;
    core_->lock.Release();
    return true;
  }

  internal::BlockingWaiter waiter;
  if (idle_only_)
    waiter.condition().MarkIdleOnly();
  // The waiter's lock is taken before the core's is released, so a signal
  // cannot slip in between queuing and waiting.
  waiter.lock().Acquire();
  core_->Enqueue(&waiter);
  core_->lock.Release();

  const bool forever = wait_delta.IsMax();
  const MonotonicTime end_time =
      forever ? MonotonicTime::Max() : MonotonicNow() + wait_delta;
  while (!waiter.fired()) {
    if (forever) {
      waiter.condition().Wait(SourceLocation("TimedWaitImpl", kPosixFile, 188));
      continue;
    }
    const TimeDelta remaining = end_time - MonotonicNow();
    if (remaining <= TimeDelta())
      break;
    waiter.condition().TimedWait(
        remaining, SourceLocation("TimedWaitImpl", kPosixFile, 190));
  }
  const bool result = waiter.fired();
  waiter.Disable();
  waiter.lock().Release();

  // A waiter that timed out is still queued; a fired one is already gone.
  AutoLock hold(core_->lock);
  core_->Dequeue(&waiter);
  return result;
}

size_t WaitableEvent::WaitMany(WaitableEvent** events, size_t count) {
  CHECK(count > 0) << "WaitMany needs at least one event";
  ScopedBlockingCallWithBaseSyncPrimitives blocking(
      SourceLocation("WaitMany", kFixedFile, 85), BlockingType::MAY_BLOCK);
  const size_t index = WaitManyImpl(events, count);
  CHECK(index < count);
  if (!events[index]->idle_only_) {
    TRACE_EVENT_INSTANT(
        kFlowCategory, "WaitableEvent::WaitMany Complete",
        trace_event::TerminatingFlow::Global(events[index]->FlowId()));
  }
  return index;
}

size_t WaitableEvent::WaitManyImpl(WaitableEvent** events, size_t count) {
  // Cores are locked in ascending event address so that concurrent WaitMany
  // calls cannot deadlock.
  std::vector<std::pair<WaitableEvent*, size_t>> sorted;
  sorted.reserve(count);
  for (size_t i = 0; i < count; ++i)
    sorted.emplace_back(events[i], i);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return reinterpret_cast<uintptr_t>(a.first) <
           reinterpret_cast<uintptr_t>(b.first);
  });
  for (size_t i = 1; i < count; ++i)
    CHECK(sorted[i - 1].first != sorted[i].first) << "event given twice";

  const auto unlock_all = [&sorted] {
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
      it->first->core_->lock.Release();
  };

  for (const auto& entry : sorted)
    entry.first->core_->lock.Acquire();

  // The caller's order breaks ties among events that are already signalled.
  size_t chosen = count;
  for (const auto& entry : sorted) {
    if (entry.first->core_->signaled && entry.second < chosen)
      chosen = entry.second;
  }
  if (chosen != count) {
    internal::EventCore* core = events[chosen]->core_;
    if (!core->manual_reset)
      core->signaled = false;
    unlock_all();
    return chosen;
  }

  internal::BlockingWaiter waiter;
  for (const auto& entry : sorted)
    entry.first->core_->Enqueue(&waiter);
  waiter.lock().Acquire();
  unlock_all();

  while (!waiter.fired())
    waiter.condition().Wait(SourceLocation("WaitManyImpl", kPosixFile, 270));
  WaitableEvent* const signaling_event = waiter.signaling_event();
  waiter.lock().Release();

  size_t result = count;
  for (size_t i = 0; i < count; ++i) {
    AutoLock hold(events[i]->core_->lock);
    if (events[i] == signaling_event)
      result = i;
    else
      events[i]->core_->Dequeue(&waiter);
  }
  return result;
}

}  // namespace base

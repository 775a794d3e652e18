// TrackedRef: a counted, non-owning reference to a long-lived pool object
// (a thread group, the task tracker, the pool itself). The object's
// TrackedRefFactory, destroyed first thing in the object's destructor, waits
// until every TrackedRef handed out has been released, so holders (workers,
// tasks on other threads) may use the object until they let go.
//
//   class Group {
//     ...
//     TrackedRefFactory<Group> tracked_ref_factory_{this};  // last member
//   };
//   TrackedRef<Group> ref = group->tracked_ref_factory_.GetTrackedRef();
//
// Counting is atomic; references may be copied and released on any thread.

#ifndef BASE_TASK_THREAD_POOL_TRACKED_REF_H_
#define BASE_TASK_THREAD_POOL_TRACKED_REF_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/source_location.h"
#include "base/synchronization/waitable_event.h"

namespace base {

template <typename T>
class TrackedRefFactory;

template <typename T>
class TrackedRef {
 public:
  // An empty reference: no object, no factory.
  TrackedRef() = default;

  TrackedRef(const TrackedRef& other)
      : ptr_(other.ptr_), factory_(other.factory_) {
    AddReference();
  }
  TrackedRef(TrackedRef&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)),
        factory_(std::exchange(other.factory_, nullptr)) {}

  TrackedRef& operator=(const TrackedRef& other) {
    TrackedRef copy(other);
    return *this = std::move(copy);
  }
  TrackedRef& operator=(TrackedRef&& other) noexcept {
    TrackedRef old(std::move(*this));
    ptr_ = std::exchange(other.ptr_, nullptr);
    factory_ = std::exchange(other.factory_, nullptr);
    return *this;
  }

  ~TrackedRef() { Release(); }

  T* get() const { return ptr_; }
  T* operator->() const {
    CHECK(ptr_);
    return ptr_;
  }
  T& operator*() const {
    CHECK(ptr_);
    return *ptr_;
  }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Drops the reference; the holder becomes empty.
  void reset() {
    Release();
    ptr_ = nullptr;
    factory_ = nullptr;
  }

 private:
  friend class TrackedRefFactory<T>;

  TrackedRef(T* ptr, TrackedRefFactory<T>* factory)
      : ptr_(ptr), factory_(factory) {
    AddReference();
  }

  void AddReference() {
    if (factory_)
      factory_->live_count_.fetch_add(1, std::memory_order_relaxed);
  }

  void Release() {
    if (!factory_)
      return;
    // acq_rel: the holder's uses of the object happen before the factory's
    // destructor returns.
    if (factory_->live_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Only the factory's destruction can drop the count to zero: before
      // that it holds its own reference.
      CHECK(factory_->ready_to_destroy_.has_value());
      factory_->ready_to_destroy_->Signal();
    }
  }

  T* ptr_ = nullptr;
  TrackedRefFactory<T>* factory_ = nullptr;
};

template <typename T>
class TrackedRefFactory {
 public:
  explicit TrackedRefFactory(T* ptr) : ptr_(ptr), self_ref_(ptr, this) {
    CHECK(ptr_);
  }
  TrackedRefFactory(const TrackedRefFactory&) = delete;
  TrackedRefFactory& operator=(const TrackedRefFactory&) = delete;

  // Blocks until every TrackedRef of this factory has been released.
  ~TrackedRefFactory() {
    ready_to_destroy_.emplace(WaitableEvent::ResetMode::MANUAL,
                              WaitableEvent::StartState::UNSIGNALED);
    self_ref_.reset();
    // A fixed place, not this line: it does not shift as this file changes.
    ready_to_destroy_->Wait(SourceLocation(
        "~TrackedRefFactory", "../../base/task/thread_pool/tracked_ref.h",
        148));
    ready_to_destroy_.reset();
    ptr_ = nullptr;
  }

  TrackedRef<T> GetTrackedRef() { return TrackedRef<T>(ptr_, this); }

  // The number of live references, the factory's own included. For tests.
  int32_t live_count_for_testing() const {
    return live_count_.load(std::memory_order_relaxed);
  }

 private:
  friend class TrackedRef<T>;

  T* ptr_;
  std::atomic<int32_t> live_count_{0};
  std::optional<WaitableEvent> ready_to_destroy_;
  // Held until destruction begins, so the count cannot reach 0 earlier.
  TrackedRef<T> self_ref_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TRACKED_REF_H_

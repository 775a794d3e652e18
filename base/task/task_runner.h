// TaskRunner: the interface every place that runs posted closures
// implements, and TaskRunnerRef, the counted holder of a runner.
//
//   TaskRunnerRef<SequencedTaskRunner> runner = ...;
//   runner->PostTask(FROM_HERE, BindSingleUse(&Work, 3));
//
// Runners are reference counted (atomically, so references move between
// threads freely) and live as long as some holder keeps them. Posting is
// allowed from any thread. A refused task is destroyed without running;
// when and where is up to the runner.

#ifndef BASE_TASK_TASK_RUNNER_H_
#define BASE_TASK_TASK_RUNNER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/time/time.h"

namespace base {

class TaskRunner {
 public:
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Posts `task` to run after `delay` (zero: as soon as possible). Returns
  // true when the runner accepted it.
  virtual bool PostDelayedTask(const SourceLocation& from_here,
                               SingleUseClosure task, TimeDelta delay) = 0;

  // PostDelayedTask with a zero delay.
  bool PostTask(const SourceLocation& from_here, SingleUseClosure task);

  // Runs `task` on this runner, then `reply` on the sequence that called
  // this. A reply is only ever run or destroyed on that sequence; when it
  // cannot go back there, it is leaked. The calling thread must have a
  // current sequenced runner unless the post fails.
  bool PostTaskWithReply(const SourceLocation& from_here, SingleUseClosure task,
                         SingleUseClosure reply);

  // The reference count. Adding a reference at INT32_MAX stops the process;
  // dropping the last one calls DestroyOnLastRelease.
  void AddReference() const;
  void ReleaseReference() const;

 protected:
  TaskRunner() = default;
  virtual ~TaskRunner();

  // Called when the last reference is dropped; deletes the runner.
  virtual void DestroyOnLastRelease() const;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

// An owning, counted pointer to a runner (or to anything with AddReference
// and ReleaseReference). Constructing from a raw pointer adds a reference.
template <typename T>
class TaskRunnerRef {
 public:
  TaskRunnerRef() = default;
  TaskRunnerRef(std::nullptr_t) {}
  TaskRunnerRef(T* ptr) : ptr_(ptr) {
    if (ptr_) ptr_->AddReference();
  }
  TaskRunnerRef(const TaskRunnerRef& other) : TaskRunnerRef(other.ptr_) {}
  TaskRunnerRef(TaskRunnerRef&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  requires std::is_convertible_v<U*, T*> TaskRunnerRef(
      const TaskRunnerRef<U>& other)
      : TaskRunnerRef(other.get()) {}
  template <typename U>
  requires std::is_convertible_v<U*, T*> TaskRunnerRef(TaskRunnerRef<U>&& other)
  noexcept : ptr_(other.Leak()) {}

  ~TaskRunnerRef() { Reset(); }

  TaskRunnerRef& operator=(const TaskRunnerRef& other) {
    TaskRunnerRef copy(other);
    return MoveAssign(std::move(copy));
  }
  TaskRunnerRef& operator=(TaskRunnerRef&& other) noexcept {
    return MoveAssign(std::move(other));
  }
  TaskRunnerRef& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over the other holder's reference and drops the old one (after
  // the new one is in place, so a runner destroyed now sees a sane holder).
  TaskRunnerRef& MoveAssign(TaskRunnerRef&& other) {
    T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
    if (old) old->ReleaseReference();
    return *this;
  }

  // Drops the held reference; the holder becomes empty.
  void Reset() {
    T* old = std::exchange(ptr_, nullptr);
    if (old) old->ReleaseReference();
  }

  // Gives up the reference without dropping it; the caller owns it now.
  [[nodiscard]] T* Leak() { return std::exchange(ptr_, nullptr); }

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

  template <typename U>
  bool operator==(const TaskRunnerRef<U>& other) const {
    return ptr_ == other.get();
  }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Makes a new runner and returns the first reference to it.
template <typename T, typename... Args>
TaskRunnerRef<T> MakeTaskRunnerRef(Args&&... args) {
  return TaskRunnerRef<T>(new T(std::forward<Args>(args)...));
}

// Posts `task` to `runner` with a zero delay; `runner` must not be null.
bool PostTask(TaskRunner* runner, const SourceLocation& from_here,
              SingleUseClosure task);
template <typename T>
bool PostTask(const TaskRunnerRef<T>& runner, const SourceLocation& from_here,
              SingleUseClosure task) {
  return PostTask(static_cast<TaskRunner*>(runner.get()), from_here,
                  std::move(task));
}

}  // namespace base

#endif  // BASE_TASK_TASK_RUNNER_H_

// Non-owning references that all die at once when their owner says so.
//
// An object embeds a WeakHandleFactory (normally as its last member, so it is
// destroyed first) and hands out WeakHandles to itself. All handles of one
// factory generation share one reference-counted invalidation flag; the
// factory kills them together with InvalidateAll, InvalidateAndDetach or its
// destructor.
//
// Handles may be copied, moved and destroyed on any thread. Invalidating and
// testing a handle (and using the pointer after the test) belong to the
// sequence that owns the factory.

#ifndef BASE_MEMORY_WEAK_HANDLE_H_
#define BASE_MEMORY_WEAK_HANDLE_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace base {

namespace internal {

// The shared invalidation flag of one factory generation. Freed when its last
// reference is dropped.
class WeakFlag {
 public:
  // Returns a new alive flag carrying one reference for the caller.
  static WeakFlag* Create();

  WeakFlag(const WeakFlag&) = delete;
  WeakFlag& operator=(const WeakFlag&) = delete;

  // Adding a reference from INT32_MAX is fatal (count overflow).
  void AddRef();
  // Frees the flag when this was the last reference.
  void Release();

  void Invalidate() { invalidated_.store(1, std::memory_order_relaxed); }
  bool IsInvalidated() const {
    return invalidated_.load(std::memory_order_relaxed) != 0;
  }
  int32_t RefCount() const {
    return ref_count_.load(std::memory_order_seq_cst);
  }

 private:
  WeakFlag() = default;
  ~WeakFlag() = default;

  std::atomic<int32_t> ref_count_{1};
  // Relaxed atomic: written on the owner's sequence, but may be read from
  // any thread as a hint.
  std::atomic<uint8_t> invalidated_{0};
};

// An owning, counted reference to a WeakFlag (may be null).
class WeakFlagRef {
 public:
  WeakFlagRef() = default;
  // Adopts one reference that the caller already holds.
  explicit WeakFlagRef(WeakFlag* adopted) : flag_(adopted) {}
  WeakFlagRef(const WeakFlagRef& other) : flag_(other.flag_) {
    if (flag_) flag_->AddRef();
  }
  WeakFlagRef(WeakFlagRef&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)) {}
  WeakFlagRef& operator=(const WeakFlagRef& other) {
    if (other.flag_) other.flag_->AddRef();
    Reset(other.flag_);
    return *this;
  }
  WeakFlagRef& operator=(WeakFlagRef&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.flag_, nullptr));
    return *this;
  }
  ~WeakFlagRef() { Reset(nullptr); }

  WeakFlag* get() const { return flag_; }

  // Drops the held reference and adopts `adopted`.
  void Reset(WeakFlag* adopted) {
    WeakFlag* old = std::exchange(flag_, adopted);
    if (old) old->Release();
  }

 private:
  WeakFlag* flag_ = nullptr;
};

}  // namespace internal

template <typename T>
class WeakHandleFactory;

template <typename T>
class WeakHandle {
 public:
  // An empty handle is dead.
  WeakHandle() = default;

  // True when the flag is present and not invalidated.
  bool IsValid() const {
    return flag_.get() != nullptr && !flag_.get()->IsInvalidated();
  }
  // The object while the handle is valid, null otherwise.
  T* get() const { return IsValid() ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

  void reset() {
    flag_.Reset(nullptr);
    ptr_ = nullptr;
  }

 private:
  friend class WeakHandleFactory<T>;
  WeakHandle(internal::WeakFlagRef flag, T* ptr)
      : flag_(std::move(flag)), ptr_(ptr) {}

  internal::WeakFlagRef flag_;
  T* ptr_ = nullptr;
};

template <typename T>
class WeakHandleFactory {
 public:
  explicit WeakHandleFactory(T* owner)
      : flag_(internal::WeakFlag::Create()), owner_(owner) {}
  WeakHandleFactory(const WeakHandleFactory&) = delete;
  WeakHandleFactory& operator=(const WeakHandleFactory&) = delete;

  ~WeakHandleFactory() {
    owner_ = nullptr;
    KillCurrentFlag();
  }

  // A handle sharing the current flag (a dead one after InvalidateAndDetach).
  WeakHandle<T> GetWeakHandle() {
    internal::WeakFlag* flag = flag_.load(std::memory_order_acquire);
    if (flag == nullptr && !detached_) flag = InstallFreshFlag();
    if (flag != nullptr) flag->AddRef();
    return WeakHandle<T>(internal::WeakFlagRef(flag), owner_);
  }

  // Kills every handle handed out so far; later handles are alive.
  void InvalidateAll() {
    detached_ = false;
    internal::WeakFlag* flag = flag_.load(std::memory_order_acquire);
    // A flag only the factory holds has no handle to kill, so it serves the
    // next generation as it is. Otherwise the next generation's flag is
    // made when a handle is next asked for: many owners invalidate on every
    // reset and never hand out another handle.
    if (flag != nullptr && flag->RefCount() == 1) return;
    KillCurrentFlag();
  }

  // Kills every handle and keeps no flag: later handles are dead at once.
  void InvalidateAndDetach() {
    detached_ = true;
    KillCurrentFlag();
  }

  // True while some handle shares the current flag (read once, so only a
  // snapshot when handles are made or dropped on other threads).
  bool HasWeakHandles() const {
    internal::WeakFlag* flag = flag_.load(std::memory_order_acquire);
    return owner_ != nullptr && flag != nullptr && flag->RefCount() != 1;
  }

 private:
  void KillCurrentFlag() {
    internal::WeakFlag* flag =
        flag_.exchange(nullptr, std::memory_order_acq_rel);
    if (flag == nullptr) return;
    flag->Invalidate();
    flag->Release();
  }

  // Starts the current generation's flag. Handles may be asked for on
  // several threads at once, so the first flag installed wins and the
  // others are freed unused.
  internal::WeakFlag* InstallFreshFlag() {
    internal::WeakFlag* fresh = internal::WeakFlag::Create();
    internal::WeakFlag* expected = nullptr;
    if (flag_.compare_exchange_strong(expected, fresh,
                                      std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return fresh;
    }
    fresh->Release();
    return expected;
  }

  // The factory's own reference to the current flag; null while the next
  // generation has not been asked for and after InvalidateAndDetach.
  std::atomic<internal::WeakFlag*> flag_;
  // Set by InvalidateAndDetach: no flag is made until InvalidateAll.
  bool detached_ = false;
  T* owner_;
};

}  // namespace base

#endif  // BASE_MEMORY_WEAK_HANDLE_H_

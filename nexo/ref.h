#ifndef NEXO_REF_H_
#define NEXO_REF_H_

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/check.h"

namespace nexo {

// An atomic count for objects held by several owners at once. Subclasses
// delete themselves through their virtual destructor when it reaches zero.
class RefCounted {
 public:
  void AddRef() {
    int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
    CHECK_GT(old, 0);
  }
  void Release() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t ref_count_for_testing() const { return ref_count_.load(); }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  std::atomic<int32_t> ref_count_{1};
};

// One owned reference. Built by `AdoptRef` (taking over an existing
// reference) or `WrapRefCounted` (adding one).
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  Ref(Ref<U>&& other) : ptr_(other.release()) {}
  ~Ref() { reset(); }
  Ref& operator=(Ref other) {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  void reset() {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  T* release() { return std::exchange(ptr_, nullptr); }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const Ref& other) const { return ptr_ == other.ptr_; }

  static Ref Adopt(T* p) {
    Ref r;
    r.ptr_ = p;
    return r;
  }

 private:
  T* ptr_ = nullptr;
};

template <typename T>
Ref<T> AdoptRef(T* p) {
  return Ref<T>::Adopt(p);
}

template <typename T>
Ref<T> WrapRefCounted(T* p) {
  if (p) p->AddRef();
  return Ref<T>::Adopt(p);
}

template <typename T, typename... Args>
Ref<T> MakeRefCounted(Args&&... args) {
  return AdoptRef(new T(std::forward<Args>(args)...));
}

}  // namespace nexo

#endif  // NEXO_REF_H_

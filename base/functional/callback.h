// Callback holders.
//
// SingleUseCallback<R(Args...)> is move-only and consumed by running it:
//   std::move(cb).Run(args...);
// ReusableCallback<R(Args...)> may be copied and run any number of times.
// Both are one pointer to a shared CallbackState (see callback_state.h); a
// null pointer is an empty callback. Make them with BindSingleUse and
// BindReusable (bind.h).
//
// A ReusableCallback converts to a SingleUseCallback of the same signature
// (sharing the state), so reusable callbacks can go wherever a single-use
// one is expected.

#ifndef BASE_FUNCTIONAL_CALLBACK_H_
#define BASE_FUNCTIONAL_CALLBACK_H_

#include <cstddef>
#include <utility>

#include "base/check.h"
#include "base/functional/callback_state.h"

namespace base {

template <typename Signature>
class SingleUseCallback;
template <typename Signature>
class ReusableCallback;

using SingleUseClosure = SingleUseCallback<void()>;
using ReusableClosure = ReusableCallback<void()>;

namespace internal {

// Releases a state when the scope ends, so a single-use run releases its
// state after invoke has returned its result.
class ScopedCallbackRelease {
 public:
  explicit ScopedCallbackRelease(CallbackState* state) : state_(state) {}
  ScopedCallbackRelease(const ScopedCallbackRelease&) = delete;
  ScopedCallbackRelease& operator=(const ScopedCallbackRelease&) = delete;
  ~ScopedCallbackRelease() { CallbackRelease(state_); }

 private:
  CallbackState* state_;
};

// What both holders share: the state pointer and its queries.
class CallbackHolderBase {
 public:
  bool is_null() const { return state_ == nullptr; }
  explicit operator bool() const { return state_ != nullptr; }

  // Drops this holder's reference; the holder becomes empty.
  void Reset() { CallbackReset(state_); }

  // True when the callback is definitely cancelled (e.g. its weak receiver is
  // gone). Ask on the sequence that will run it. Must not be empty.
  bool IsCancelled() const {
    CHECK(state_);
    return CallbackIsCancelled(state_);
  }
  // False when the callback is known to be cancelled; may be asked on any
  // thread, but a true answer is only a hint. Must not be empty.
  bool MaybeValid() const {
    CHECK(state_);
    return CallbackMaybeValid(state_);
  }

 protected:
  CallbackHolderBase() = default;
  explicit CallbackHolderBase(CallbackState* adopted) : state_(adopted) {}
  ~CallbackHolderBase() { CallbackRelease(state_); }

  CallbackState* state_ = nullptr;
};

}  // namespace internal

template <typename R, typename... Args>
class SingleUseCallback<R(Args...)> : public internal::CallbackHolderBase {
 public:
  using RunType = R(Args...);
  using InvokeFn = R (*)(CallbackState*, Args&&...);

  SingleUseCallback() = default;
  SingleUseCallback(std::nullptr_t) {}
  // Adopts one reference to `state` that the caller owns.
  explicit SingleUseCallback(CallbackState* adopted)
      : CallbackHolderBase(adopted) {}

  SingleUseCallback(SingleUseCallback&& other) noexcept
      : CallbackHolderBase(CallbackTake(other.state_)) {}
  SingleUseCallback& operator=(SingleUseCallback&& other) noexcept {
    CallbackMoveAssign(state_, other.state_);
    return *this;
  }
  SingleUseCallback(const SingleUseCallback&) = delete;
  SingleUseCallback& operator=(const SingleUseCallback&) = delete;

  // Shares the reusable callback's state.
  SingleUseCallback(const ReusableCallback<R(Args...)>& other);
  SingleUseCallback(ReusableCallback<R(Args...)>&& other);

  // Runs the callback and releases its state; the holder is empty from the
  // start of the run. Running an empty callback stops the process.
  R Run(Args... args) && {
    CHECK(state_);
    CallbackState* state = CallbackTake(state_);
    internal::ScopedCallbackRelease release(state);
    return reinterpret_cast<InvokeFn>(state->invoke)(
        state, std::forward<Args>(args)...);
  }

 private:
  template <typename Signature>
  friend class ReusableCallback;
};

template <typename R, typename... Args>
class ReusableCallback<R(Args...)> : public internal::CallbackHolderBase {
 public:
  using RunType = R(Args...);
  using InvokeFn = R (*)(CallbackState*, Args&&...);

  ReusableCallback() = default;
  ReusableCallback(std::nullptr_t) {}
  // Adopts one reference to `state` that the caller owns.
  explicit ReusableCallback(CallbackState* adopted)
      : CallbackHolderBase(adopted) {}

  ReusableCallback(const ReusableCallback& other)
      : CallbackHolderBase(CallbackCopy(other.state_)) {}
  ReusableCallback& operator=(const ReusableCallback& other) {
    CallbackCopyAssign(state_, other.state_);
    return *this;
  }
  ReusableCallback(ReusableCallback&& other) noexcept
      : CallbackHolderBase(CallbackTake(other.state_)) {}
  ReusableCallback& operator=(ReusableCallback&& other) noexcept {
    CallbackMoveAssign(state_, other.state_);
    return *this;
  }

  // Runs the callback; the holder keeps its state. Running an empty callback
  // stops the process.
  R Run(Args... args) const {
    CHECK(state_);
    return reinterpret_cast<InvokeFn>(state_->invoke)(
        state_, std::forward<Args>(args)...);
  }

 private:
  template <typename Signature>
  friend class SingleUseCallback;
};

template <typename R, typename... Args>
SingleUseCallback<R(Args...)>::SingleUseCallback(
    const ReusableCallback<R(Args...)>& other)
    : CallbackHolderBase(CallbackCopy(other.state_)) {}

template <typename R, typename... Args>
SingleUseCallback<R(Args...)>::SingleUseCallback(
    ReusableCallback<R(Args...)>&& other)
    : CallbackHolderBase(CallbackTake(other.state_)) {}

}  // namespace base

#endif  // BASE_FUNCTIONAL_CALLBACK_H_

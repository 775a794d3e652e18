// Binding functions into callbacks.
//
//   BindSingleUse(functor, bound...) -> SingleUseCallback<unbound signature>
//   BindReusable(functor, bound...)  -> ReusableCallback<unbound signature>
//
// The functor is a function pointer, a lambda or functor object with one
// operator(), a member function pointer, or another callback. Bound
// arguments are stored (decayed) in the callback's state and passed before
// the run-time arguments. A member function takes its receiver as the first
// bound argument: a raw pointer, or a WeakHandle, in which case the callback
// reports itself cancelled once the handle is dead and running it does
// nothing. A callback bound as the functor forwards its cancellation queries
// to that inner callback.
//
// A single-use callback hands its bound arguments to the function by move; a
// reusable one passes them as lvalues, since it may run again.

#ifndef BASE_FUNCTIONAL_BIND_H_
#define BASE_FUNCTIONAL_BIND_H_

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "base/functional/callback.h"
#include "base/functional/callback_state.h"
#include "base/memory/weak_handle.h"

namespace base {

namespace internal {

// FunctorTraits<F>::RunType is the full signature of F, with a member
// function's receiver as the first parameter.
template <typename F>
struct FunctorTraits;

struct PlainFunctor {
  static constexpr bool kIsMethod = false;
  static constexpr bool kIsCallback = false;
  static constexpr bool kIsSingleUseCallback = false;
};
struct MethodFunctor : PlainFunctor {
  static constexpr bool kIsMethod = true;
};

template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> : PlainFunctor {
  using RunType = R(A...);
};
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...) noexcept> : PlainFunctor {
  using RunType = R(A...);
};

template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> : MethodFunctor {
  using RunType = R(C*, A...);
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> : MethodFunctor {
  using RunType = R(const C*, A...);
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) noexcept> : MethodFunctor {
  using RunType = R(C*, A...);
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const noexcept> : MethodFunctor {
  using RunType = R(const C*, A...);
};

// Lambdas and functor objects: the signature of their operator().
template <typename CallOperator>
struct CallOperatorTraits;
template <typename R, typename C, typename... A>
struct CallOperatorTraits<R (C::*)(A...)> {
  using RunType = R(A...);
};
template <typename R, typename C, typename... A>
struct CallOperatorTraits<R (C::*)(A...) const> {
  using RunType = R(A...);
};
template <typename R, typename C, typename... A>
struct CallOperatorTraits<R (C::*)(A...) noexcept> {
  using RunType = R(A...);
};
template <typename R, typename C, typename... A>
struct CallOperatorTraits<R (C::*)(A...) const noexcept> {
  using RunType = R(A...);
};

template <typename F>
concept HasSingleCallOperator = requires { &F::operator(); };

template <typename F>
  requires HasSingleCallOperator<F>
struct FunctorTraits<F> : PlainFunctor,
                          CallOperatorTraits<decltype(&F::operator())> {};

template <typename R, typename... A>
struct FunctorTraits<SingleUseCallback<R(A...)>> : PlainFunctor {
  using RunType = R(A...);
  static constexpr bool kIsCallback = true;
  static constexpr bool kIsSingleUseCallback = true;
};
template <typename R, typename... A>
struct FunctorTraits<ReusableCallback<R(A...)>> : PlainFunctor {
  using RunType = R(A...);
  static constexpr bool kIsCallback = true;
};

// DropArgs<N, R(A...)>::type is R with the first N parameters removed.
template <size_t N, typename Signature>
struct DropArgs;
template <typename R, typename... A>
struct DropArgs<0, R(A...)> {
  using type = R(A...);
};
template <size_t N, typename R, typename A0, typename... A>
  requires(N > 0)
struct DropArgs<N, R(A0, A...)> {
  using type = typename DropArgs<N - 1, R(A...)>::type;
};

template <typename Signature>
struct ParamCount;
template <typename R, typename... A>
struct ParamCount<R(A...)> {
  static constexpr size_t value = sizeof...(A);
};

template <typename Signature>
struct ReturnType;
template <typename R, typename... A>
struct ReturnType<R(A...)> {
  using type = R;
};

template <typename T>
struct IsWeakHandle : std::false_type {};
template <typename T>
struct IsWeakHandle<WeakHandle<T>> : std::true_type {};

template <typename... T>
struct FirstIsWeakHandle : std::false_type {};
template <typename T0, typename... T>
struct FirstIsWeakHandle<T0, T...> : IsWeakHandle<T0> {};

// The payload that follows the header: the functor, then the bound values in
// binding order.
template <typename Functor, typename... Bound>
struct BindState : CallbackState {
  template <typename F, typename... B>
  explicit BindState(F&& f, B&&... b)
      : functor(std::forward<F>(f)), bound(std::forward<B>(b)...) {}

  Functor functor;
  std::tuple<Bound...> bound;
};

// A bound value as the function receives it: moved out of a single-use
// state, an lvalue of a reusable one.
template <bool kMove, typename T>
decltype(auto) PassBound(T& value) {
  if constexpr (kMove) {
    return std::move(value);
  } else {
    return (value);
  }
}

template <bool kMove, typename Functor, typename... A>
decltype(auto) CallFunctor(Functor& functor, A&&... args) {
  using Traits = FunctorTraits<Functor>;
  if constexpr (Traits::kIsSingleUseCallback) {
    return std::move(functor).Run(std::forward<A>(args)...);
  } else if constexpr (Traits::kIsCallback) {
    return functor.Run(std::forward<A>(args)...);
  } else {
    return std::invoke(functor, std::forward<A>(args)...);
  }
}

template <bool kMove, bool kWeak, typename State, typename UnboundRunType>
struct Invoker;

template <bool kMove, bool kWeak, typename State, typename R,
          typename... Unbound>
struct Invoker<kMove, kWeak, State, R(Unbound...)> {
  static R Run(CallbackState* base, Unbound&&... unbound) {
    State* state = static_cast<State*>(base);
    constexpr size_t kBound = std::tuple_size_v<decltype(state->bound)>;
    if constexpr (kWeak) {
      return RunWeak(state, std::make_index_sequence<kBound - 1>(),
                     std::forward<Unbound>(unbound)...);
    } else {
      return RunPlain(state, std::make_index_sequence<kBound>(),
                      std::forward<Unbound>(unbound)...);
    }
  }

 private:
  template <size_t... I>
  static R RunPlain(State* state, std::index_sequence<I...>,
                    Unbound&&... unbound) {
    return CallFunctor<kMove>(state->functor,
                              PassBound<kMove>(std::get<I>(state->bound))...,
                              std::forward<Unbound>(unbound)...);
  }

  // The receiver is bound first; a dead handle turns the run into a no-op.
  template <size_t... I>
  static R RunWeak(State* state, std::index_sequence<I...>,
                   Unbound&&... unbound) {
    auto* receiver = std::get<0>(state->bound).get();
    if (receiver == nullptr) return;
    CallFunctor<kMove>(state->functor, receiver,
                       PassBound<kMove>(std::get<I + 1>(state->bound))...,
                       std::forward<Unbound>(unbound)...);
  }
};

template <typename State>
void DestroyBindState(CallbackState* base) {
  delete static_cast<State*>(base);
}

// Mode 0: cancelled when the handle is dead or points at nothing.
// Mode 1: maybe valid while the flag is present and not invalidated.
template <typename State>
bool WeakReceiverQuery(const CallbackState* base, CallbackQueryMode mode) {
  const auto& handle = std::get<0>(static_cast<const State*>(base)->bound);
  if (mode == CallbackQueryMode::kIsCancelled) return handle.get() == nullptr;
  return handle.IsValid();
}

template <typename State>
bool NestedCallbackQuery(const CallbackState* base, CallbackQueryMode mode) {
  const auto& inner = static_cast<const State*>(base)->functor;
  if (mode == CallbackQueryMode::kIsCancelled) return inner.IsCancelled();
  return inner.MaybeValid();
}

template <typename F>
bool IsNullFunctor(const F& functor) {
  if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>) {
    return functor == nullptr;
  } else if constexpr (FunctorTraits<F>::kIsCallback) {
    return functor.is_null();
  } else {
    return false;
  }
}

template <bool kSingleUse, typename Functor, typename... BoundArgs>
auto MakeCallback(Functor&& functor, BoundArgs&&... bound) {
  using F = std::decay_t<Functor>;
  using Traits = FunctorTraits<F>;
  using FullRunType = typename Traits::RunType;
  static_assert(sizeof...(BoundArgs) <= ParamCount<FullRunType>::value,
                "more bound arguments than the function takes");
  using UnboundRunType =
      typename DropArgs<sizeof...(BoundArgs), FullRunType>::type;
  using State = BindState<F, std::decay_t<BoundArgs>...>;
  constexpr bool kWeak =
      Traits::kIsMethod && FirstIsWeakHandle<std::decay_t<BoundArgs>...>::value;
  static_assert(!kWeak ||
                    std::is_void_v<typename ReturnType<UnboundRunType>::type>,
                "a method bound to a WeakHandle must return void");
  static_assert(kSingleUse || !Traits::kIsSingleUseCallback,
                "a single-use callback cannot be bound into a reusable one");
  using Holder =
      std::conditional_t<kSingleUse, SingleUseCallback<UnboundRunType>,
                         ReusableCallback<UnboundRunType>>;

  auto* state = new State(std::forward<Functor>(functor),
                          std::forward<BoundArgs>(bound)...);
  CHECK(!IsNullFunctor(state->functor));
  auto invoke = reinterpret_cast<CallbackInvokeFn>(
      &Invoker<kSingleUse, kWeak, State, UnboundRunType>::Run);
  if constexpr (kWeak) {
    CallbackStateInitWithQuery(state, invoke, &DestroyBindState<State>,
                               &WeakReceiverQuery<State>);
  } else if constexpr (Traits::kIsCallback) {
    CallbackStateInitWithQuery(state, invoke, &DestroyBindState<State>,
                               &NestedCallbackQuery<State>);
  } else {
    CallbackStateInit(state, invoke, &DestroyBindState<State>);
  }
  return Holder(static_cast<CallbackState*>(state));
}

}  // namespace internal

template <typename Functor, typename... BoundArgs>
auto BindSingleUse(Functor&& functor, BoundArgs&&... bound) {
  return internal::MakeCallback<true>(std::forward<Functor>(functor),
                                      std::forward<BoundArgs>(bound)...);
}

template <typename Functor, typename... BoundArgs>
auto BindReusable(Functor&& functor, BoundArgs&&... bound) {
  return internal::MakeCallback<false>(std::forward<Functor>(functor),
                                       std::forward<BoundArgs>(bound)...);
}

}  // namespace base

#endif  // BASE_FUNCTIONAL_BIND_H_

/*
 * Implements the reference counting and type-erased dispatch that callback holders share. A state
 * starts with count 1, copying adds a reference, taking transfers one, and the release that drops
 * the last one calls the state's own destroy function. The assignments install the new pointer
 * before releasing the old state.
 */
#include "base/functional/callback_state.h"

#include <limits>
#include <utility>

#include "base/check.h"

namespace base {

bool CallbackDefaultQuery(const CallbackState*, CallbackQueryMode mode) {
  // Mode 0 (cancelled?) gives false and mode 1 (maybe valid?) gives true.
  return static_cast<int>(mode) != 0;
}

void CallbackStateInit(CallbackState* state, CallbackInvokeFn invoke,
                       CallbackDestroyFn destroy) {
  CallbackStateInitWithQuery(state, invoke, destroy, &CallbackDefaultQuery);
}

void CallbackStateInitWithQuery(CallbackState* state, CallbackInvokeFn invoke,
                                CallbackDestroyFn destroy,
                                CallbackQueryFn query) {
  state->ref_count.store(1, std::memory_order_relaxed);
  state->invoke = invoke;
  state->destroy = destroy;
  state->query = query;
}

void CallbackRelease(CallbackState* state) {
  if (state == nullptr) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference, and
  // just one releasing holder can see it.
  if (state->ref_count.fetch_sub(1, std::memory_order_seq_cst) == 1)
    CallbackDestroyState(state);
}

void CallbackReset(CallbackState*& holder) {
  CallbackRelease(CallbackTake(holder));
}

CallbackState* CallbackTake(CallbackState*& holder) {
  return std::exchange(holder, nullptr);
}

void CallbackMoveAssign(CallbackState*& target, CallbackState*& source) {
  // Taking from the source first makes self-assignment a no-op.
  CallbackState* incoming = CallbackTake(source);
  // On self-assignment the take above has already emptied target, so old is null and the same
  // state is put back.
  CallbackState* old = std::exchange(target, incoming);
  CallbackRelease(old);
}

CallbackState* CallbackCopy(CallbackState* state) {
  if (state == nullptr) return nullptr;
  int32_t previous = state->ref_count.fetch_add(1, std::memory_order_seq_cst);
  // Never revive a dead state, never let the count overflow.
  CHECK(previous > 0 && previous != std::numeric_limits<int32_t>::max());
  return state;
}

void CallbackCopyAssign(CallbackState*& target, CallbackState* source) {
  // Must precede the release: on self-assignment with count 1, releasing first would destroy the
  // state being copied.
  CallbackState* incoming = CallbackCopy(source);
  CallbackState* old = std::exchange(target, incoming);
  CallbackRelease(old);
}

void CallbackDestroyState(CallbackState* state) { state->destroy(state); }

bool CallbackIsCancelled(const CallbackState* state) {
  return state->query(state, CallbackQueryMode::kIsCancelled);
}

bool CallbackMaybeValid(const CallbackState* state) {
  return state->query(state, CallbackQueryMode::kMaybeValid);
}

}  // namespace base

// The reference-counted bound state behind every callback, and the
// operations callback holders are built from.
//
// A holder is one pointer to a CallbackState (null for an empty callback).
// The state is a header followed by the bound payload (the function to call
// and its bound arguments). The header carries three function pointers in
// place of a virtual table: invoke (unpacks the payload and calls it), destroy
// (destroys the payload and frees the state) and the cancellation query.

#ifndef BASE_FUNCTIONAL_CALLBACK_STATE_H_
#define BASE_FUNCTIONAL_CALLBACK_STATE_H_

#include <atomic>
#include <cstdint>

namespace base {

// The questions a cancellation query answers. The numeric values are part of
// the query's contract: the default query returns the mode number.
enum class CallbackQueryMode : int {
  // Is the callback cancelled? Definite; asked on the sequence that runs it.
  kIsCancelled = 0,
  // May the callback still be valid? A hint that may be asked on any thread.
  kMaybeValid = 1,
};

struct CallbackState;

// Type-erased invoke function. Each holder casts it back to
// R (*)(CallbackState*, Args&&...) for its own signature.
using CallbackInvokeFn = void (*)();
using CallbackDestroyFn = void (*)(CallbackState*);
using CallbackQueryFn = bool (*)(const CallbackState*, CallbackQueryMode);

struct CallbackState {
  // Number of holders; 1 when the state is created.
  std::atomic<int32_t> ref_count;
  CallbackInvokeFn invoke;
  CallbackDestroyFn destroy;
  CallbackQueryFn query;
};

// The query of callbacks without a weak receiver: never cancelled, always
// maybe valid.
bool CallbackDefaultQuery(const CallbackState* state, CallbackQueryMode mode);

// Fills a freshly allocated state's header: count 1, the given invoke and
// destroy functions and the default query.
void CallbackStateInit(CallbackState* state, CallbackInvokeFn invoke,
                       CallbackDestroyFn destroy);
// The same with the bind site's own query.
void CallbackStateInitWithQuery(CallbackState* state, CallbackInvokeFn invoke,
                                CallbackDestroyFn destroy,
                                CallbackQueryFn query);

// Drops the holder's reference, destroying the state when it was the last.
// Does nothing for null. The holder itself is not cleared.
void CallbackRelease(CallbackState* state);
// Empties the holder, then releases what it held.
void CallbackReset(CallbackState*& holder);
// Empties the holder and returns its pointer; the count does not change.
CallbackState* CallbackTake(CallbackState*& holder);
// Moves the source's state into the target (the source becomes empty), then
// releases the state the target held before. Safe when both are the same.
void CallbackMoveAssign(CallbackState*& target, CallbackState*& source);
// Adds a reference to `state` (may be null) and returns it. A count of 0 or
// less, or of INT32_MAX, before the increment stops the process.
CallbackState* CallbackCopy(CallbackState* state);
// Copies `source` into the target, adding its reference before releasing the
// target's old state, so self-assignment is safe.
void CallbackCopyAssign(CallbackState*& target, CallbackState* source);
// Calls the state's destroy function; for callers that did the final
// decrement themselves.
void CallbackDestroyState(CallbackState* state);

// Mode 0 and mode 1 of the state's query. The state must not be null.
bool CallbackIsCancelled(const CallbackState* state);
bool CallbackMaybeValid(const CallbackState* state);

}  // namespace base

#endif  // BASE_FUNCTIONAL_CALLBACK_STATE_H_

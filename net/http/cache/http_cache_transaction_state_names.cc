// The name of each state's handler, as the state trace shows it.

#include "net/http/cache/http_cache_transaction.h"

namespace net {

// static
const char* HttpCache::Transaction::StateHandlerName(State state) {
  // Each string is typed by hand and nothing ties it to the method it names, so renaming a handler
  // means editing its string here as well. With no default label, a compiler that checks switches
  // over enums can point out a state added without a case.
  switch (state) {
    case State::GET_BACKEND:
      return "DoGetBackend";
    case State::GET_BACKEND_COMPLETE:
      return "DoGetBackendComplete";
    case State::INIT_ENTRY:
      return "DoInitEntry";
    case State::OPEN_OR_CREATE_ENTRY:
      return "DoOpenOrCreateEntry";
    case State::OPEN_OR_CREATE_ENTRY_COMPLETE:
      return "DoOpenOrCreateEntryComplete";
    case State::DOOM_ENTRY:
      return "DoDoomEntry";
    case State::DOOM_ENTRY_COMPLETE:
      return "DoDoomEntryComplete";
    case State::CREATE_ENTRY:
      return "DoCreateEntry";
    case State::CREATE_ENTRY_COMPLETE:
      return "DoCreateEntryComplete";
    case State::ADD_TO_ENTRY:
      return "DoAddToEntry";
    case State::ADD_TO_ENTRY_COMPLETE:
      return "DoAddToEntryComplete";
    case State::DONE_HEADERS_ADD_TO_ENTRY_COMPLETE:
      return "DoDoneHeadersAddToEntryComplete";
    case State::CACHE_READ_RESPONSE:
      return "DoCacheReadResponse";
    case State::CACHE_READ_RESPONSE_COMPLETE:
      return "DoCacheReadResponseComplete";
    case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE:
      return "DoCacheWriteUpdatedPrefetchResponse";
    case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE_COMPLETE:
      return "DoCacheWriteUpdatedPrefetchResponseComplete";
    case State::CACHE_DISPATCH_VALIDATION:
      return "DoCacheDispatchValidation";
    case State::CACHE_WAIT_SPARSE_READY:
      return "DoCacheWaitSparseReady";
    case State::CACHE_WAIT_SPARSE_READY_COMPLETE:
      return "DoCacheWaitSparseReadyComplete";
    case State::START_RANGE_VALIDATION:
      return "DoStartRangeValidation";
    case State::START_RANGE_VALIDATION_COMPLETE:
      return "DoStartRangeValidationComplete";
    case State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT:
      return "DoCacheUpdateStaleWhileRevalidateTimeout";
    case State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE:
      return "DoCacheUpdateStaleWhileRevalidateTimeoutComplete";
    case State::NOTIFY_CONNECTED:
      return "DoNotifyConnected";
    case State::NOTIFY_CONNECTED_COMPLETE:
      return "DoNotifyConnectedComplete";
    case State::SETUP_ENTRY_FOR_READ:
      return "DoSetupEntryForRead";
    case State::SEND_REQUEST:
      return "DoSendRequest";
    case State::SEND_REQUEST_COMPLETE:
      return "DoSendRequestComplete";
    case State::SUCCESSFUL_SEND_REQUEST:
      return "DoSuccessfulSendRequest";
    case State::UPDATE_CACHED_RESPONSE:
      return "DoUpdateCachedResponse";
    case State::CACHE_WRITE_UPDATED_RESPONSE:
      return "DoCacheWriteUpdatedResponse";
    case State::CACHE_WRITE_UPDATED_RESPONSE_COMPLETE:
      return "DoCacheWriteUpdatedResponseComplete";
    case State::UPDATE_CACHED_RESPONSE_COMPLETE:
      return "DoUpdateCachedResponseComplete";
    case State::OVERWRITE_CACHED_RESPONSE:
      return "DoOverwriteCachedResponse";
    case State::CACHE_WRITE_RESPONSE:
      return "DoCacheWriteResponse";
    case State::CACHE_WRITE_RESPONSE_COMPLETE:
      return "DoCacheWriteResponseComplete";
    case State::TRUNCATE_CACHED_DATA:
      return "DoTruncateCachedData";
    case State::TRUNCATE_CACHED_DATA_COMPLETE:
      return "DoTruncateCachedDataComplete";
    case State::PARTIAL_HEADERS_RECEIVED:
      return "DoPartialHeadersReceived";
    // The one handler whose name does not follow from its state: every other Do string here is the
    // state's name in camel case, so searching a trace for the state's own words finds nothing in
    // this case.
    case State::HEADERS_PHASE_CANNOT_PROCEED:
      return "DoRestartHeadersPhase";
    case State::FINISH_HEADERS:
      return "DoFinishHeaders";
    case State::FINISH_HEADERS_COMPLETE:
      return "DoFinishHeadersComplete";
    case State::CACHE_READ_DATA:
      return "DoCacheReadData";
    case State::CACHE_READ_DATA_COMPLETE:
      return "DoCacheReadDataComplete";
    case State::NETWORK_READ:
      return "DoNetworkRead";
    case State::NETWORK_READ_COMPLETE:
      return "DoNetworkReadComplete";
    case State::NETWORK_READ_CACHE_WRITE:
      return "DoNetworkReadCacheWrite";
    case State::NETWORK_READ_CACHE_WRITE_COMPLETE:
      return "DoNetworkReadCacheWriteComplete";
    // UNSET and NONE return plain words without the Do prefix, since they name no handler to run.
    case State::UNSET:
      return "Unset";
    case State::NONE:
      return "None";
  }
  // Reached only when the value matches no case above, for example an integer cast to State.
  // Callers therefore get a printable string and never null.
  return "Unknown";
}

// static
HttpCache::Transaction::StateTrace HttpCache::Transaction::StateTraceOf(
    State state) {
  // The choice depends on the state alone, not on the result or any member, so a given state is
  // traced in the same form every time.
  switch (state) {
    // Steps of the walk that show only through the steps around them.
    case State::UNSET:
    case State::NONE:
    case State::GET_BACKEND:
    case State::CACHE_WAIT_SPARSE_READY:
    case State::CACHE_WAIT_SPARSE_READY_COMPLETE:
    case State::START_RANGE_VALIDATION:
    case State::START_RANGE_VALIDATION_COMPLETE:
    case State::NOTIFY_CONNECTED:
    case State::NOTIFY_CONNECTED_COMPLETE:
    case State::HEADERS_PHASE_CANNOT_PROCEED:
      return StateTrace::kNone;
    // What these show is known only once they have run.
    case State::GET_BACKEND_COMPLETE:
    case State::OPEN_OR_CREATE_ENTRY_COMPLETE:
    case State::SEND_REQUEST_COMPLETE:
    case State::SUCCESSFUL_SEND_REQUEST:
      // TraceState emits nothing for this kind, so an event for one of these four states has to
      // come from its handler.
      return StateTrace::kInHandler;
    case State::DOOM_ENTRY_COMPLETE:
    case State::CREATE_ENTRY_COMPLETE:
    case State::ADD_TO_ENTRY_COMPLETE:
    case State::DONE_HEADERS_ADD_TO_ENTRY_COMPLETE:
    // Being in this group does not depend on the COMPLETE suffix: this state and FINISH_HEADERS
    // are start steps, yet they are traced with the result as well.
    case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE:
    case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE_COMPLETE:
    case State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE:
    case State::CACHE_WRITE_UPDATED_RESPONSE_COMPLETE:
    case State::UPDATE_CACHED_RESPONSE_COMPLETE:
    case State::CACHE_WRITE_RESPONSE_COMPLETE:
    case State::TRUNCATE_CACHED_DATA_COMPLETE:
    case State::FINISH_HEADERS:
    case State::FINISH_HEADERS_COMPLETE:
    case State::NETWORK_READ_CACHE_WRITE_COMPLETE:
    case State::CACHE_READ_DATA_COMPLETE:
    case State::NETWORK_READ_COMPLETE:
      return StateTrace::kResult;
    case State::CACHE_READ_RESPONSE_COMPLETE:
      return StateTrace::kResultAndIoBufLen;
    // These three start steps show the range about to be read instead of the result. Their
    // COMPLETE counterparts are in the kResult group, so a read shows its offset and length first
    // and its outcome afterwards.
    case State::NETWORK_READ_CACHE_WRITE:
    case State::CACHE_READ_DATA:
    case State::NETWORK_READ:
      return StateTrace::kReadRange;
    // Takes the states not listed above, such as INIT_ENTRY, SEND_REQUEST and
    // TRUNCATE_CACHED_DATA. A new state also lands here and is traced by name alone until it is
    // given a case, without a compiler warning to prompt for one.
    default:
      return StateTrace::kName;
  }
}

// Emits at most one instant event per call and changes no member. The offset and lengths are read
// from the transaction at the moment of the call, so calling after they have moved on would record
// the later values.
void HttpCache::Transaction::TraceState(State state, int result) const {
  // Tested first so that with the net category off a state change costs neither of the two lookups
  // below.
  if (!TRACE_EVENT_CATEGORY_ENABLED("net")) return;
  // The name is a string literal with static lifetime, so the pointer stays valid even if the
  // trace is written out after this transaction is gone. A name built at run time would not give
  // that guarantee.
  const char* name = StateHandlerName(state);
  switch (StateTraceOf(state)) {
    case StateTrace::kNone:
    // Both kinds are silent here; they differ only in whether the handler is expected to show
    // something itself.
    case StateTrace::kInHandler:
      return;
    case StateTrace::kName:
      TRACE_EVENT_INSTANT("net", name, StateTrack());
      return;
    case StateTrace::kResult:
      // For example, DOOM_ENTRY_COMPLETE with result 0 gives an event named DoDoomEntryComplete
      // whose result argument is 0.
      TRACE_EVENT_INSTANT("net", name, StateTrack(), "result", result);
      return;
    case StateTrace::kResultAndIoBufLen:
      // Only CACHE_READ_RESPONSE_COMPLETE comes here. Having both numbers in one event lets a
      // reader compare the result with the buffer length.
      TRACE_EVENT_INSTANT("net", name, StateTrack(), "result", result,
                          "io_buf_len", io_buf_len);
      return;
    case StateTrace::kReadRange:
      // The result passed in is dropped for this kind. With read_offset 4096 and read_buf_len
      // 1024, NETWORK_READ gives DoNetworkRead carrying those two values.
      TRACE_EVENT_INSTANT("net", name, StateTrack(), "read_offset", read_offset,
                          "read_buf_len", read_buf_len);
      return;
  }
}

}  // namespace net

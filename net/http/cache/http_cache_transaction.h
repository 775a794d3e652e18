// HttpCache::Transaction: one request in front of the network transaction.
// It chooses per request whether the entry is read, written, read and
// validated or bypassed; sends the network request (conditional when a
// stale entry has validators); merges a 304 into the stored response; and
// serves the body from the entry or from the network while writing it to
// the entry.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_H_
#define NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_buffer.h"
#include "net/http/cache/http_cache.h"
#include "net/http/cache/http_cache_entry_decompressor.h"
#include "net/http/cache/http_cache_no_vary_search_use_result.h"
#include "net/http/cache/http_cache_partial_range_data.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/cache/no_vary_search_cache.h"

namespace net {

// Load flags the cache reads.
inline constexpr int32_t kLoadValidateCache = 1 << 0;
inline constexpr int32_t kLoadBypassCache = 1 << 1;
inline constexpr int32_t kLoadSkipCacheValidation = 1 << 2;
inline constexpr int32_t kLoadOnlyFromCache = 1 << 3;
inline constexpr int32_t kLoadDisableCache = 1 << 4;
inline constexpr int32_t kLoadMainFrameDeprecated = 1 << 8;
inline constexpr int32_t kLoadPrefetch = 1 << 9;
inline constexpr int32_t kLoadSupportAsyncRevalidation = 1 << 13;
inline constexpr int32_t kLoadCanUseRestrictedPrefetchForMainFrame = 1 << 15;
inline constexpr int32_t kLoadIsMainFrameOriginRecentlyAccessed = 1 << 19;

class HttpCache::Transaction : public HttpTransaction,
                               public CacheWriterGroup::Writer {
 public:
  // Bit values: read the stored headers, read the stored body, write.
  enum Mode : int32_t {
    NONE = 0,
    READ_META = 1,
    READ_DATA = 2,
    READ = READ_META | READ_DATA,
    WRITE = 4,
    UPDATE = READ_META | WRITE,
    READ_WRITE = READ | WRITE,
  };

  Transaction(NetRequestPriority priority, HttpCache* cache);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() override;

  [[nodiscard]] int Start(const HttpRequestInfo* request_info,
                          NetCompletionCallback callback,
                          const SourcedNetLog& net_log) override;
  [[nodiscard]] int RestartIgnoringLastError(
      NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithCertificate(
      X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
      NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithAuth(const UserCredentials& credentials,
                                    NetCompletionCallback callback) override;
  bool CanRetryForAuth() const override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  void StopCacheWrite() override;
  int64_t TotalReceivedBytes() const override;
  int64_t TotalSentBytes() const override;
  int64_t ReceivedBodyBytes() const override;
  void MarkBodyConsumed() override;
  // The 401 or 407 answer while the caller decides, else the response.
  const HttpResponseInfo* ResponseInfo() const override;
  LoadState CurrentLoadState() const override;
  bool RemoteEndpoint(IPEndPoint* endpoint) const override;
  bool LoadTiming(LoadTimingRecord* load_timing) const override;
  void FillInternalLoadTiming(HttpStreamInternalTiming* timing) const override;
  void FillErrorDetails(NetErrorDetails* details) const override;
  void ChangePriority(NetRequestPriority priority) override;
  NetRequestPriority priority() const { return priority_; }
  void SetConnectedCallback(const ConnectedCallback& callback) override;
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override;
  void SetEarlyResponseHeadersCallback(ResponseHeadersCallback callback) override;
  void SetResponseHeadersCallback(ResponseHeadersCallback callback) override;
  void SetModifyRequestHeadersCallback(
      ModifyRequestHeadersCallback callback) override;
  // Kept and given to every network transaction made later: the layer
  // below that offers shared dictionaries asks it before using one.
  void SetReadAllowedCallback(base::ReusableCallback<bool()> callback) override;
  ConnectionAttempts GetConnectionAttempts() const override;
  void CloseConnectionOnDestruction() override;
  void SetWebSocketHandshakeStreamCreateHelper(
      WebSocketHandshakeStreamCreateHelper* helper) override;

  Mode mode() const { return mode_; }
  const std::string& cache_key() const { return cache_key_; }

 private:
  friend class HttpCache;

  // The numbers follow the order of the steps; 0 is no state at all.
  enum class State : int32_t {
    UNSET = 0,
    NONE = 1,
    GET_BACKEND = 2,
    GET_BACKEND_COMPLETE = 3,
    INIT_ENTRY = 4,
    OPEN_OR_CREATE_ENTRY = 5,
    OPEN_OR_CREATE_ENTRY_COMPLETE = 6,
    DOOM_ENTRY = 7,
    DOOM_ENTRY_COMPLETE = 8,
    CREATE_ENTRY = 9,
    CREATE_ENTRY_COMPLETE = 10,
    ADD_TO_ENTRY = 11,
    ADD_TO_ENTRY_COMPLETE = 12,
    DONE_HEADERS_ADD_TO_ENTRY_COMPLETE = 13,
    CACHE_READ_RESPONSE = 14,
    CACHE_READ_RESPONSE_COMPLETE = 15,
    CACHE_WRITE_UPDATED_PREFETCH_RESPONSE = 16,
    CACHE_WRITE_UPDATED_PREFETCH_RESPONSE_COMPLETE = 17,
    CACHE_DISPATCH_VALIDATION = 18,
    CACHE_WAIT_SPARSE_READY = 19,
    CACHE_WAIT_SPARSE_READY_COMPLETE = 20,
    START_RANGE_VALIDATION = 21,
    START_RANGE_VALIDATION_COMPLETE = 22,
    CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT = 23,
    CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE = 24,
    NOTIFY_CONNECTED = 25,
    NOTIFY_CONNECTED_COMPLETE = 26,
    SETUP_ENTRY_FOR_READ = 27,
    SEND_REQUEST = 28,
    SEND_REQUEST_COMPLETE = 29,
    SUCCESSFUL_SEND_REQUEST = 30,
    UPDATE_CACHED_RESPONSE = 31,
    CACHE_WRITE_UPDATED_RESPONSE = 32,
    CACHE_WRITE_UPDATED_RESPONSE_COMPLETE = 33,
    UPDATE_CACHED_RESPONSE_COMPLETE = 34,
    OVERWRITE_CACHED_RESPONSE = 35,
    CACHE_WRITE_RESPONSE = 36,
    CACHE_WRITE_RESPONSE_COMPLETE = 37,
    TRUNCATE_CACHED_DATA = 38,
    TRUNCATE_CACHED_DATA_COMPLETE = 39,
    PARTIAL_HEADERS_RECEIVED = 40,
    HEADERS_PHASE_CANNOT_PROCEED = 41,
    FINISH_HEADERS = 42,
    FINISH_HEADERS_COMPLETE = 43,
    NETWORK_READ_CACHE_WRITE = 44,
    NETWORK_READ_CACHE_WRITE_COMPLETE = 45,
    CACHE_READ_DATA = 46,
    CACHE_READ_DATA_COMPLETE = 47,
    NETWORK_READ = 48,
    NETWORK_READ_COMPLETE = 49,
  };
  // The handler of `state` by name, for the per-transaction state trace.
  static const char* StateHandlerName(State state);
  // What a state's handler shows on the state track: nothing, its name, or
  // its name with the arguments it ran on; a few show what they decided,
  // from inside the handler.
  enum class StateTrace { kNone, kName, kResult, kResultAndIoBufLen, kReadRange, kInHandler };
  static StateTrace StateTraceOf(State state);
  void TraceState(State state, int result) const;
  // The transaction's own track of state events.
  base::trace_event::NamedTrack StateTrack() const {
    return {base::trace_event::Track::FromPointer(this).uuid,
            "HttpCacheTransactionState"};
  }
  bool state_track_begun_ = false;

  // The caller's headers decide the effective load flags and may keep the
  // request out of the cache; run at every start of the headers phase.
  void PrepareRequest();
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoGetBackend();
  [[nodiscard]] int DoGetBackendComplete(int result);
  [[nodiscard]] int DoInitEntry();
  [[nodiscard]] int DoOpenOrCreateEntry();
  [[nodiscard]] int DoOpenOrCreateEntryComplete(int result);
  [[nodiscard]] int DoDoomEntry();
  [[nodiscard]] int DoDoomEntryComplete(int result);
  [[nodiscard]] int DoCreateEntry();
  [[nodiscard]] int DoCreateEntryComplete(int result);
  [[nodiscard]] int DoAddToEntry();
  [[nodiscard]] int DoAddToEntryComplete(int result);
  [[nodiscard]] int DoDoneHeadersAddToEntryComplete(int result);
  [[nodiscard]] int DoCacheReadResponse();
  [[nodiscard]] int DoCacheReadResponseComplete(int result);
  [[nodiscard]] int DoCacheDispatchValidation();
  [[nodiscard]] int DoCacheWaitSparseReady();
  [[nodiscard]] int DoCacheWaitSparseReadyComplete(int result);
  [[nodiscard]] int DoStartRangeValidation(int result);
  [[nodiscard]] int DoStartRangeValidationComplete(int result);
  [[nodiscard]] int DoNotifyConnected();
  [[nodiscard]] int DoNotifyConnectedComplete(int result);
  [[nodiscard]] int DoSetupEntryForRead();
  [[nodiscard]] int DoSendRequest();
  [[nodiscard]] int DoSendRequestComplete(int result);
  [[nodiscard]] int DoSuccessfulSendRequest();
  [[nodiscard]] int DoUpdateCachedResponse();
  [[nodiscard]] int DoUpdateCachedResponseComplete(int result);
  [[nodiscard]] int DoCacheUpdateStaleWhileRevalidateTimeout();
  [[nodiscard]] int DoCacheUpdateStaleWhileRevalidateTimeoutComplete(
      int result);
  [[nodiscard]] int DoCacheWriteUpdatedResponse();
  [[nodiscard]] int DoCacheWriteUpdatedResponseComplete(int result);
  [[nodiscard]] int DoCacheWriteUpdatedPrefetchResponse();
  [[nodiscard]] int DoCacheWriteUpdatedPrefetchResponseComplete(int result);
  [[nodiscard]] int DoOverwriteCachedResponse();
  [[nodiscard]] int DoCacheWriteResponse();
  [[nodiscard]] int DoCacheWriteResponseComplete(int result);
  [[nodiscard]] int DoTruncateCachedData();
  [[nodiscard]] int DoTruncateCachedDataComplete(int result);
  [[nodiscard]] int DoPartialHeadersReceived();
  [[nodiscard]] int DoRestartHeadersPhase(int result);
  [[nodiscard]] int DoFinishHeaders(int result);
  [[nodiscard]] int DoFinishHeadersComplete(int result);
  [[nodiscard]] int DoCacheReadData();
  [[nodiscard]] int DoCacheReadDataComplete(int result);
  [[nodiscard]] int DoNetworkRead();
  [[nodiscard]] int DoNetworkReadComplete(int result);
  [[nodiscard]] int DoNetworkReadCacheWrite();
  [[nodiscard]] int DoNetworkReadCacheWriteComplete(int result);
  // Where the next body read comes from: the entry, the writers' shared
  // network read, or the network alone.
  [[nodiscard]] int ChooseReadState();
  // One of the writers sharing the body's network read.
  bool InWriters() const { return entry_ && entry_->HasWriter(this); }
  // The network transaction this one reads through, its own or the
  // writers'.
  HttpTransaction* ActiveNetworkTransaction() const;
  // Its own network transaction, or the writers' when it handed its own
  // over: the one whose counts and timing are this transaction's.
  HttpTransaction* OwnedOrHandedOverNetworkTransaction() const;
  // A network transaction that goes away leaves its counts, timing,
  // endpoint and attempts behind for the caller.
  void SaveNetworkTransactionFacts(const HttpTransaction& network);
  void DropNetworkTransaction();
  void SaveHandedOverNetworkTransactionFacts();
  // Stops storing the body: a writer asks its group, which may refuse
  // while others share the read; anyone else leaves the entry.
  bool EndCacheWriting(bool success);
  // The caller's own 304 carries the stored resource policy.
  HttpResponseInfo CarryResourcePolicyTo304(
      const HttpResponseInfo& not_modified) const;
  // `response` becomes the answer, its variant recorded for this request.
  void ReplaceResponse(const HttpResponseInfo& response);
  // The network's answer as this transaction changes it: a copy it owns.
  void OwnNewResponse();

  // Drops the decompressor of a compressed body, if any; its
  // "HTTP_CACHE_DECOMPRESS" event ends with `reason`.
  void EndDecompression(const char* reason);
  // Adds an "HTTP_CACHE_DECOMPRESS" entry when the log is capturing.
  void LogDecompression(NetLogEventPhase phase, base::DictValue params);

  // Called by the cache's entry queues.
  // It no longer waits for the cache.
  void ClearCachePending();
  // The entry cannot be validated any more: the headers phase starts over.
  void ValidationCannotProceed();
  // A writer of the now complete body reads the rest from the entry.
  void WriteModeTransactionAboutToBecomeReader();
  // CacheWriterGroup::Writer:
  void WriterAboutToBeRemovedFromEntry(int result) override;
  void AddDiskCacheWriteTime(base::TimeDelta elapsed) override;
  // Drops the entry in a task of its own: the writers that let go of this
  // transaction are still running.
  void ReleaseEntryLater();

  // The caller's range goes to the network as asked, without the cache.
  void PassRangeThrough();
  // Takes the validators the cache added back out of the request copy
  // (and the range pieces, restoring the caller's range).
  void DropCacheValidators();
  // Ranges: a stored 206, a cut body or a caller's range is served piece
  // by piece, each piece from the entry or from the network.
  [[nodiscard]] int BeginRangeValidation();
  // The stored headers against the entry: whether it can serve ranges.
  [[nodiscard]] int CheckStoredRangeHeaders();
  // The entry cannot serve the range: it goes, and a new one is made for
  // the network's answer.
  [[nodiscard]] int RestartRangeRequest();
  // Drops the entry and the range walk; unless `delete_object`, a fresh
  // walk of the caller's range takes its place.
  void ResetRangeState(bool delete_object);
  // Dooms the entry (unless it already is) and leaves it.
  void DoomRangeEntry(bool delete_object);
  // Gives up the range walk: the network's answer goes to the caller.
  void AbandonRangeHandling();
  // Whether the network's answer to a piece can be used; false when the
  // request is to be sent again without the range walk.
  [[nodiscard]] bool CheckRangeResponse();
  // Whether a response written now could be completed later by ranges.
  bool CanResumeLater(bool has_data) const;
  [[nodiscard]] int OnRangeCacheReadDone(int result);
  [[nodiscard]] int OnRangeNetworkReadDone(int result);
  // A stored body read through the decompressor; `result` is what the
  // disk read gave.
  [[nodiscard]] int OnCompressedBodyRead(int result);
  // The entry cannot be read: it is doomed. With `restart` (nothing reached
  // the caller yet) the headers phase starts again from the store.
  [[nodiscard]] int OnCacheReadFailure(int result, bool restart);
  // The stored response came from an address the caller may no longer
  // reach: the entry goes.
  void DoomUnreliableEntry();
  // Whether the request keeps out of the store altogether.
  bool ShouldBypassCache() const;
  // 0: the stored response may be used; 1: used now and revalidated in the
  // background (stale-while-revalidate); 2: validated first.
  [[nodiscard]] int RequiredValidation();
  [[nodiscard]] int BeginValidation();
  [[nodiscard]] int BeginCallerConditionalRequest();
  // Adds the stored validators to the request; false when the stored
  // response has none that can be used.
  [[nodiscard]] bool AddCacheValidationHeaders();
  bool CallerValidatorsMatchEntry() const;
  bool IsUnsafeEntryMethod() const;
  // Responses that are passed on and never stored.
  bool ShouldNotStore(const HttpResponseHeaders& headers) const;
  // Whether the store's hints for the key reject its entry; records why
  // they were or were not looked at.
  bool RejectByEntryHints(uint8_t hints);
  // The stored response can be neither used nor validated.
  bool IsUnusableByCachingHeaders();
  // A read that may not go to the network: the stored response as it is,
  // or ERR_CACHE_MISS when it must be validated first.
  [[nodiscard]] int BeginReadOnlyUse();
  // HEAD answered from a stored 206 reports the whole resource.
  void StripRangeFromHeadResponse();
  // The load flags that the caller's own headers imply.
  static int32_t LoadFlagsFromRequestHeaders(const HttpRequestHeaders& headers);
  // The caller's "if-modified-since" and "if-none-match"; false when one
  // is present but empty.
  // The caller's "if-modified-since" and "if-none-match"; the error's text
  // when one of them is present but empty.
  std::optional<std::string_view> ReadCallerValidators(
      const HttpRequestHeaders& headers);
  [[nodiscard]] int WriteResponseInfoToEntry(const HttpResponseInfo& r,
                                             bool truncated);
  void OnWriteResponseInfoToEntryComplete(int result);
  // Leaves the entry; `complete` keeps it for later requests.
  void DoneWithEntry(bool complete);
  void SetCacheEntryStatus(CacheEntryStatus status);
  // `Other` with the reason the request is not counted.
  void SetCacheEntryStatus(CacheEntryStatus status, int reason);
  // Once, from the destructor: how the request used the cache.
  void RecordCachePatternHistograms();
  // The time of one disk operation, summed per transaction; range
  // transactions are not timed.
  void StartDiskTime();
  void EndDiskReadTime();
  void EndDiskWriteTime();
  // The cache's monotonic clock (the process's once the cache is gone).
  base::MonotonicTime NowTicks() const;

  // Bounds the wait for an entry another transaction holds: after it the
  // request goes past the cache.
  void AddCacheLockTimeoutHandler(const EntryRef& entry);
  void OnEntryLockTimeout(base::MonotonicTime start);
  // Looks for another URL whose stored response may answer this request;
  // answers the use result (1 no match, 2 the own URL, 3 another URL).
  NoVarySearchUseResult LookupRequestInNoVarySearchCache();
  void RecordNoVarySearchLookupTime(base::TimeDelta elapsed, bool hit,
                                    bool base_url_matched);
  // Ends the borrowed use and its net-log event, which carries the restart
  // reason when there is one.
  void EndNoVarySearchUse(std::optional<NoVarySearchUseResult> restart_reason);
  // After a restart that gave up a borrowed entry: the time it cost.
  void RecordNoVarySearchLostTime();
  // Gives up the borrowed entry and starts the headers phase over with
  // the request's own URL.
  [[nodiscard]] int RestartWithoutNoVarySearchMatch(
      bool erase, NoVarySearchUseResult reason);
  // Continues the loop after a restart of the network transaction.
  [[nodiscard]] int ContinueAfterRetry(int rv, NetCompletionCallback callback);
  void OnIOComplete(int result);
  // Completion of the cache's backend and entry requests.
  void OnCacheIOComplete(int result);

  State next_state_ = State::UNSET;
  const HttpRequestInfo* initial_request = nullptr;
  HttpRequestInfo custom_request;
  const HttpRequestInfo* request_ = nullptr;
  NetRequestPriority priority_;
  SourcedNetLog net_log_;
  base::WeakHandle<HttpCache> cache_;
  std::shared_ptr<ActiveCacheEntry> entry_;
  // The entry being opened, created or joined.
  std::shared_ptr<ActiveCacheEntry> new_entry;
  // It held a stored response when it was found.
  bool new_entry_opened_ = false;
  // The entry's queue is worked through while the network request runs;
  // a network result that comes first waits here.
  bool waiting_for_cache_io = false;
  // The headers phase ended with an answer the old entry did not match; a
  // new entry is made for it.
  bool done_headers_create_new_entry = false;
  std::optional<int> pending_io_result;
  std::unique_ptr<HttpTransaction> network_trans;
  NetCompletionCallback callback_;
  HttpResponseInfo response_;
  // A 401 or 407 kept aside while the caller decides.
  HttpResponseInfo auth_response;
  const HttpResponseInfo* new_response = nullptr;
  // The network's answer when this transaction changes it.
  HttpResponseInfo owned_new_response_;
  std::string cache_key_;
  // The caller's own validators.
  struct ExternalValidation {
    std::string if_modified_since;
    std::string if_none_match;
    bool initialized = false;
  } external_validation;
  bool vary_mismatch = false;
  base::MonotonicTime entry_lock_waiting_since;
  base::MonotonicTime first_cache_access_since;
  base::MonotonicTime send_request_since;
  base::MonotonicTime read_headers_since;
  // Start of the running disk operation (0: none is timed).
  base::MonotonicTime last_disk_cache_access_start;
  std::optional<base::TimeDelta> total_disk_cache_read_time;
  std::optional<base::TimeDelta> total_disk_cache_write_time;
  bool recorded_histograms = false;
  // Since when a borrowed entry has been in use (0: none).
  base::MonotonicTime nvs_not_usable_since;
  bool recorded_freshness_histogram = false;
  bool has_opened_or_created_entry = false;
  bool record_entry_open_or_creation_time = false;
  // Why a request of status `Other` is not counted.
  int not_covered_reason = 0;
  std::string method;
  // The cache has a No-Vary-Search index and no restart gave up on it.
  bool nvs_enabled = false;
  // A borrowed entry, stored under another URL, is in use.
  bool nvs_in_use = false;
  NoVarySearchUseResult nvs_use_result = NoVarySearchUseResult::kNotApplied;
  NoVarySearchCache::NoVarySearchEraseHandle nvs_erase_handle_;
  Mode mode_ = NONE;
  int32_t effective_load_flags_ = 0;
  CacheEntryStatus cache_entry_status = CacheEntryStatus::kUndefined;
  // The stored body is incomplete: the start of a cut download.
  bool truncated_ = false;
  // The stored entry holds ranges (a stored 206).
  bool is_sparse = false;
  // A 206 answer is being merged into the stored entry.
  bool handling_206 = false;
  std::unique_ptr<PartialRangeData> partial_;
  bool couldnt_conditionalize_request = false;
  std::unique_ptr<CacheEntryDecompressor> decompressor_;
  // The stored response with its prefetch bits changed by this use, only
  // while it is being written back.
  std::unique_ptr<HttpResponseInfo> updated_prefetch_response;
  // Reading a compressed body: the offset of the next compressed byte.
  int64_t compressed_offset = 0;
  // The caller asked for a byte range.
  bool range_requested = false;
  // The stored data cannot satisfy the range asked for.
  bool invalid_range = false;
  bool reading_ = false;
  bool cache_pending = false;
  bool in_do_loop = false;
  NetBufferRef<NetBuffer> read_buf_;
  int read_buf_len = 0;
  int64_t read_offset = 0;
  // The network transaction now belongs to the writers.
  bool moved_network_transaction_to_writers = false;
  // What the shared network read failed with, answered once the
  // transaction has neither entry nor network transaction.
  int shared_writing_error = OK;
  NetBufferRef<NetBuffer> io_buf_;
  int io_buf_len = 0;
  ConnectedCallback connected_callback_;
  WebSocketHandshakeStreamCreateHelper* websocket_create_helper_ = nullptr;
  RequestHeadersCallback request_headers_callback_;
  ResponseHeadersCallback response_headers_callback_;
  ResponseHeadersCallback early_response_headers_callback_;
  base::ReusableCallback<bool()> read_allowed_callback_;
  // What network transactions that went away left behind.
  std::unique_ptr<LoadTimingRecord> old_load_timing_;
  int64_t old_total_received_bytes_ = 0;
  int64_t old_total_sent_bytes_ = 0;
  int64_t old_received_body_bytes_ = 0;
  ConnectionAttempts old_connection_attempts_;
  IPEndPoint old_remote_endpoint_;
  bool has_old_remote_endpoint_ = false;
  base::WeakHandleFactory<Transaction> weak_factory_{this};
  // Completions of network and disk operations, and of the cache's backend
  // and entry requests; both bound to a weak handle, so a late completion
  // of a destroyed transaction is dropped.
  const base::ReusableCallback<void(int)> io_callback;
  const base::ReusableCallback<void(int)> cache_io_callback;
};

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_H_

// HttpCache: the transaction factory a request context puts in front of the
// network layer when it has an HTTP cache. It makes cache transactions,
// creates its store lazily through a backend factory and shares each
// entry among the transactions for its key: one at a time reads or
// validates the stored headers, and those that want the body read it from
// the entry or share the one network read that writes it.
//
//   HttpCache cache(std::make_unique<HttpNetworkLayer>(session),
//                   HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(
//                       1 << 20));
//   std::unique_ptr<HttpTransaction> trans =
//       cache.CreateTransaction(NetRequestPriority::MEDIUM);

#ifndef NET_HTTP_CACHE_HTTP_CACHE_H_
#define NET_HTTP_CACHE_HTTP_CACHE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_isolation_key.h"
#include "net/disk_cache/create_cache_backend.h"
#include "net/disk_cache/disk_cache.h"
#include "net/http/cache/http_cache_writers.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/cache/no_vary_search_file_operations.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class NetLog;
class NoVarySearchCache;
class NoVarySearchCacheStorage;
struct HttpRequestInfo;

// What a cached response was to its request; stored in the response's
// `cache_status`. The numbers are recorded, under the names Undefined,
// Other, NotCached, Used, Validated, Updated and CantConditionalize: keep
// them.
enum class CacheEntryStatus : int32_t {
  kUndefined = 0,
  kOther = 1,
  kNotCached = 2,
  kUsed = 3,
  kValidated = 4,
  kUpdated = 5,
  kCantConditionalize = 6,
};

// Builds the store of one cache, once.
// The "No-Vary-Search" index; its parameter "max_entries" (default 1000, 0
// for none) bounds it.
extern const base::Feature kHttpCacheNoVarySearch;
// Reading entries whose body is stored Zstandard-compressed.
extern const base::Feature kHttpCacheZstdDecompression;
// Skipping the entry of a key whose last response was not storable; its
// parameter "AvoidEntryCreationForNoStoreCacheSize" (default 1000, 0 for
// none) bounds the keys remembered.
extern const base::Feature kAvoidEntryCreationForNoStore;

class HttpCacheBackendFactory {
 public:
  HttpCacheBackendFactory(disk_cache::CacheKind kind,
                          disk_cache::BackendChoice choice,
                          disk_cache::CacheFileOperationsFactoryRef file_operations,
                          base::FilePath directory, int32_t max_bytes,
                          bool hard_reset);
  HttpCacheBackendFactory(const HttpCacheBackendFactory&) = delete;
  HttpCacheBackendFactory& operator=(const HttpCacheBackendFactory&) = delete;
  virtual ~HttpCacheBackendFactory();

  // A memory store of `max_bytes` (0: the store's default).
  static std::unique_ptr<HttpCacheBackendFactory>
  CreateInMemoryCacheBackendFactory(int32_t max_bytes);

  [[nodiscard]] virtual disk_cache::BackendCreationResult CreateBackend(
      NetLog* net_log, disk_cache::BackendCreationCallback callback);
  virtual std::optional<disk_cache::CacheKind> GetCacheKind() const;
  // Whether the directory already holds a file to load, found on a thread
  // that may block; answered on the calling sequence. An empty directory
  // path answers false at once.
  virtual void HasExistingFileToLoad(base::SingleUseCallback<void(bool)> callback);

 private:
  const disk_cache::CacheKind kind_;
  const disk_cache::BackendChoice choice_;
  disk_cache::CacheFileOperationsFactoryRef file_operations_;
  const base::FilePath directory_;
  const int32_t max_bytes_;
  const bool hard_reset_;
};

class HttpCache : public HttpTransactionFactory {
 public:
  class Transaction;

  enum class Mode : int32_t { kNormal = 0, kDisabled = 1 };

  // `clock` decides freshness; null is the process's wall clock. With
  // `no_vary_search_files` the "No-Vary-Search" index is kept on disk
  // through them, loaded once the store exists.
  HttpCache(std::unique_ptr<HttpTransactionFactory> network_layer,
            std::unique_ptr<HttpCacheBackendFactory> backend_factory,
            base::WallClockSource* clock = nullptr,
            std::unique_ptr<NoVarySearchFileOperations> no_vary_search_files =
                nullptr);
  HttpCache(const HttpCache&) = delete;
  HttpCache& operator=(const HttpCache&) = delete;
  ~HttpCache() override;

  // Whether the No-Vary-Search index is kept on disk (to be loaded, or
  // loading or loaded).
  bool keeps_no_vary_search_index() const {
    return no_vary_search_files_ != nullptr ||
           no_vary_search_storage_ != nullptr;
  }

  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override;
  HttpCache* Cache() override { return this; }
  HttpNetworkSession* Session() override;

  // OK, ERR_IO_PENDING (the callback runs later, unless empty) or
  // ERR_FAILED when there is no factory (never was, or creation failed).
  [[nodiscard]] int CreateBackend(NetCompletionCallback callback);
  disk_cache::DiskCacheBackend* HttpCacheCurrentBackend() const {
    return backend_.get();
  }
  using GetBackendCallback =
      base::SingleUseCallback<void(int, disk_cache::DiskCacheBackend*)>;
  // The callback runs once: with {OK, backend} at once when there is one;
  // otherwise creation starts and it hears the creation's result when that
  // completes (not after the cache is gone), or the failure at once.
  void GetBackend(GetBackendCallback callback);

  // Keys whose last answer must not be stored, remembered by digest, the
  // least recently used forgotten first.
  void MarkKeyNoStore(const std::string& key);
  bool KeyHadNoStoreResponse(const std::string& key);

  HttpTransactionFactory* network_layer() { return network_layer_.get(); }
  // Null when the "HttpCacheNoVarySearch" switch is off.
  NoVarySearchCache* no_vary_search_cache() {
    return no_vary_search_cache_.get();
  }
  base::WallClockSource* clock() { return clock_; }
  // Times the steps of its transactions; the process's monotonic clock
  // unless set here.
  base::MonotonicClockSource* tick_clock() { return tick_clock_; }
  void set_tick_clock(base::MonotonicClockSource* clock) { tick_clock_ = clock; }
  Mode mode() const { return mode_; }
  void set_mode(Mode mode) { mode_ = mode; }
  // Whether entries whose body is stored Zstandard-compressed are read;
  // the "HttpCacheZstdDecompression" switch unless set here.
  bool zstd_decompression() const { return zstd_decompression_; }
  void set_zstd_decompression(bool enabled) { zstd_decompression_ = enabled; }
  // Starts making a disk store's backend before any transaction asks; with
  // `check_disk`, only when the store's directory already holds a file to
  // load. The constructor calls it when early creation is switched on.
  void CreateBackendEarly(bool check_disk);
  bool building_backend_for_testing() const { return building_backend_; }
  // The transaction-factory name of the cache itself.
  HttpCache* GetCache() { return this; }
  // Whether keys whose answer was "no-store" make no entry next time; the
  // "AvoidEntryCreationForNoStore" switch unless set here.
  bool avoid_entry_creation_for_no_store() const {
    return avoid_entry_creation_for_no_store_;
  }
  void set_avoid_entry_creation_for_no_store(bool enabled) {
    avoid_entry_creation_for_no_store_ = enabled;
  }
  // Whether logical clears take effect; the "LogicalClearHttpCache" switch
  // unless set here.
  void set_logical_clear_enabled(bool enabled) { logical_clear_enabled_ = enabled; }

  // Dooms the stored entry a plain GET of `url` would use, made with the
  // given isolation key, frame flags and initiator: an unsafe method
  // answered with success changed the resource.
  void DoomEntryForUrl(const url::CanonicalURL& url,
                       const NetworkIsolationKey& isolation_key,
                       bool is_subframe_document_resource,
                       bool is_main_frame_navigation,
                       const std::optional<url::SecurityOrigin>& initiator);
  // Someone used the stored answer to this request outside the cache: the
  // store refreshes its recency, also that of the entry stored under
  // another URL that answers it by its "No-Vary-Search" rule.
  void OnExternalCacheHit(const url::CanonicalURL& url,
                          const std::string& method,
                          const NetworkIsolationKey& isolation_key,
                          bool include_credentials);

 private:
  friend class Transaction;

  // An opened or created store entry and the transactions that use it.
  // Shared with its transactions, which may outlive the cache. One
  // transaction at a time goes through the headers phase; the others wait
  // in arrival order before it (add-to-entry queue) or after it
  // (done-headers queue) until they can read the stored body (readers) or
  // share the body's one network read (writers).
  struct ActiveCacheEntry : public CacheWriterGroup::Owner,
                            public std::enable_shared_from_this<ActiveCacheEntry> {
    ActiveCacheEntry(HttpCache* cache, std::string key,
                     disk_cache::DiskCacheEntry* disk_entry, bool opened);
    ~ActiveCacheEntry() override;

    bool HasWriter(const Transaction* transaction) const;
    // Nobody uses or waits for the entry.
    bool IsUnused() const;

    // CacheWriterGroup::Owner:
    void OnWritersDone(bool success, bool keep_entry,
                       std::set<CacheWriterGroup::Writer*> make_readers) override;
    void RestartEntryTransactions() override;

    base::WeakHandle<HttpCache> cache;
    const std::string key;
    // Null once closed (doomed, or the cache went away).
    disk_cache::DiskCacheEntry* disk_entry;
    // The entry holds a stored response.
    bool opened;
    bool doomed = false;
    std::deque<Transaction*> add_to_entry_queue;
    Transaction* headers_transaction = nullptr;
    std::deque<Transaction*> done_headers_queue;
    std::set<Transaction*> readers;
    std::unique_ptr<CacheWriterGroup> writers;
    bool will_process_queued_transactions = false;
  };
  using EntryRef = std::shared_ptr<ActiveCacheEntry>;

  // What a request of the store is for. The numbers are kept.
  enum class CacheWorkItemKind : int32_t {
    CREATE_BACKEND = 0,
    OPEN_OR_CREATE_ENTRY = 1,
    OPEN_ENTRY = 2,
    CREATE_ENTRY = 3,
    DOOM_ENTRY = 4,
  };

  // One request of the store: a transaction told through its cache
  // callback (the entry placed in its slot first), or a plain callback.
  struct CacheWorkItem {
    CacheWorkItem(CacheWorkItemKind kind, Transaction* transaction,
                  EntryRef* entry_slot, NetCompletionCallback callback);
    ~CacheWorkItem();
    // A transaction that went away leaves an item nobody waits for.
    bool IsValid() const { return transaction || entry_slot || callback; }

    const CacheWorkItemKind kind;
    Transaction* transaction;
    EntryRef* entry_slot;
    NetCompletionCallback callback;
  };

  // The one outstanding store request of a key ("" for the creation of the
  // store) and those queued behind it. Shared with the store's completion,
  // which may come after the cache is gone.
  struct PendingCacheOperation {
    PendingCacheOperation();
    ~PendingCacheOperation();

    std::string key;
    disk_cache::DiskCacheEntry* disk_entry = nullptr;
    bool entry_opened = false;
    std::unique_ptr<disk_cache::DiskCacheBackend> backend;
    std::unique_ptr<CacheWorkItem> active_item;
    bool callback_will_delete = false;
    std::deque<std::unique_ptr<CacheWorkItem>> waiting_items;
  };
  using OperationRef = std::shared_ptr<PendingCacheOperation>;

 public:
  // Entries last used in [delete_begin, delete_end) whose URL the filter
  // selects are treated as gone, without touching the store.
  struct LogicalClearRecord {
    base::WallTime delete_begin;
    base::WallTime delete_end;
    // 0 clears the URLs the filter matches, 1 those it does not.
    uint32_t filter_mode = 0;
    std::vector<url::SecurityOrigin> origins;
    std::vector<std::string> domains;
  };
  void AddLogicalClear(const LogicalClearRecord& record);
  // Drops the "No-Vary-Search" records of the URLs the filter selects that
  // were used in [delete_begin, delete_end).
  void ClearNoVarySearchEntries(uint32_t filter_mode,
                                const std::vector<url::SecurityOrigin>& origins,
                                const std::vector<std::string>& domains,
                                base::WallTime delete_begin,
                                base::WallTime delete_end);

 private:
  // The store requests of a key, one at a time. OK or a failure at once
  // (the entry, if any, already in `slot`), or ERR_IO_PENDING: the
  // transaction's cache callback answers later. Queued requests are
  // answered in order once the one before them is done; those that cannot
  // use its result get ERR_CACHE_RACE (start over) or, for a create behind
  // a successful open or create, ERR_CACHE_CREATE_FAILURE.
  [[nodiscard]] int OpenOrCreateEntry(const std::string& key, EntryRef* slot,
                                      Transaction* transaction);
  [[nodiscard]] int OpenEntry(const std::string& key, EntryRef* slot,
                              Transaction* transaction);
  [[nodiscard]] int CreateEntry(const std::string& key, EntryRef* slot,
                                Transaction* transaction);
  int DoomEntry(const std::string& key, Transaction* transaction);
  int DoomEntryInBackend(const std::string& key, Transaction* transaction);
  void DoomActiveEntry(const std::string& key);
  // The active entry of the key; one logically cleared is doomed instead.
  EntryRef LookUpActiveEntry(const std::string& key);
  bool IsEntryLogicallyCleared(disk_cache::DiskCacheEntry* disk_entry) const;
  PendingCacheOperation* PendingOperationFor(const std::string& key);
  void RemovePendingOperation(PendingCacheOperation* operation);
  // Queues the item behind the active one (ERR_IO_PENDING) or makes it
  // the active one (OK).
  [[nodiscard]] int SetWorkItem(PendingCacheOperation* operation,
                                std::unique_ptr<CacheWorkItem> item);
  [[nodiscard]] int RunEntryOperation(CacheWorkItemKind kind,
                                      const std::string& key, EntryRef* slot,
                                      Transaction* transaction);
  static void OnEntryOperationComplete(base::WeakHandle<HttpCache> cache,
                                       OperationRef operation,
                                       disk_cache::EntryOpenResult result);
  static void OnDoomOperationComplete(base::WeakHandle<HttpCache> cache,
                                      OperationRef operation, int result);
  static void OnBackendOperationComplete(
      base::WeakHandle<HttpCache> cache, OperationRef operation,
      disk_cache::BackendCreationResult result);
  // The answer given to the active item.
  [[nodiscard]] int OnPendingOperationComplete(
      int result, PendingCacheOperation* operation);
  void PostPendingOperationComplete(int result, OperationRef operation);
  void NotifyWorkItem(CacheWorkItem& item, int result, EntryRef entry);
  // OK when a backend exists; ERR_IO_PENDING while one is created;
  // ERR_FAILED when none can be.
  [[nodiscard]] int WaitForBackend(Transaction* transaction);
  // The queues of an entry. Every step that lets a transaction go on runs
  // in a task of its own, one transaction per task: its callback may
  // destroy the cache or the entry.
  //
  // Queues the transaction for the headers phase; its cache callback runs
  // with OK when its turn comes, or with ERR_CACHE_RACE.
  void AddTransactionToEntry(const EntryRef& entry, Transaction* transaction);
  void ProcessQueuedTransactions(const EntryRef& entry);
  // Where the queued work of `entry` is posted.
  base::TaskRunnerRef<base::SingleThreadTaskRunner> QueueTaskRunner(
      const EntryRef& entry);
  static void RunQueuedTransactions(base::WeakHandle<HttpCache> cache,
                                    EntryRef entry);
  void ProcessAddToEntryQueue(const EntryRef& entry);
  void ProcessDoneHeadersQueue(const EntryRef& entry);
  // OK when the transaction goes on at once (a writer), else
  // ERR_IO_PENDING: its cache callback runs when it may read the body.
  [[nodiscard]] int FinishHeadersPhase(const EntryRef& entry,
                                       Transaction* transaction,
                                       bool is_partial);
  bool MayWriteResponseHeaders(const EntryRef& entry, Transaction* transaction,
                               bool is_partial, bool headers_match) const;
  WriterJoinPattern WriterJoinPatternFor(const Transaction* transaction) const;
  void JoinWriters(const EntryRef& entry, Transaction* transaction,
                   WriterJoinPattern pattern);
  // Gives the entry back; `entry_is_complete` says the transaction left the
  // stored response whole.
  void LeaveEntry(const EntryRef& entry, Transaction* transaction,
                  bool entry_is_complete, bool is_partial);
  // The entry cannot serve anybody waiting: it is doomed and they start
  // over.
  void FailEntryAndRestartQueued(const EntryRef& entry);
  // The entry stays (kept truncated); those that validated against the
  // body that was cut start over.
  void RestartValidatedTransactions(const EntryRef& entry);
  void OnWritersDone(const EntryRef& entry, bool success, bool keep_entry,
                     std::set<CacheWriterGroup::Writer*> make_readers);
  // A validation found another response than the stored one: the entry
  // goes and those still waiting for the headers phase start over.
  void DoomEntryValidationNoMatch(const EntryRef& entry);
  // Gives the store its entry back once nobody uses it.
  void ReleaseIfUnused(const EntryRef& entry);
  void DoomActiveEntry(const EntryRef& entry);
  // None when an opened entry was logically cleared: it is doomed.
  EntryRef MakeActiveEntry(disk_cache::DiskCacheEntry* disk_entry, bool opened);
  // What a transaction waiting for the cache waits for: the writers'
  // network read, or the cache itself.
  LoadState LoadStateForPendingTransaction(const Transaction* transaction) const;
  // Drops a destroyed transaction from every queue.
  void ForgetPendingTransaction(Transaction* transaction);

  void OnBackendCreated(int result, PendingCacheOperation* operation);
  // The stored index replaces the one used meanwhile, which hands over
  // what it learned.
  void OnNoVarySearchIndexLoaded(std::unique_ptr<NoVarySearchCache> loaded);
  // Each answer runs in a task of its own, in order; a destroyed
  // transaction's answers are dropped. The transaction stops waiting on
  // the cache at once: its lock timeout, due before the answer runs, must
  // not act on a wait the cache has already ended.
  void PostNotification(Transaction* transaction, int result);
  void RunNextNotification();

  std::unique_ptr<HttpTransactionFactory> network_layer_;
  std::unique_ptr<HttpCacheBackendFactory> backend_factory_;
  base::WallClockSource* const clock_;
  base::MonotonicClockSource* tick_clock_ =
      base::DefaultClocks::Get<base::MonotonicClockSource>();
  Mode mode_ = Mode::kNormal;
  bool zstd_decompression_;
  bool logical_clear_enabled_;
  bool avoid_entry_creation_for_no_store_;
  bool building_backend_ = false;
  std::unique_ptr<disk_cache::DiskCacheBackend> backend_;
  std::unique_ptr<NoVarySearchCache> no_vary_search_cache_;
  std::unique_ptr<NoVarySearchFileOperations> no_vary_search_files_;
  // Journals the index: destroyed before it.
  std::unique_ptr<NoVarySearchCacheStorage> no_vary_search_storage_;
  std::map<std::string, std::shared_ptr<ActiveCacheEntry>> active_entries_;
  std::map<std::string, OperationRef> pending_operations_;
  std::vector<LogicalClearRecord> logical_clears_;
  // The queued requests of completed operations while they are answered,
  // innermost last: answering one may complete another operation at once.
  std::vector<std::deque<std::unique_ptr<CacheWorkItem>>*> answering_items_;
  // Doomed entries that transactions still hold.
  std::vector<std::weak_ptr<ActiveCacheEntry>> doomed_entries_;
  std::deque<std::pair<Transaction*, int>> notifications_;
  using KeyDigest = std::array<uint8_t, 32>;
  const size_t no_store_capacity_;
  std::list<KeyDigest> no_store_keys_;  // Most recent first.
  std::map<KeyDigest, std::list<KeyDigest>::iterator> no_store_index_;
  base::WeakHandleFactory<HttpCache> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_CACHE_HTTP_CACHE_H_

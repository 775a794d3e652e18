#include "net/http/http_cache.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/field_trial_params.h"
#include "base/strings/string_number_conversions.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/crypto_hash.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_cache_transaction.h"
#include "net/http/http_network_session.h"
#include "net/http/no_vary_search_cache.h"
#include "net/http/http_request_info.h"

namespace net {

constinit const base::Feature kHttpCacheNoVarySearch{
    "HttpCacheNoVarySearch", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

constinit const base::Feature kAvoidEntryCreationForNoStore{
    "AvoidEntryCreationForNoStore", base::FEATURE_DISABLED_BY_DEFAULT};

// The load flag that keeps the response's cookies out of the jar; with
// the split by credentials it selects the uncredentialed keys.
constexpr int32_t kLoadDoNotSaveCookies = 1 << 6;

// 0 means no index. A value the index cannot take is treated like one that
// does not parse, rather than stopping the process.
uint32_t NoVarySearchMaxEntries() {
  std::optional<std::string> value =
      base::FindFeatureParamValue(kHttpCacheNoVarySearch, "max_entries");
  uint32_t max_entries = 0;
  if (value && base::ParseDecimalUInt32(*value, &max_entries) &&
      max_entries <= 2147483647u) {
    return max_entries;
  }
  return 1000;
}

size_t NoStoreCapacity() {
  std::optional<std::string> value = base::FindFeatureParamValue(
      kAvoidEntryCreationForNoStore, "AvoidEntryCreationForNoStoreCacheSize");
  uint32_t capacity = 0;
  if (value && base::ParseDecimalUInt32(*value, &capacity) && capacity > 0)
    return capacity;
  return 1000;
}

}  // namespace

HttpCacheBackendFactory::HttpCacheBackendFactory(
    disk_cache::CacheKind kind, disk_cache::BackendChoice choice,
    disk_cache::CacheFileOperationsFactoryRef file_operations,
    base::FilePath directory, int32_t max_bytes, bool hard_reset)
    : kind_(kind),
      choice_(choice),
      file_operations_(std::move(file_operations)),
      directory_(std::move(directory)),
      max_bytes_(max_bytes),
      hard_reset_(hard_reset) {}

HttpCacheBackendFactory::~HttpCacheBackendFactory() = default;

std::unique_ptr<HttpCacheBackendFactory>
HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(int32_t max_bytes) {
  return std::make_unique<HttpCacheBackendFactory>(
      disk_cache::kMemoryCacheKind, disk_cache::BackendChoice::kDefault,
      nullptr, base::FilePath(), max_bytes, false);
}

disk_cache::BackendCreationResult HttpCacheBackendFactory::CreateBackend(
    NetLog* net_log, disk_cache::BackendCreationCallback callback) {
  base::RecordHistogramBoolean("HttpCache.HardReset", hard_reset_);
  return disk_cache::CreateCacheBackend(
      kind_, choice_, file_operations_, directory_, max_bytes_,
      hard_reset_ ? disk_cache::ResetPolicy::kResetOnStart
                  : disk_cache::ResetPolicy::kResetOnError,
      net_log, std::move(callback));
}

std::optional<disk_cache::CacheKind> HttpCacheBackendFactory::GetCacheKind()
    const {
  return kind_;
}

HttpCache::ActiveCacheEntry::ActiveCacheEntry(
    std::string entry_key, disk_cache::DiskCacheEntry* entry, bool was_opened)
    : key(std::move(entry_key)), disk_entry(entry), opened(was_opened) {}

HttpCache::ActiveCacheEntry::~ActiveCacheEntry() {
  if (disk_entry) disk_entry->CloseEntry();
}

HttpCache::HttpCache(std::unique_ptr<HttpTransactionFactory> network_layer,
                     std::unique_ptr<HttpCacheBackendFactory> backend_factory,
                     base::WallClockSource* clock)
    : network_layer_(std::move(network_layer)),
      backend_factory_(std::move(backend_factory)),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      no_store_capacity_(NoStoreCapacity()) {
  if (base::IsFeatureEnabled(kHttpCacheNoVarySearch)) {
    if (const uint32_t max_entries = NoVarySearchMaxEntries(); max_entries > 0)
      no_vary_search_cache_ = std::make_unique<NoVarySearchCache>(max_entries);
  }
}

HttpCache::~HttpCache() {
  weak_factory_.InvalidateAll();
  // Entries that transactions still hold outlive the cache: close them
  // while the store exists, so that nothing touches it afterwards.
  auto close = [](ActiveCacheEntry* entry) {
    if (!entry || !entry->disk_entry) return;
    entry->disk_entry->CloseEntry();
    entry->disk_entry = nullptr;
    entry->doomed = true;
  };
  for (auto& [key, entry] : active_entries_) close(entry.get());
  for (const std::weak_ptr<ActiveCacheEntry>& doomed : doomed_entries_)
    close(doomed.lock().get());
  active_entries_.clear();
  backend_.reset();
}

std::unique_ptr<HttpTransaction> HttpCache::CreateTransaction(
    NetRequestPriority priority) {
  if (!backend_) CreateBackend(NetCompletionCallback());
  return std::make_unique<Transaction>(priority, this);
}

HttpNetworkSession* HttpCache::Session() { return network_layer_->Session(); }

int HttpCache::CreateBackend(NetCompletionCallback callback) {
  if (!backend_factory_) return ERR_FAILED;
  if (building_backend_) {
    if (callback) backend_callbacks_.push_back(std::move(callback));
    return ERR_IO_PENDING;
  }
  building_backend_ = true;
  HttpNetworkSession* session = network_layer_->Session();
  disk_cache::BackendCreationResult result = backend_factory_->CreateBackend(
      session ? session->net_log() : nullptr,
      base::BindSingleUse(&HttpCache::OnBackendCreated,
                          weak_factory_.GetWeakHandle()));
  if (result.net_error == ERR_IO_PENDING) {
    if (callback) backend_callbacks_.push_back(std::move(callback));
    return ERR_IO_PENDING;
  }
  const int rv = result.net_error;
  OnBackendCreated(std::move(result));
  return rv;
}

void HttpCache::OnBackendCreated(disk_cache::BackendCreationResult result) {
  building_backend_ = false;
  // A failed creation leaves no factory: later requests fail at once.
  backend_factory_.reset();
  const int rv = result.net_error;
  if (rv == OK) {
    backend_ = std::move(result.backend);
    base::RecordHistogramCustomCounts(
        "HttpCache.MaxFileSizeOnInit",
        static_cast<int32_t>(backend_->MaxEntryFileSize() / 1024), 1000,
        500000, 50);
  }
  // Each waiter is answered in a task of its own, in order, so that what
  // one does (even destroying the cache) never runs inside the others.
  for (NetCompletionCallback& callback : backend_callbacks_) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<HttpCache> cache, NetCompletionCallback cb,
               int result) {
              if (cache) std::move(cb).Run(result);
            },
            weak_factory_.GetWeakHandle(), std::move(callback), rv));
  }
  backend_callbacks_.clear();
  for (Transaction* waiter : backend_waiters_) PostNotification(waiter, rv);
  backend_waiters_.clear();
}

void HttpCache::GetBackend(GetBackendCallback callback) {
  if (backend_) {
    std::move(callback).Run(OK, backend_.get());
    return;
  }
  // The creation's waiters hear the result; this one then reads the
  // backend, unless the cache went away first.
  auto shared = std::make_shared<GetBackendCallback>(std::move(callback));
  const int rv = CreateBackend(base::BindSingleUse(
      [](base::WeakHandle<HttpCache> cache,
         std::shared_ptr<GetBackendCallback> callback, int result) {
        if (cache && *callback)
          std::move(*callback).Run(result, cache->backend_.get());
      },
      weak_factory_.GetWeakHandle(), shared));
  if (rv == ERR_IO_PENDING) {
    std::move(*shared).Run(ERR_IO_PENDING, nullptr);
    return;
  }
  // Answered at once: the completion above was dropped or never made.
  if (*shared) std::move(*shared).Run(rv, backend_.get());
}

void HttpCache::MarkKeyNoStore(const std::string& key) {
  const KeyDigest digest = crypto::Sha256Digest(key);
  auto found = no_store_index_.find(digest);
  if (found != no_store_index_.end()) {
    no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
    return;
  }
  if (no_store_keys_.size() >= no_store_capacity_) {
    no_store_index_.erase(no_store_keys_.back());
    no_store_keys_.pop_back();
  }
  no_store_keys_.push_front(digest);
  no_store_index_[digest] = no_store_keys_.begin();
}

bool HttpCache::KeyHadNoStoreResponse(const std::string& key) {
  auto found = no_store_index_.find(crypto::Sha256Digest(key));
  if (found == no_store_index_.end()) return false;
  no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
  return true;
}

int HttpCache::WaitForBackend(Transaction* transaction) {
  if (backend_) return OK;
  if (!building_backend_) return ERR_FAILED;
  backend_waiters_.push_back(transaction);
  return ERR_IO_PENDING;
}

int HttpCache::AcquireEntry(const std::string& key, EntryRequest request,
                            Transaction* transaction,
                            std::shared_ptr<ActiveCacheEntry>* slot) {
  if (!backend_) return ERR_FAILED;
  auto active = active_entries_.find(key);
  if (active != active_entries_.end()) {
    const std::shared_ptr<ActiveCacheEntry>& entry = active->second;
    if (!entry->user && entry->waiters.empty()) {
      entry->user = transaction;
      *slot = entry;
      return OK;
    }
    entry->waiters.push_back(transaction);
    entry_slots_[transaction] = slot;
    return ERR_IO_PENDING;
  }
  entry_slots_[transaction] = slot;
  auto pending = pending_operations_.find(key);
  if (pending != pending_operations_.end()) {
    pending->second.waiters.push_back(transaction);
    return ERR_IO_PENDING;
  }
  pending_operations_[key].waiters.push_back(transaction);
  auto done = base::BindSingleUse(&HttpCache::OnEntryOpened,
                                  weak_factory_.GetWeakHandle(), key, request);
  disk_cache::EntryOpenResult result =
      request == EntryRequest::kOpen
          ? backend_->OpenEntry(key, transaction->priority_, std::move(done))
          : backend_->OpenOrCreateEntry(key, transaction->priority_,
                                        std::move(done));
  if (result.net_error() == ERR_IO_PENDING) return ERR_IO_PENDING;
  return FinishEntryRequest(key, request, std::move(result), transaction);
}

void HttpCache::OnEntryOpened(std::string key, EntryRequest request,
                              disk_cache::EntryOpenResult result) {
  FinishEntryRequest(key, request, std::move(result), nullptr);
}

int HttpCache::FinishEntryRequest(const std::string& key, EntryRequest request,
                                  disk_cache::EntryOpenResult result,
                                  Transaction* caller) {
  std::vector<Transaction*> waiters =
      std::move(pending_operations_.extract(key).mapped().waiters);
  int caller_result = ERR_IO_PENDING;
  std::shared_ptr<ActiveCacheEntry> entry;
  if (result.net_error() == OK) {
    const bool opened = result.opened();
    entry = std::make_shared<ActiveCacheEntry>(key, result.ReleaseEntry(),
                                               opened);
    active_entries_[key] = entry;
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    Transaction* waiter = waiters[i];
    int rv = OK;
    if (!entry) {
      // Only the first asked; the others try again for themselves.
      rv = i > 0 ? ERR_CACHE_RACE
           : request == EntryRequest::kOpen ? ERR_CACHE_MISS
                                            : ERR_CACHE_CREATE_FAILURE;
    } else if (i == 0) {
      entry->user = waiter;
      *entry_slots_[waiter] = entry;
    } else {
      entry->waiters.push_back(waiter);
      continue;  // Keeps its slot until it is served.
    }
    entry_slots_.erase(waiter);
    if (waiter == caller) {
      caller_result = rv;
    } else {
      PostNotification(waiter, rv);
    }
  }
  return caller_result;
}

void HttpCache::LeaveEntry(const std::shared_ptr<ActiveCacheEntry>& entry,
                           Transaction* transaction, bool complete) {
  if (entry->user != transaction) {
    std::erase(entry->waiters, transaction);
    return;
  }
  entry->user = nullptr;
  if (complete) {
    entry->opened = true;
  } else {
    DoomActiveEntry(entry);
  }
  ServeNextWaiter(entry);
}

void HttpCache::DoomActiveEntry(
    const std::shared_ptr<ActiveCacheEntry>& entry) {
  if (entry->doomed) return;
  entry->doomed = true;
  if (entry->disk_entry) entry->disk_entry->DoomThisEntry();
  auto it = active_entries_.find(entry->key);
  if (it != active_entries_.end() && it->second == entry) active_entries_.erase(it);
  doomed_entries_.push_back(entry);
}

void HttpCache::ServeNextWaiter(
    const std::shared_ptr<ActiveCacheEntry>& entry) {
  if (entry->doomed) {
    // The waiters start over with a fresh entry.
    for (Transaction* waiter : entry->waiters) {
      entry_slots_.erase(waiter);
      PostNotification(waiter, ERR_CACHE_RACE);
    }
    entry->waiters.clear();
  } else if (!entry->waiters.empty()) {
    Transaction* next = entry->waiters.front();
    entry->waiters.pop_front();
    entry->user = next;
    auto slot = entry_slots_.extract(next);
    *slot.mapped() = entry;
    PostNotification(next, OK);
    return;
  }
  if (!entry->user && entry->waiters.empty() && !entry->doomed) {
    // Nobody wants it now: give the store its entry back.
    active_entries_.erase(entry->key);
  }
  std::erase_if(doomed_entries_,
                [](const std::weak_ptr<ActiveCacheEntry>& e) {
                  return e.expired();
                });
}

void HttpCache::DoomEntryForUrl(const HttpRequestInfo& request) {
  if (!backend_) return;
  HttpRequestInfo get = request;
  get.method = "GET";
  get.upload_data_stream = nullptr;
  std::optional<std::string> key = GenerateCacheKeyForRequest(get);
  if (!key) return;
  auto active = active_entries_.find(*key);
  if (active != active_entries_.end()) {
    std::shared_ptr<ActiveCacheEntry> entry = active->second;
    DoomActiveEntry(entry);
    return;
  }
  backend_->DoomEntry(*key, NetRequestPriority::LOWEST, NetCompletionCallback());
}

void HttpCache::OnExternalCacheHit(const url::CanonicalURL& url,
                                   const std::string& method,
                                   const NetworkIsolationKey& isolation_key,
                                   bool include_credentials) {
  if (!backend_ || mode_ == Mode::kDisabled) return;
  HttpRequestInfo request;
  request.url = url;
  request.method = method;
  request.network_isolation_key = isolation_key;
  request.network_anonymization_key =
      NetworkAnonymizationKey::FromIsolationKey(isolation_key);
  if (!include_credentials && HttpCacheSplits::FromFeatures().by_include_credentials)
    request.load_flags |= kLoadDoNotSaveCookies;
  std::optional<std::string> key = GenerateCacheKeyForRequest(request);
  if (!key) return;
  backend_->OnExternalCacheHit(*key);
  if (!no_vary_search_cache_) return;
  // The entry that answers this URL may be stored under another one.
  std::optional<NoVarySearchCache::NoVarySearchLookupResult> found =
      no_vary_search_cache_->Lookup(request);
  if (!found) return;
  request.url = found->original_url;
  if ((key = GenerateCacheKeyForRequest(request))) backend_->OnExternalCacheHit(*key);
}

void HttpCache::PostNotification(Transaction* transaction, int result) {
  notifications_.push_back({transaction, result});
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpCache::RunNextNotification,
                                     weak_factory_.GetWeakHandle()));
}

void HttpCache::RunNextNotification() {
  if (notifications_.empty()) return;  // Its transaction went away.
  auto [transaction, result] = notifications_.front();
  notifications_.pop_front();
  transaction->OnCacheIOComplete(result);
}

void HttpCache::ForgetTransaction(Transaction* transaction) {
  std::erase(backend_waiters_, transaction);
  for (auto& [key, pending] : pending_operations_)
    std::erase(pending.waiters, transaction);
  for (auto& [key, entry] : active_entries_)
    std::erase(entry->waiters, transaction);
  entry_slots_.erase(transaction);
  std::erase_if(notifications_,
                [transaction](const auto& n) { return n.first == transaction; });
}

}  // namespace net

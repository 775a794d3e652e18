// PrefetchCache: the running prefetch loads of a network context. Each
// PrefetchCacheEntry keeps a copy of its prefetch's request, is the URL
// loader client of the running load and records every client message, so
// that a later request for the same resource can take the load over: its
// loader pipe is fused with the running load's and the recorded messages
// are replayed to its client. Entries are found by (network isolation key,
// URL), expire 300 seconds after they were added and are evicted oldest
// first when the cache is full.

#ifndef SERVICES_NETWORK_PREFETCH_PREFETCH_CACHE_H_
#define SERVICES_NETWORK_PREFETCH_PREFETCH_CACHE_H_

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/simple_watcher.h"
#include "net/base/network_isolation_key.h"
#include "services/network/prefetch/prefetch_features.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network {

class PrefetchCache;

class PrefetchCacheEntry : public lumom::URLLoaderClient {
 public:
  PrefetchCacheEntry(PrefetchCache* cache, lumom::ResourceRequest request,
                     net::NetworkIsolationKey key, std::string key_text,
                     base::MonotonicTime expiry);
  PrefetchCacheEntry(const PrefetchCacheEntry&) = delete;
  PrefetchCacheEntry& operator=(const PrefetchCacheEntry&) = delete;
  // Closes the loader pipe, the client pipe and the consumer's client.
  ~PrefetchCacheEntry() override;

  // A new pipe for the running load's URL loader; the entry keeps the
  // other end. Once only.
  lumo::PendingReceiverHandle BindLoaderReceiver();
  // A new pipe through which the running load reaches the entry as its
  // client. Once only.
  lumo::PendingRemoteHandle BindClientRemote();

  // A later request takes the load over: its loader pipe is joined with
  // the running load's, and its client gets the recorded messages.
  void Consume(lumo::PendingReceiverHandle loader,
               lumo::PendingRemoteHandle client);

  // lumom::URLLoaderClient (from the running load):
  void OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) override;
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>& cached_metadata)
      override;
  void OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                  const lumom::URLResponseInfo& head) override;
  void OnUploadProgress(int64_t current_position, int64_t total_size,
                        OnUploadProgressCallback callback) override;
  void OnTransferSize(int32_t transfer_size_diff) override;
  void OnComplete(const lumom::LoadCompletionStatus& status) override;

  const lumom::ResourceRequest& request() const { return request_; }
  const net::NetworkIsolationKey& network_isolation_key() const { return key_; }
  const std::string& key_text() const { return key_text_; }
  const std::string& url() const { return request_.url.url; }
  base::MonotonicTime expiry() const { return expiry_; }
  bool consumed() const { return consumer_ != nullptr; }
  bool loader_disconnected() const { return loader_disconnected_; }
  size_t recorded_message_count() const { return recorded_.size(); }

 private:
  friend class PrefetchCache;

  // Records `message` until the entry is taken over; afterwards runs it.
  void Relay(base::SingleUseCallback<void(lumom::URLLoaderClient*)> message);
  void OnLoaderDisconnected();
  void OnConsumerDisconnected();

  std::optional<std::list<PrefetchCacheEntry*>::iterator> age_link_;
  const lumom::ResourceRequest request_;
  const net::NetworkIsolationKey key_;
  const std::string key_text_;
  const base::MonotonicTime expiry_;
  std::vector<base::SingleUseCallback<void(lumom::URLLoaderClient*)>> recorded_;
  std::unique_ptr<lumom::URLLoaderClientRemote> consumer_;
  lumom::URLLoaderClientBindableReceiver client_receiver_{this};
  // The running load's URL loader pipe; never written to, only watched for
  // closure until it is joined with a consumer's.
  lumo::ScopedHandle loader_pipe_;
  std::unique_ptr<lumo::SimpleWatcher> loader_watcher_;
  PrefetchCache* const cache_;
  bool loader_disconnected_ = false;
  base::WeakHandleFactory<PrefetchCacheEntry> weak_factory_{this};
};

class PrefetchCache {
 public:
  // Entries live this long after they were added.
  static constexpr base::TimeDelta kExpiry = base::TimeDelta::FromSeconds(300);

  // `clock` (null: the default monotonic clock) outlives the cache.
  explicit PrefetchCache(PrefetchCacheLimits limits = PrefetchCacheLimits(),
                         base::MonotonicClockSource* clock = nullptr);
  PrefetchCache(const PrefetchCache&) = delete;
  PrefetchCache& operator=(const PrefetchCache&) = delete;
  ~PrefetchCache();

  // A new entry for `request`, or null when it may not be cached: no
  // trusted parameters, a transient isolation key, a scheme other than
  // http and https, or an entry for the same key and URL already there.
  PrefetchCacheEntry* Add(const lumom::ResourceRequest& request);
  // The matchable entry for (key, URL), or null.
  PrefetchCacheEntry* Lookup(const net::NetworkIsolationKey& key,
                             const std::string& url);
  // Destroys the entry.
  void Erase(PrefetchCacheEntry* entry);
  // Keeps the entry matchable for the grace time, then erases whatever
  // entry is indexed under its key and URL.
  void EraseAfterGrace(PrefetchCacheEntry* entry);
  // Makes the entry unmatchable but keeps it.
  void TakeForConsumption(PrefetchCacheEntry* entry);

  size_t size() const { return index_.size(); }
  size_t owned_count() const { return entries_.size(); }
  const PrefetchCacheLimits& limits() const { return limits_; }
  bool expiry_timer_running() const { return expiry_timer_.IsRunning(); }

 private:
  friend class PrefetchCacheEntry;
  struct PendingErase {
    std::string key_text;
    std::string url;
    base::MonotonicTime erase_time;
  };
  using IndexKey = std::pair<std::string, std::string>;

  // Removes the entry from the index and the age list.
  void Unlink(PrefetchCacheEntry* entry);
  // Unlinks the entry now and destroys it in a task: for an entry inside
  // one of its own pipes' calls.
  void EraseSoon(PrefetchCacheEntry* entry);
  void StartTimer();
  void OnExpiryTimer();
  void SchedulePendingErases();
  void RunPendingErases();

  const PrefetchCacheLimits limits_;
  base::MonotonicClockSource* const clock_;
  std::map<PrefetchCacheEntry*, std::unique_ptr<PrefetchCacheEntry>> entries_;
  std::list<PrefetchCacheEntry*> age_list_;
  std::map<IndexKey, PrefetchCacheEntry*> index_;
  base::OneShotTimer expiry_timer_;
  std::deque<PendingErase> pending_erases_;
  base::WeakHandleFactory<PrefetchCache> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_PREFETCH_PREFETCH_CACHE_H_

/*
 * Holds running prefetch loads until a later request with the same key and URL takes one over. Add
 * creates an entry, the two Bind calls connect it to a load, Lookup finds it, and Consume replays
 * what the load has sent and then passes messages straight on. One map owns the entries; while an
 * entry can be matched it is also linked in an index and an age list, which Unlink keeps in step.
 * Eviction happens inside Add, while expiry and delayed erasure run as tasks that hold weak
 * handles to the cache.
 */
#include "services/network/prefetch/prefetch_cache.h"

#include <algorithm>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/resource_request_helpers.h"
#include "url/canonical_url.h"

namespace network {

namespace {

// Whether a prefetch's response may wait for a later request: a success
// or redirect that is not tailored to prefetching and may be stored.
bool IsKeepableResponse(const lumom::URLResponseInfo& head) {
  // Codes 200 to 399 pass, so a 304 is kept while a 199 or a 404 is not. A head whose headers
  // cannot be had counts as not keepable.
  std::shared_ptr<net::HttpResponseHeaders> headers =
      cors::ParseHeadHeaders(head);
  if (!headers) return false;
  const int code = headers->response_code();
  if (code < 200 || code > 399) return false;
  return !headers->ContainsValue("vary", "purpose") &&
         !headers->ContainsValue("vary", "sec-purpose") &&
         !headers->ContainsValue("cache-control", "no-store");
}

}  // namespace

// PrefetchCacheEntry ----------------------------------------------------------

PrefetchCacheEntry::PrefetchCacheEntry(PrefetchCache* cache,
                                       lumom::ResourceRequest request,
                                       net::NetworkIsolationKey key,
                                       std::string key_text,
                                       base::MonotonicTime expiry)
    : request_(std::move(request)),
      key_(std::move(key)),
      key_text_(std::move(key_text)),
      expiry_(expiry),
      cache_(cache) {
  CHECK(cache_);
}

PrefetchCacheEntry::~PrefetchCacheEntry() {
  // The watcher goes before the pipe it watches, so it does not outlive its handle.
  loader_watcher_.reset();
  loader_pipe_.reset();
  client_receiver_.reset();
  consumer_.reset();
}

lumo::PendingReceiverHandle PrefetchCacheEntry::BindLoaderReceiver() {
  CHECK(!loader_pipe_.is_valid());
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  loader_pipe_ = std::move(ours);
  // With manual arming the watcher reports nothing until ArmOrNotify below, which also covers a
  // peer that is closed by then. The callback holds a weak handle because the entry may be
  // destroyed before it runs.
  loader_watcher_ = std::make_unique<lumo::SimpleWatcher>(
      FROM_HERE, lumo::SimpleWatcher::ArmingPolicy::kManual,
      base::GetCurrentSequencedTaskRunner());
  loader_watcher_->Watch(
      loader_pipe_.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<PrefetchCacheEntry>& entry, LumoResult,
             const LumoHandleSignalsState&) {
            if (PrefetchCacheEntry* self = entry.get()) {
              self->OnLoaderDisconnected();
            }
          },
          weak_factory_.GetWeakHandle()));
  loader_watcher_->ArmOrNotify();
  return lumo::PendingReceiverHandle(std::move(theirs));
}

lumo::PendingRemoteHandle PrefetchCacheEntry::BindClientRemote() {
  CHECK(!client_receiver_.is_bound());
  lumo::PendingRemoteHandle client =
      client_receiver_.BindNewPipeAndPassRemote();
  // A closed client pipe ends in the same handler as a closed loader pipe. Before a takeover both
  // may fire for one load, which is harmless since the handler then just sets a flag.
  client_receiver_.set_disconnect_handler(base::BindSingleUse(
      [](const base::WeakHandle<PrefetchCacheEntry>& entry) {
        if (PrefetchCacheEntry* self = entry.get()) {
          self->OnLoaderDisconnected();
        }
      },
      weak_factory_.GetWeakHandle()));
  return client;
}

void PrefetchCacheEntry::Consume(lumo::PendingReceiverHandle loader,
                                 lumo::PendingRemoteHandle client) {
  CHECK(!consumer_);
  // Unlinking first keeps expiry and eviction away from the entry from here on and frees its key
  // and URL for a new prefetch. The cache still owns the entry.
  cache_->TakeForConsumption(this);
  // The later request's URL loader messages now reach the running load.
  loader_watcher_.reset();
  // The watcher had to go before this, as the merge takes the handle it was watching. Both handles
  // are released into the call, so neither ScopedHandle closes them again.
  if (loader_pipe_.is_valid() && loader.is_valid()) {
    lumo::ScopedHandle later = loader.PassPipe();
    // Joining fails only when the running load has already closed its end
    // (the load is over); both ends are closed then, and the later
    // request's loader pipe closes as the finished load's would have.
    const LumoResult fused = lumo::SystemThunks::MergeMessagePipes(
        loader_pipe_.release(), later.release(), nullptr);
    if (fused != LUMO_RESULT_OK) loader_disconnected_ = true;
  }
  consumer_ = std::make_unique<lumom::URLLoaderClientRemote>(
      client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // From here the entry has two ways to end: the later request's client going away, or the load's
  // client pipe closing.
  consumer_->client()->set_connection_error_handler(base::BindSingleUse(
      [](const base::WeakHandle<PrefetchCacheEntry>& entry) {
        if (PrefetchCacheEntry* self = entry.get()) {
          self->OnConsumerDisconnected();
        }
      },
      weak_factory_.GetWeakHandle()));
  // Replay runs in arrival order and before control returns to the sequence, so a message the load
  // sends meanwhile reaches Relay afterwards and cannot overtake the recorded ones.
  std::vector<base::SingleUseCallback<void(lumom::URLLoaderClient*)>> recorded =
      std::move(recorded_);
  recorded_.clear();
  for (auto& message : recorded) std::move(message).Run(consumer_->operator->());
  // For a load that is already over no further disconnect may come to trigger the erasure, so it
  // is done here. Erase destroys this object, which is why it has to be the last statement.
  if (loader_disconnected_) cache_->Erase(this);
}

// Each client method packs its arguments into a callback that lacks just the client. The same
// callback can thus run at once or wait in recorded_ until Consume supplies a client.
void PrefetchCacheEntry::Relay(
    base::SingleUseCallback<void(lumom::URLLoaderClient*)> message) {
  if (consumer_) {
    std::move(message).Run(consumer_->operator->());
  } else {
    recorded_.push_back(std::move(message));
  }
}

void PrefetchCacheEntry::OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) {
  // The lambda takes its hints by value, since a recorded message can run long after the caller's
  // reference is gone. The other client methods do the same.
  Relay(base::BindSingleUse(
      [](lumom::EarlyHintsInfo hints, lumom::URLLoaderClient* client) {
        client->OnEarlyHints(hints);
      },
      early_hints));
}

void PrefetchCacheEntry::OnResponse(
    const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
    const std::optional<std::vector<uint8_t>>& cached_metadata) {
  // The check applies just before a takeover: once there is a consumer, a 404 is its answer and is
  // relayed like any other response. EraseSoon is used because this call comes from the entry's
  // own client pipe, which must not be destroyed under it.
  if (!consumer_ && !IsKeepableResponse(head)) {
    // Dropping the response closes its body pipe with the entry.
    cache_->EraseSoon(this);
    return;
  }
  Relay(base::BindSingleUse(
      [](lumom::URLResponseInfo head, lumo::ScopedHandle body,
         std::optional<std::vector<uint8_t>> metadata,
         lumom::URLLoaderClient* client) {
        client->OnResponse(head, std::move(body), metadata);
      },
      head, std::move(body), cached_metadata));
}

void PrefetchCacheEntry::OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                                    const lumom::URLResponseInfo& head) {
  Relay(base::BindSingleUse(
      [](lumom::RedirectDescriptor redirect, lumom::URLResponseInfo head,
         lumom::URLLoaderClient* client) { client->OnRedirect(redirect, head); },
      redirect_info, head));
}

void PrefetchCacheEntry::OnUploadProgress(int64_t current_position,
                                          int64_t total_size,
                                          OnUploadProgressCallback callback) {
  // The acknowledgement travels with the message, so for a recorded one it is the later request's
  // client that gets to run it, not this entry.
  Relay(base::BindSingleUse(
      [](int64_t current, int64_t total, OnUploadProgressCallback ack,
         lumom::URLLoaderClient* client) {
        client->OnUploadProgress(current, total, std::move(ack));
      },
      current_position, total_size, std::move(callback)));
}

void PrefetchCacheEntry::OnTransferSize(int32_t transfer_size_diff) {
  Relay(base::BindSingleUse(
      [](int32_t diff, lumom::URLLoaderClient* client) {
        client->OnTransferSize(diff);
      },
      transfer_size_diff));
}

void PrefetchCacheEntry::OnComplete(const lumom::LoadCompletionStatus& status) {
  Relay(base::BindSingleUse(
      [](lumom::LoadCompletionStatus status, lumom::URLLoaderClient* client) {
        client->OnComplete(status);
      },
      status));
}

// Reached from the loader pipe's watcher or the client pipe's disconnect handler. Consume drops
// the watcher, so with a consumer it is the client pipe that closed.
void PrefetchCacheEntry::OnLoaderDisconnected() {
  if (consumer_) {
    // Taken over: the load's client pipe is gone, nothing more will come.
    cache_->EraseSoon(this);
    return;
  }
  // Still matchable: the recorded messages (the completion among them, or
  // none) are replayed to whoever takes the entry.
  loader_disconnected_ = true;
}

void PrefetchCacheEntry::OnConsumerDisconnected() { cache_->EraseSoon(this); }

// PrefetchCache ---------------------------------------------------------------

PrefetchCache::PrefetchCache(PrefetchCacheLimits limits,
                             base::MonotonicClockSource* clock)
    : limits_{std::max<size_t>(limits.max_loaders, 1),
              std::max(limits.erase_grace_time, base::TimeDelta())},
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      expiry_timer_(clock_) {}

// Weak handles are invalidated first so that tasks still queued do nothing. The index and age list
// hold plain pointers into entries_, hence entries_ is cleared last.
PrefetchCache::~PrefetchCache() {
  weak_factory_.InvalidateAll();
  pending_erases_.clear();
  expiry_timer_.Stop();
  index_.clear();
  age_list_.clear();
  entries_.clear();
}

PrefetchCacheEntry* PrefetchCache::Add(const lumom::ResourceRequest& request) {
  if (!request.trusted_params) return nullptr;
  net::NetworkIsolationKey key =
      cors::ToNetworkIsolationKey(request.trusted_params->isolation_info);
  if (key.IsTransient()) return nullptr;
  // The text form is taken before the key is moved into the entry. It is one half of the index
  // key, so a key without one cannot be cached.
  const std::optional<std::string> key_text = key.ToCacheKeyString();
  if (!key_text) return nullptr;
  // The parsed URL serves for the scheme check alone. The index compares the request's URL string
  // as given, so two spellings of one address are two entries.
  const url::CanonicalURL url(request.url.url);
  if (!url.is_valid() || (!url.HasScheme("http") && !url.HasScheme("https"))) {
    return nullptr;
  }
  // One running prefetch per key and URL.
  if (index_.contains({*key_text, request.url.url})) return nullptr;
  while (index_.size() >= limits_.max_loaders) Erase(age_list_.front());

  // The copy's observer endpoints are clones of the request's; the pipes
  // that cannot be cloned (a chunked body's getter) stay with the load.
  auto owned = std::make_unique<PrefetchCacheEntry>(
      this, lumom::CloneResourceRequest(request), std::move(key), *key_text,
      clock_->Now() + kExpiry);
  PrefetchCacheEntry* entry = owned.get();
  entries_.emplace(entry, std::move(owned));
  // The stored iterator lets Unlink remove the entry without a search, and its presence marks the
  // entry as matchable. Appending keeps the list sorted by expiry, since each entry gets the same
  // lifetime from a monotonic clock.
  entry->age_link_ = age_list_.insert(age_list_.end(), entry);
  index_.emplace(IndexKey(entry->key_text(), entry->url()), entry);
  // A running timer is set for an older entry, which expires no later than this one, so it can
  // stay as it is.
  if (!expiry_timer_.IsRunning()) StartTimer();
  return entry;
}

PrefetchCacheEntry* PrefetchCache::Lookup(const net::NetworkIsolationKey& key,
                                          const std::string& url) {
  const std::optional<std::string> key_text = key.ToCacheKeyString();
  if (!key_text) return nullptr;
  auto it = index_.find({*key_text, url});
  return it == index_.end() ? nullptr : it->second;
}

void PrefetchCache::Unlink(PrefetchCacheEntry* entry) {
  // An entry without a link was unlinked before, for example by Consume. Returning here matters:
  // by now the index may hold a newer entry under the same key and URL, which must stay.
  if (!entry->age_link_) return;
  // Compared before the erase, which invalidates the iterator. Removing a younger entry leaves the
  // front, and with it the timer, unchanged.
  const bool was_oldest = *entry->age_link_ == age_list_.begin();
  age_list_.erase(*entry->age_link_);
  entry->age_link_.reset();
  index_.erase({entry->key_text(), entry->url()});
  if (was_oldest) {
    if (age_list_.empty()) {
      expiry_timer_.Stop();
    } else {
      StartTimer();
    }
  }
}

// Destroys the entry before returning, so the caller must not touch it again. It also works for a
// consumed entry, for which Unlink does nothing.
void PrefetchCache::Erase(PrefetchCacheEntry* entry) {
  Unlink(entry);
  entries_.erase(entry);
}

void PrefetchCache::EraseSoon(PrefetchCacheEntry* entry) {
  Unlink(entry);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](const base::WeakHandle<PrefetchCache>& cache,
                        const base::WeakHandle<PrefetchCacheEntry>& entry) {
                       // Either object may be gone by now, and a second EraseSoon for the same
                       // entry finds its weak handle empty. A plain pointer could instead match a
                       // new entry at a reused address.
                       if (cache && entry) cache->entries_.erase(entry.get());
                     },
                     weak_factory_.GetWeakHandle(),
                     entry->weak_factory_.GetWeakHandle()));
}

void PrefetchCache::TakeForConsumption(PrefetchCacheEntry* entry) {
  Unlink(entry);
}

void PrefetchCache::EraseAfterGrace(PrefetchCacheEntry* entry) {
  CHECK(entry->age_link_);
  // Key and URL are stored rather than the pointer, as the entry may be gone when the time comes.
  // The grace time is the same for each, so the queue stays in order of erase time.
  pending_erases_.push_back(PendingErase{
      entry->key_text(), entry->url(), clock_->Now() + limits_.erase_grace_time});
  SchedulePendingErases();
}

void PrefetchCache::SchedulePendingErases() {
  // The queue must not be empty here. A time already past gives a zero delay, not a negative one.
  const base::TimeDelta delay = std::max(
      pending_erases_.front().erase_time - clock_->Now(), base::TimeDelta());
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&PrefetchCache::RunPendingErases,
                          weak_factory_.GetWeakHandle()),
      delay);
}

void PrefetchCache::RunPendingErases() {
  // Each EraseAfterGrace call posts a task, so a run may find the queue already emptied by an
  // earlier one and do nothing, or find the front not yet due and post again.
  while (!pending_erases_.empty()) {
    if (pending_erases_.front().erase_time > clock_->Now()) {
      SchedulePendingErases();
      return;
    }
    PendingErase erase = std::move(pending_erases_.front());
    pending_erases_.pop_front();
    auto it = index_.find({erase.key_text, erase.url});
    if (it != index_.end()) Erase(it->second);
  }
}

void PrefetchCache::StartTimer() {
  // Needs a non-empty age list. The front entry has the earliest expiry, so one timer serves the
  // whole cache.
  const base::TimeDelta delay =
      std::max(age_list_.front()->expiry() - clock_->Now(), base::TimeDelta());
  expiry_timer_.Start(FROM_HERE, delay,
                      base::BindSingleUse(&PrefetchCache::OnExpiryTimer,
                                          weak_factory_.GetWeakHandle()));
}

void PrefetchCache::OnExpiryTimer() {
  // Entries expiring within a second of each other go together.
  const base::MonotonicTime limit =
      clock_->Now() + base::TimeDelta::FromSeconds(1);
  while (!age_list_.empty()) {
    if (age_list_.front()->expiry() > limit) {
      StartTimer();
      return;
    }
    // Unlink, called from Erase, sets the timer for the next entry or stops it after the last, so
    // an emptied list leaves no timer running.
    Erase(age_list_.front());
  }
}

}  // namespace network

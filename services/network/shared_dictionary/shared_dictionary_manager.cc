#include "services/network/shared_dictionary/shared_dictionary_manager.h"

#include <tuple>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "services/network/shared_dictionary/memory_dictionary_storage.h"

namespace network {

DictionaryIsolationKey::DictionaryIsolationKey(url::SecurityOrigin frame_origin,
                                               net::SchemefulSite top_frame_site)
    : frame_origin_(std::move(frame_origin)),
      top_frame_site_(std::move(top_frame_site)) {
  CHECK(!frame_origin_.opaque());
  CHECK(!top_frame_site_.opaque());
}

DictionaryIsolationKey::DictionaryIsolationKey(
    const net::SharedDictionaryIsolationKey& key)
    : DictionaryIsolationKey(key.frame_origin, key.top_frame_site) {}

bool operator<(const DictionaryIsolationKey& a,
               const DictionaryIsolationKey& b) {
  const url::SchemeHostPortTuple& x = a.frame_origin_.tuple();
  const url::SchemeHostPortTuple& y = b.frame_origin_.tuple();
  auto left = std::tie(x.scheme(), x.host());
  auto right = std::tie(y.scheme(), y.host());
  if (left != right)
    return left < right;
  if (x.port() != y.port())
    return x.port() < y.port();
  return a.top_frame_site_ < b.top_frame_site_;
}

bool operator==(const DictionaryIsolationKey& a,
                const DictionaryIsolationKey& b) {
  return a.frame_origin_.SameAs(b.frame_origin_) &&
         a.top_frame_site_ == b.top_frame_site_;
}

PreloadedSharedDictionaryInfoHandleImpl::PreloadedSharedDictionaryInfoHandleImpl(
    SharedDictionaryManager* manager, lumo::PendingReceiverHandle receiver)
    : receiver_(std::make_unique<
                lumom::PreloadedSharedDictionaryInfoHandleReceiver>(
          this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner())),
      manager_(manager) {
  receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      [](const base::WeakHandle<PreloadedSharedDictionaryInfoHandleImpl>&
             handle) {
        if (PreloadedSharedDictionaryInfoHandleImpl* self = handle.get())
          self->OnDisconnect();
      },
      weak_factory_.GetWeakHandle()));
}

PreloadedSharedDictionaryInfoHandleImpl::
    ~PreloadedSharedDictionaryInfoHandleImpl() {
  weak_factory_.InvalidateAll();
  manager_ = nullptr;
  receiver_.reset();
  dictionaries_.clear();
  storages_.clear();
}

void PreloadedSharedDictionaryInfoHandleImpl::Preload(
    const std::shared_ptr<DictionaryStorage>& storage,
    const url::CanonicalURL& url) {
  storages_.insert(storage);
  storage->LoadDictionary(
      url, kDocumentDestination,
      base::BindSingleUse(
          [](const base::WeakHandle<PreloadedSharedDictionaryInfoHandleImpl>&
                 handle,
             std::shared_ptr<net::SharedDictionary> dictionary) {
            PreloadedSharedDictionaryInfoHandleImpl* self = handle.get();
            if (self != nullptr && dictionary != nullptr)
              self->dictionaries_.insert(std::move(dictionary));
          },
          weak_factory_.GetWeakHandle()));
}

void PreloadedSharedDictionaryInfoHandleImpl::OnDisconnect() {
  // Destroys this handle.
  if (manager_ != nullptr)
    manager_->EraseHandle(this);
}

SharedDictionaryManager::SharedDictionaryManager(size_t cache_size)
    : cache_size_(cache_size) {}

SharedDictionaryManager::~SharedDictionaryManager() {
  weak_factory_.InvalidateAll();
  handles_.clear();
}

std::shared_ptr<DictionaryStorage> SharedDictionaryManager::GetStorage(
    const DictionaryIsolationKey& key) {
  TRACE_EVENT("loading", "SharedDictionaryManager::GetStorage");
  if (auto it = cache_index_.find(key); it != cache_index_.end()) {
    cache_.splice(cache_.begin(), cache_, it->second);
    return it->second->second;
  }
  if (auto it = live_.find(key); it != live_.end()) {
    if (std::shared_ptr<DictionaryStorage> storage = it->second.lock())
      return storage;
    live_.erase(it);
  }
  extra_values_.erase(key);
  std::shared_ptr<DictionaryStorage> storage = MakeStorage(key);
  CHECK(storage);

  // Storages that died are forgotten before a new one is recorded.
  std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
  live_.emplace(key, storage);
  if (cache_size_ > 0) {
    cache_.emplace_front(key, storage);
    cache_index_.emplace(key, cache_.begin());
    if (cache_.size() > cache_size_) {
      cache_index_.erase(cache_.back().first);
      cache_.pop_back();
    }
  }
  return storage;
}

void SharedDictionaryManager::PreloadSharedDictionaryInfoForDocument(
    const std::vector<url::CanonicalURL>& urls,
    lumo::PendingReceiverHandle receiver) {
  if (state_ != 0)
    return;
  auto handle = std::make_unique<PreloadedSharedDictionaryInfoHandleImpl>(
      this, std::move(receiver));
  for (const url::CanonicalURL& url : urls) {
    url::SecurityOrigin origin(url);
    if (origin.opaque())
      continue;
    DictionaryIsolationKey key(origin, net::SchemefulSite(url));
    handle->Preload(GetStorage(key), url);
  }
  PreloadedSharedDictionaryInfoHandleImpl* raw = handle.get();
  handles_.emplace(raw, std::move(handle));
}

SharedDictionaryManager::DictionaryGetter
SharedDictionaryManager::MakeDictionaryGetter(int32_t load_flags,
                                              int32_t destination) {
  if ((load_flags & kCanUseSharedDictionaryLoadFlag) == 0)
    return {};
  return base::BindReusable(
      [](const base::WeakHandle<SharedDictionaryManager>& manager,
         int32_t destination,
         const std::optional<net::SharedDictionaryIsolationKey>& key,
         const url::CanonicalURL& url)
          -> std::shared_ptr<net::SharedDictionary> {
        SharedDictionaryManager* self = manager.get();
        if (self == nullptr)
          return nullptr;
        return self->FindDictionary(key, url, destination);
      },
      weak_factory_.GetWeakHandle(), destination);
}

std::shared_ptr<net::SharedDictionary> SharedDictionaryManager::FindDictionary(
    const std::optional<net::SharedDictionaryIsolationKey>& key,
    const url::CanonicalURL& url, int32_t destination) {
  if (!key || key->frame_origin.opaque() || key->top_frame_site.opaque())
    return nullptr;
  return GetStorage(DictionaryIsolationKey(*key))
      ->FindDictionary(url, destination);
}

void SharedDictionaryManager::EraseHandle(
    PreloadedSharedDictionaryInfoHandleImpl* handle) {
  handles_.erase(handle);
}

MemorySharedDictionaryManager::MemorySharedDictionaryManager(
    base::WallClockSource* clock)
    : SharedDictionaryManager(kCacheSize), clock_(clock) {}

MemorySharedDictionaryManager::~MemorySharedDictionaryManager() = default;

std::shared_ptr<DictionaryStorage> MemorySharedDictionaryManager::MakeStorage(
    const DictionaryIsolationKey& /*key*/) {
  return std::make_shared<MemoryDictionaryStorage>(clock_);
}

}  // namespace network

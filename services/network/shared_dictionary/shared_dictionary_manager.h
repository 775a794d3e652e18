// The network service's side of shared dictionaries: one storage per
// dictionary isolation key (frame origin and top-frame site), a handle that
// keeps a document's dictionaries warm while its client holds the pipe, and
// the dictionary getter that a URL loader gives its request.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_MANAGER_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_MANAGER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/schemeful_site.h"
#include "net/http/shared_dictionary.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/shared_dictionary/dictionary_storage.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace base {
class WallClockSource;
}

namespace network {

// The load flag that lets a request use a shared dictionary.
inline constexpr int32_t kCanUseSharedDictionaryLoadFlag = 0x10000;
// The destination dictionaries are preloaded for.
inline constexpr int32_t kDocumentDestination = 3;

// Frame origin and top-frame site; neither may be opaque.
class DictionaryIsolationKey {
 public:
  DictionaryIsolationKey(url::SecurityOrigin frame_origin,
                         net::SchemefulSite top_frame_site);
  // From the net stack's form of the key.
  explicit DictionaryIsolationKey(const net::SharedDictionaryIsolationKey& key);

  const url::SecurityOrigin& frame_origin() const { return frame_origin_; }
  const net::SchemefulSite& top_frame_site() const { return top_frame_site_; }

  // By frame origin (scheme, host, port), then top-frame site.
  friend bool operator<(const DictionaryIsolationKey& a,
                        const DictionaryIsolationKey& b);
  friend bool operator==(const DictionaryIsolationKey& a,
                         const DictionaryIsolationKey& b);

 private:
  url::SecurityOrigin frame_origin_;
  net::SchemefulSite top_frame_site_;
};

class SharedDictionaryManager;

// Keeps the storages and dictionaries of one preload alive while its
// client holds the pipe.
class PreloadedSharedDictionaryInfoHandleImpl
    : public lumom::PreloadedSharedDictionaryInfoHandle {
 public:
  PreloadedSharedDictionaryInfoHandleImpl(SharedDictionaryManager* manager,
                                          lumo::PendingReceiverHandle receiver);
  PreloadedSharedDictionaryInfoHandleImpl(
      const PreloadedSharedDictionaryInfoHandleImpl&) = delete;
  PreloadedSharedDictionaryInfoHandleImpl& operator=(
      const PreloadedSharedDictionaryInfoHandleImpl&) = delete;
  ~PreloadedSharedDictionaryInfoHandleImpl() override;

  // Keeps `storage` and asks it for the document dictionary of `url`.
  void Preload(const std::shared_ptr<DictionaryStorage>& storage,
               const url::CanonicalURL& url);

  size_t storage_count() const { return storages_.size(); }
  size_t dictionary_count() const { return dictionaries_.size(); }

 private:
  void OnDisconnect();

  std::set<std::shared_ptr<DictionaryStorage>> storages_;
  std::set<std::shared_ptr<net::SharedDictionary>> dictionaries_;
  std::unique_ptr<lumom::PreloadedSharedDictionaryInfoHandleReceiver> receiver_;
  SharedDictionaryManager* manager_;
  base::WeakHandleFactory<PreloadedSharedDictionaryInfoHandleImpl>
      weak_factory_{this};
};

class SharedDictionaryManager {
 public:
  using DictionaryGetter = net::SharedDictionaryGetter;

  SharedDictionaryManager(const SharedDictionaryManager&) = delete;
  SharedDictionaryManager& operator=(const SharedDictionaryManager&) = delete;
  virtual ~SharedDictionaryManager();

  // The storage of `key`, made when neither the recently-used cache nor
  // the live storages hold one. Never null.
  std::shared_ptr<DictionaryStorage> GetStorage(
      const DictionaryIsolationKey& key);

  // Preloads the document dictionaries of `urls`; the handle lives until
  // its client closes the pipe. Ignored while the state word is non-zero.
  void PreloadSharedDictionaryInfoForDocument(
      const std::vector<url::CanonicalURL>& urls,
      lumo::PendingReceiverHandle receiver);

  // Empty unless `load_flags` allow shared dictionaries; the getter answers
  // null once the manager is gone or without a key.
  DictionaryGetter MakeDictionaryGetter(int32_t load_flags,
                                        int32_t destination);

  size_t preloaded_handle_count() const { return handles_.size(); }
  size_t cached_storage_count() const { return cache_.size(); }

 protected:
  // At most `cache_size` storages are kept alive by the manager itself.
  explicit SharedDictionaryManager(size_t cache_size);

  virtual std::shared_ptr<DictionaryStorage> MakeStorage(
      const DictionaryIsolationKey& key) = 0;

  std::map<DictionaryIsolationKey, uint64_t>& extra_values() {
    return extra_values_;
  }
  void set_state(uint32_t state) { state_ = state; }

 private:
  friend class PreloadedSharedDictionaryInfoHandleImpl;

  using CacheList =
      std::list<std::pair<DictionaryIsolationKey,
                          std::shared_ptr<DictionaryStorage>>>;

  void EraseHandle(PreloadedSharedDictionaryInfoHandleImpl* handle);
  std::shared_ptr<net::SharedDictionary> FindDictionary(
      const std::optional<net::SharedDictionaryIsolationKey>& key,
      const url::CanonicalURL& url, int32_t destination);

  const size_t cache_size_;
  CacheList cache_;
  std::map<DictionaryIsolationKey, CacheList::iterator> cache_index_;
  // Observes every live storage without keeping it alive.
  std::map<DictionaryIsolationKey, std::weak_ptr<DictionaryStorage>> live_;
  std::map<DictionaryIsolationKey, uint64_t> extra_values_;
  uint32_t state_ = 0;
  std::map<PreloadedSharedDictionaryInfoHandleImpl*,
           std::unique_ptr<PreloadedSharedDictionaryInfoHandleImpl>>
      handles_;
  base::WeakHandleFactory<SharedDictionaryManager> weak_factory_{this};
};

// The manager of this network service: storages in memory.
class MemorySharedDictionaryManager : public SharedDictionaryManager {
 public:
  static constexpr size_t kCacheSize = 10;

  // `clock` (the system's when null) must outlive the storages.
  explicit MemorySharedDictionaryManager(base::WallClockSource* clock = nullptr);
  ~MemorySharedDictionaryManager() override;

 protected:
  std::shared_ptr<DictionaryStorage> MakeStorage(
      const DictionaryIsolationKey& key) override;

 private:
  base::WallClockSource* const clock_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_MANAGER_H_

// Removal and counting of a network context's HTTP cache data.
//
// HttpCacheDataRemover clears the cache: everything, the entries last used
// in a time range, or (with a filter of origins and domains) the entries
// whose URLs the filter selects, which ConditionalCacheDeletionHelper finds
// by walking every entry. HttpCacheDataCounter sizes the entries of a time
// range. Both are made started and report once, from a posted task; their
// owner destroys them after the report, and anything that arrives later
// for a destroyed one is dropped.

#ifndef SERVICES_NETWORK_HTTP_CACHE_DATA_HTTP_CACHE_DATA_REMOVER_H_
#define SERVICES_NETWORK_HTTP_CACHE_DATA_HTTP_CACHE_DATA_REMOVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/time/time.h"
#include "net/disk_cache/disk_cache.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {
class HttpCache;
class QuicSessionPool;
class URLRequestContext;
}  // namespace net

namespace network {

using CacheUrlFilter = base::ReusableCallback<bool(const url::CanonicalURL&)>;

// The URL filter of a clear-data filter: type 0 accepts the URLs whose
// origin is listed or whose registrable domain (or host, without one) is
// listed; type 1 accepts all the others.
CacheUrlFilter MakeClearDataUrlFilter(int32_t type,
                                      std::vector<url::SecurityOrigin> origins,
                                      std::vector<std::string> domains);

// The HTTP cache of `context` (a request context of the stack), or null.
net::HttpCache* HttpCacheOf(net::URLRequestContext* context);

// The registrable domain of `host`, or the host itself when it has none.
std::string RegistrableDomainOrHost(std::string_view host);

// The URL text inside an HTTP cache key: after the credential and upload
// fields, and after the isolation part (up to its last blank) when the key
// has one.
std::string_view UrlTextOfCacheKey(std::string_view key);

class ConditionalCacheDeletionHelper {
 public:
  // Dooms every entry of `backend` (which outlives the helper) last used
  // in [begin, end) whose URL `url_filter` accepts, then runs `completion`
  // from a posted task. A null `end` means no end.
  static std::unique_ptr<ConditionalCacheDeletionHelper> CreateAndStart(
      disk_cache::DiskCacheBackend* backend, CacheUrlFilter url_filter,
      base::WallTime begin, base::WallTime end,
      base::SingleUseClosure completion);

  ConditionalCacheDeletionHelper(const ConditionalCacheDeletionHelper&) = delete;
  ConditionalCacheDeletionHelper& operator=(
      const ConditionalCacheDeletionHelper&) = delete;
  ~ConditionalCacheDeletionHelper();

 private:
  ConditionalCacheDeletionHelper(
      base::ReusableCallback<bool(const disk_cache::DiskCacheEntry*)> condition,
      base::SingleUseClosure completion,
      std::unique_ptr<disk_cache::EntryIterator> iterator);
  void IterateOverEntries(disk_cache::EntryOpenResult result);

  base::ReusableCallback<bool(const disk_cache::DiskCacheEntry*)> condition_;
  base::SingleUseClosure completion_;
  std::unique_ptr<disk_cache::EntryIterator> iterator_;
  disk_cache::DiskCacheEntry* previous_entry_ = nullptr;
  base::WeakHandleFactory<ConditionalCacheDeletionHelper> weak_factory_{this};
};

class HttpCacheDataRemover {
 public:
  using DoneCallback = base::SingleUseCallback<void(HttpCacheDataRemover*)>;

  // Clears the HTTP cache of `context` (which has none when it is not a
  // full request context, or has its cache switched off). A null `begin`
  // means the beginning of time, the largest time as `end` no end.
  static std::unique_ptr<HttpCacheDataRemover> CreateAndStart(
      net::URLRequestContext* context,
      std::optional<lumom::ClearDataFilter> filter, base::WallTime begin,
      base::WallTime end, DoneCallback done);
  // The same for the given cache (may be null) and QUIC session pool (may
  // be null), both outliving the remover.
  static std::unique_ptr<HttpCacheDataRemover> CreateAndStart(
      net::HttpCache* cache, net::QuicSessionPool* quic_pool,
      std::optional<lumom::ClearDataFilter> filter, base::WallTime begin,
      base::WallTime end, DoneCallback done);

  HttpCacheDataRemover(const HttpCacheDataRemover&) = delete;
  HttpCacheDataRemover& operator=(const HttpCacheDataRemover&) = delete;
  ~HttpCacheDataRemover();

 private:
  HttpCacheDataRemover(CacheUrlFilter url_filter, base::WallTime begin,
                       base::WallTime end, DoneCallback done);
  void CacheRetrieved(int result, disk_cache::DiskCacheBackend* backend);
  // Runs the done callback from a task posted under `location`.
  void PostDone(const base::SourceLocation& location);
  void RunDone();

  CacheUrlFilter url_filter_;
  const base::WallTime delete_begin_;
  const base::WallTime delete_end_;
  DoneCallback done_;
  disk_cache::DiskCacheBackend* backend_ = nullptr;
  std::unique_ptr<ConditionalCacheDeletionHelper> deletion_helper_;
  base::WeakHandleFactory<HttpCacheDataRemover> weak_factory_{this};
};

class HttpCacheDataCounter {
 public:
  // (counter, is upper bound, size in bytes or a negative error).
  using DoneCallback =
      base::SingleUseCallback<void(HttpCacheDataCounter*, bool, int64_t)>;

  static std::unique_ptr<HttpCacheDataCounter> CreateAndStart(
      net::URLRequestContext* context, base::WallTime begin,
      base::WallTime end, DoneCallback done);
  static std::unique_ptr<HttpCacheDataCounter> CreateAndStart(
      net::HttpCache* cache, base::WallTime begin, base::WallTime end,
      DoneCallback done);

  HttpCacheDataCounter(const HttpCacheDataCounter&) = delete;
  HttpCacheDataCounter& operator=(const HttpCacheDataCounter&) = delete;
  ~HttpCacheDataCounter();

 private:
  HttpCacheDataCounter(base::WallTime begin, base::WallTime end,
                       DoneCallback done);
  void GotBackend(int result, disk_cache::DiskCacheBackend* backend);
  void PostResult(bool is_upper_bound, int64_t result);

  const base::WallTime begin_;
  const base::WallTime end_;
  DoneCallback done_;
  base::WeakHandleFactory<HttpCacheDataCounter> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_HTTP_CACHE_DATA_HTTP_CACHE_DATA_REMOVER_H_

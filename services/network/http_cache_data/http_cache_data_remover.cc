/*
 * Clears an HTTP cache and measures how much it holds. A removal first drops the QUIC server state
 * and No-Vary-Search records that its filter selects, then asks the cache for its backend and
 * dooms entries there: in one bulk call without a URL filter, or one entry at a time with one. A
 * count takes the same way to the backend but only asks it for sizes. Callbacks handed to the
 * cache and backend hold weak handles, so destroying a remover, a counter or the entry walk
 * silences whatever is still outstanding for it.
 */
#include "services/network/http_cache_data/http_cache_data_remover.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/http/cache/http_cache.h"
#include "net/http/network/http_network_session.h"
#include "net/http/url_clear_filter.h"
#include "net/quic/quic_session_pool.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cors/request_validity.h"

namespace network {

namespace {

using RDC = net::RegistryControlledDomains;

// Marks a key whose URL is preceded by isolation text; it is looked for right after the key's
// second slash.
constexpr std::string_view kIsolationPrefix = "_dk_";

}  // namespace

std::string RegistrableDomainOrHost(std::string_view host) {
  std::string domain = RDC::GetDomainAndRegistry(host, RDC::IncludePrivate);
  return domain.empty() ? std::string(host) : domain;
}

CacheUrlFilter MakeClearDataUrlFilter(int32_t type,
                                      std::vector<url::SecurityOrigin> origins,
                                      std::vector<std::string> domains) {
  std::set<std::string> domain_set(domains.begin(), domains.end());
  // The callback owns its lists, so it can outlive the caller's vectors, and it is reusable
  // because it runs once for each URL tested.
  return base::BindReusable(
      [](int32_t type, const std::vector<url::SecurityOrigin>& origins,
         const std::set<std::string>& domains, const url::CanonicalURL& url) {
        bool found = std::any_of(
            origins.begin(), origins.end(),
            [&](const url::SecurityOrigin& o) { return o.SameAsURLOrigin(url); });
        // The registry lookup is made only when no origin matched and there are domains to compare
        // with.
        if (!found && !domains.empty()) {
          found = domains.contains(
              RegistrableDomainOrHost(url.HostWithoutBracketsView()));
        }
        // Any type other than 0 inverts the match. With both lists empty, type 0 therefore accepts
        // nothing and type 1 accepts everything.
        return type == 0 ? found : !found;
      },
      type, std::move(origins), std::move(domain_set));
}

std::string_view UrlTextOfCacheKey(std::string_view key) {
  size_t pos = 0;
  const size_t first = key.find('/');
  if (first != std::string_view::npos) {
    const size_t second = key.find('/', first + 1);
    if (second != std::string_view::npos) pos = second + 1;
  }
  std::string_view rest = key.substr(pos);
  if (rest.starts_with(kIsolationPrefix)) {
    // The isolation text itself holds blanks (between its sites); the URL,
    // canonical, holds none: it starts after the last one.
    const size_t blank = rest.rfind(' ');
    // Isolation text without a blank has no URL after it, so the result is empty and the isolation
    // text is not taken for a URL.
    rest = blank == std::string_view::npos ? std::string_view()
                                           : rest.substr(blank + 1);
  }
  return rest;
}

// ConditionalCacheDeletionHelper ---------------------------------------------

// static
std::unique_ptr<ConditionalCacheDeletionHelper>
ConditionalCacheDeletionHelper::CreateAndStart(
    disk_cache::DiskCacheBackend* backend, CacheUrlFilter url_filter,
    base::WallTime begin, base::WallTime end,
    base::SingleUseClosure completion) {
  const base::WallTime end_or_max = end.IsNull() ? base::WallTime::Max() : end;
  auto condition = base::BindReusable(
      [](const CacheUrlFilter& filter, base::WallTime begin, base::WallTime end,
         const disk_cache::DiskCacheEntry* entry) {
        const base::WallTime used = entry->LastUsedTime();
        // The time is tested first, which spares entries outside the range the key copy and URL
        // parsing. The range is half open: for 200 to 400, an entry used at 200 passes and one
        // used at 400 does not.
        if (used < begin || used >= end) return false;
        // The key needs a named string because the URL text is a view into it.
        const std::string key = entry->EntryKey();
        return filter.Run(url::CanonicalURL(UrlTextOfCacheKey(key)));
      },
      std::move(url_filter), begin, end_or_max);
  std::unique_ptr<ConditionalCacheDeletionHelper> helper(
      new ConditionalCacheDeletionHelper(std::move(condition),
                                         std::move(completion),
                                         backend->NewEntryIterator()));
  // Starts the loop with a made-up error that is neither "pending" nor "walk over", so the first
  // pass goes straight to opening an entry. If the backend answers at once, the whole walk happens
  // inside this call.
  helper->IterateOverEntries(
      disk_cache::EntryOpenResult::MakeError(net::ERR_CACHE_OPEN_FAILURE));
  return helper;
}

ConditionalCacheDeletionHelper::ConditionalCacheDeletionHelper(
    base::ReusableCallback<bool(const disk_cache::DiskCacheEntry*)> condition,
    base::SingleUseClosure completion,
    std::unique_ptr<disk_cache::EntryIterator> iterator)
    : condition_(std::move(condition)),
      completion_(std::move(completion)),
      iterator_(std::move(iterator)) {}

ConditionalCacheDeletionHelper::~ConditionalCacheDeletionHelper() {
  // A walk destroyed while waiting for the next entry still holds the previous one open.
  if (previous_entry_) previous_entry_->CloseEntry();
}

// Judges each entry one step late, once the iterator has moved on, so dooming never hits the entry
// just opened. With entries A and B, A is judged after B is opened, and B after the open that
// reports the end. Immediate results stay in the loop and do not deepen the stack; a pending one
// leaves it, and the callback enters again with the result.
void ConditionalCacheDeletionHelper::IterateOverEntries(
    disk_cache::EntryOpenResult result) {
  while (result.net_error() != net::ERR_IO_PENDING) {
    if (previous_entry_) {
      if (condition_.Run(previous_entry_)) previous_entry_->DoomThisEntry();
      previous_entry_->CloseEntry();
      previous_entry_ = nullptr;
    }
    // This test comes after the block above so that the last entry is still judged. The completion
    // is posted, so it cannot run before CreateAndStart has returned the helper.
    if (result.net_error() == net::ERR_FAILED) {
      // The walk is over.
      base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE,
                                                      std::move(completion_));
      return;
    }
    // Null after a failed open: that entry is skipped.
    previous_entry_ = result.ReleaseEntry();
    result = iterator_->OpenNextEntry(base::BindSingleUse(
        [](const base::WeakHandle<ConditionalCacheDeletionHelper>& helper,
           disk_cache::EntryOpenResult next) {
          if (helper) helper->IterateOverEntries(std::move(next));
        },
        weak_factory_.GetWeakHandle()));
  }
}

// HttpCacheDataRemover --------------------------------------------------------

net::HttpCache* HttpCacheOf(net::URLRequestContext* context) {
  // The cast gives null for a null context as well as for one of another type, so both end as "no
  // cache".
  auto* impl = dynamic_cast<net::URLRequestContextImpl*>(context);
  if (!impl || !impl->http_transaction_factory()) return nullptr;
  return impl->http_transaction_factory()->Cache();
}

namespace {

// A null pool only skips the QUIC step of a removal, while a null cache ends the removal early.
net::QuicSessionPool* QuicPoolOf(net::URLRequestContext* context) {
  auto* impl = dynamic_cast<net::URLRequestContextImpl*>(context);
  if (!impl || !impl->http_network_session()) return nullptr;
  return impl->http_network_session()->quic_session_pool();
}

}  // namespace

HttpCacheDataRemover::HttpCacheDataRemover(CacheUrlFilter url_filter,
                                           base::WallTime begin,
                                           base::WallTime end, DoneCallback done)
    : url_filter_(std::move(url_filter)),
      delete_begin_(begin),
      delete_end_(end),
      done_(std::move(done)) {}

// The weak factory is declared last and so destroyed first: callbacks are cut off before the
// deletion helper goes and closes any entry it holds.
HttpCacheDataRemover::~HttpCacheDataRemover() = default;

// static
std::unique_ptr<HttpCacheDataRemover> HttpCacheDataRemover::CreateAndStart(
    net::URLRequestContext* context, std::optional<lumom::ClearDataFilter> filter,
    base::WallTime begin, base::WallTime end, DoneCallback done) {
  return CreateAndStart(HttpCacheOf(context), QuicPoolOf(context), std::move(filter),
                        begin, end, std::move(done));
}

// static
std::unique_ptr<HttpCacheDataRemover> HttpCacheDataRemover::CreateAndStart(
    net::HttpCache* cache, net::QuicSessionPool* quic_pool,
    std::optional<lumom::ClearDataFilter> filter, base::WallTime begin,
    base::WallTime end, DoneCallback done) {
  // Stays null without a filter, and CacheRetrieved reads that as leave to use the bulk calls. A
  // type 1 filter with empty lists also selects everything, but is not null and walks the entries.
  CacheUrlFilter url_filter;
  std::vector<url::SecurityOrigin> origins;
  std::vector<std::string> domains;
  if (filter) {
    for (const lumom::OriginRecord& record : filter->origins) {
      // A record that gives no origin is skipped, so it neither selects nor spares any URL.
      if (std::optional<url::SecurityOrigin> origin =
              cors::ToSecurityOrigin(record)) {
        origins.push_back(*origin);
      }
    }
    domains = filter->domains;
    // The lists are copied into the filter, since they are still needed below in sorted order.
    url_filter = MakeClearDataUrlFilter(filter->type, origins, domains);
    // The No-Vary-Search index binary-searches these lists.
    net::SortClearFilterLists(origins, domains);
  }
  std::unique_ptr<HttpCacheDataRemover> remover(new HttpCacheDataRemover(
      url_filter, begin, end, std::move(done)));
  // Returns before the QUIC step, so without a cache nothing at all is cleared and only the report
  // is posted.
  if (!cache) {
    remover->PostDone(
        base::SourceLocation("CreateAndStart", __FILE__, __LINE__));
    return remover;
  }
  if (quic_pool) {
    // The time range plays no part here: matching server state goes whatever its age.
    quic_pool->ClearCachedStatesInCryptoConfig(
        [url_filter](const std::string& origin) {
          return url_filter.is_null() ||
                 url_filter.Run(url::CanonicalURL(origin));
        });
  }
  // Having no filter is expressed as type 1 with empty lists, which means "all but nothing".
  cache->ClearNoVarySearchEntries(filter ? static_cast<uint32_t>(filter->type) : 1,
                                  origins, domains, begin, end);
  cache->GetBackend(base::BindSingleUse(
      [](const base::WeakHandle<HttpCacheDataRemover>& remover, int result,
         disk_cache::DiskCacheBackend* backend) {
        // A pending result is no outcome, so it neither starts the removal nor reports.
        if (remover && result != net::ERR_IO_PENDING) {
          remover->CacheRetrieved(result, backend);
        }
      },
      remover->weak_factory_.GetWeakHandle()));
  return remover;
}

void HttpCacheDataRemover::CacheRetrieved(int result,
                                          disk_cache::DiskCacheBackend* backend) {
  backend_ = backend;
  // A backend that cannot be had still ends in a normal report, as the done callback has no place
  // for an error.
  if (result != net::OK || !backend_) {
    backend_ = nullptr;
    PostDone(base::SourceLocation("CacheRetrieved", __FILE__, __LINE__));
    return;
  }
  if (url_filter_.is_null()) {
    auto on_done = base::BindSingleUse(
        [](const base::WeakHandle<HttpCacheDataRemover>& remover, int) {
          if (remover) remover->RunDone();
        },
        weak_factory_.GetWeakHandle());
    const int rv = delete_begin_.IsNull() && delete_end_.IsMax()
                       ? backend_->DoomAllEntries(std::move(on_done))
                       : backend_->DoomEntriesBetween(
                             delete_begin_, delete_end_, std::move(on_done));
    // The backend's errors are not reported: removal is done either way.
    if (rv != net::ERR_IO_PENDING) {
      PostDone(base::SourceLocation("CacheRetrieved", __FILE__, __LINE__));
    }
    return;
  }
  deletion_helper_ = ConditionalCacheDeletionHelper::CreateAndStart(
      backend_, url_filter_, delete_begin_, delete_end_,
      base::BindSingleUse(
          [](const base::WeakHandle<HttpCacheDataRemover>& remover) {
            if (remover) remover->RunDone();
          },
          weak_factory_.GetWeakHandle()));
}

void HttpCacheDataRemover::PostDone(const base::SourceLocation& location) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      location, base::BindSingleUse(&HttpCacheDataRemover::RunDone,
                                     weak_factory_.GetWeakHandle()));
}

void HttpCacheDataRemover::RunDone() {
  // Running the callback uses it up, so a second call does nothing. No member is touched
  // afterwards, which lets the owner destroy the remover inside the callback.
  if (done_) std::move(done_).Run(this);
}

// HttpCacheDataCounter --------------------------------------------------------

HttpCacheDataCounter::HttpCacheDataCounter(base::WallTime begin,
                                           base::WallTime end, DoneCallback done)
    : begin_(begin), end_(end), done_(std::move(done)) {}

HttpCacheDataCounter::~HttpCacheDataCounter() = default;

// static
std::unique_ptr<HttpCacheDataCounter> HttpCacheDataCounter::CreateAndStart(
    net::URLRequestContext* context, base::WallTime begin, base::WallTime end,
    DoneCallback done) {
  return CreateAndStart(HttpCacheOf(context), begin, end, std::move(done));
}

// static
std::unique_ptr<HttpCacheDataCounter> HttpCacheDataCounter::CreateAndStart(
    net::HttpCache* cache, base::WallTime begin, base::WallTime end,
    DoneCallback done) {
  std::unique_ptr<HttpCacheDataCounter> counter(
      new HttpCacheDataCounter(begin, end, std::move(done)));
  if (!cache) {
    // A missing cache counts as an exact size of 0, not as an error.
    counter->PostResult(false, 0);
    return counter;
  }
  cache->GetBackend(base::BindSingleUse(
      [](const base::WeakHandle<HttpCacheDataCounter>& counter, int result,
         disk_cache::DiskCacheBackend* backend) {
        if (counter && result != net::ERR_IO_PENDING) {
          counter->GotBackend(result, backend);
        }
      },
      counter->weak_factory_.GetWeakHandle()));
  return counter;
}

void HttpCacheDataCounter::GotBackend(int result,
                                      disk_cache::DiskCacheBackend* backend) {
  if (result != net::OK) {
    // Errors travel in the size argument as negative numbers.
    PostResult(false, result);
    return;
  }
  // A reversed range such as 300 to 200 is answered here with 0; equal bounds still go to the
  // backend.
  if (!backend || begin_ > end_) {
    PostResult(false, 0);
    return;
  }
  // Builds a new callback for each request, because the first request consumes its own even when
  // it turns out not to be implemented. The raw `this` is used only while this method runs; the
  // callback itself holds a weak handle.
  auto on_size = [this](bool upper_bound) {
    return base::BindSingleUse(
        [](const base::WeakHandle<HttpCacheDataCounter>& counter,
           bool upper_bound, int64_t size) {
          if (counter) counter->PostResult(upper_bound, size);
        },
        weak_factory_.GetWeakHandle(), upper_bound);
  };
  bool upper_bound = false;
  int64_t rv;
  if (begin_.IsNull() && end_.IsMax()) {
    rv = backend->CalculateSizeOfAllEntries(on_size(false));
  } else {
    rv = backend->SizeOfEntriesBetween(begin_, end_, on_size(false));
    if (rv == net::ERR_NOT_IMPLEMENTED) {
      // Without sizes per time range the whole size is an upper bound.
      upper_bound = true;
      // The flag is needed twice: bound into the callback for a late answer, and in the local
      // variable for an immediate one.
      rv = backend->CalculateSizeOfAllEntries(on_size(true));
    }
  }
  if (rv != net::ERR_IO_PENDING) PostResult(upper_bound, rv);
}

// Both immediate and late answers leave through here. The task checks `done_` so that only the
// first result is delivered.
void HttpCacheDataCounter::PostResult(bool is_upper_bound, int64_t result) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](const base::WeakHandle<HttpCacheDataCounter>& counter,
             bool is_upper_bound, int64_t result) {
            if (counter && counter->done_) {
              std::move(counter->done_).Run(counter.get(), is_upper_bound,
                                            result);
            }
          },
          weak_factory_.GetWeakHandle(), is_upper_bound, result));
}

}  // namespace network

// NoVarySearchCache: an in-memory index from request URLs to the URLs whose
// stored responses may answer them, because they differ only in query
// parameters the stored response's "No-Vary-Search" rule ignores. Bounded,
// with the least recently used entry evicted first.

#ifndef NET_HTTP_NO_VARY_SEARCH_CACHE_H_
#define NET_HTTP_NO_VARY_SEARCH_CACHE_H_

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/http/no_vary_search_rule.h"
#include "url/canonical_url.h"

namespace net {

class HttpResponseHeaders;
struct HttpRequestInfo;

class NoVarySearchCache {
 public:
  struct QueryStringEntry;
  using NoVarySearchEraseHandle = base::WeakHandle<QueryStringEntry>;

  struct NoVarySearchLookupResult {
    url::CanonicalURL original_url;
    NoVarySearchEraseHandle erase_handle;
  };

  // `max_entries` is at least 1.
  explicit NoVarySearchCache(size_t max_entries);
  NoVarySearchCache(const NoVarySearchCache&) = delete;
  NoVarySearchCache& operator=(const NoVarySearchCache&) = delete;
  ~NoVarySearchCache();

  // The recorded URL that may answer `request`; `base_url_matched` tells
  // whether anything was recorded for its URL without the query.
  std::optional<NoVarySearchLookupResult> Lookup(const HttpRequestInfo& request,
                                                 bool* base_url_matched);
  // Records the request's URL under the response's rule, if it has one.
  void InsertFromResponse(const HttpRequestInfo& request,
                          const HttpResponseHeaders& headers);
  // Nothing when the entry is already gone.
  void EraseByHandle(const NoVarySearchEraseHandle& handle);
  size_t size() const { return recency_.size(); }

 private:
  struct RuleNode;
  using QueryMap = std::map<std::string, std::unique_ptr<QueryStringEntry>>;

  void Remove(QueryStringEntry* entry);

  size_t max_entries_;
  // Partition key, then base URL, then rules.
  std::map<std::string, std::map<std::string, std::list<RuleNode>>> index_;
  std::list<QueryStringEntry*> recency_;  // Most recent first.
};

}  // namespace net

#endif  // NET_HTTP_NO_VARY_SEARCH_CACHE_H_

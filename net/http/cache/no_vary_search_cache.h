// NoVarySearchCache: an in-memory index from request URLs to the URLs whose
// stored responses may answer them, because they differ only in query
// parameters the stored response's "No-Vary-Search" rule ignores. Bounded,
// with the least recently used entry evicted first.
//
// Four levels: partition key (the cache key without the URL), base URL (the
// URL before its query), rule, canonical query under that rule. No level is
// left empty. Every map keeps its elements in heap nodes of their own, so
// the back-pointers below stay valid while other elements come and go.

#ifndef NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_H_
#define NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/allocator/heap/guarded_ptr.h"
#include "base/memory/weak_handle.h"
#include "base/serial_buffer.h"
#include "base/time/time.h"
#include "net/http/no_vary_search_rule.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class HttpResponseHeaders;
class NoVarySearchJournal;
class NoVarySearchQuerySet;
struct HttpRequestInfo;
struct NoVarySearchPartitionElement;
struct NoVarySearchUrlElement;

// A link of the cache's recency list. A lone link points to itself, which
// is also what the list's head looks like when the list is empty.
struct NoVarySearchRecencyLink {
  NoVarySearchRecencyLink() = default;
  NoVarySearchRecencyLink(const NoVarySearchRecencyLink&) = delete;
  NoVarySearchRecencyLink& operator=(const NoVarySearchRecencyLink&) = delete;
  ~NoVarySearchRecencyLink() { Unlink(); }

  bool linked() const { return next != this; }
  // Links this (lone) link right after `position`.
  void InsertAfter(NoVarySearchRecencyLink* position);
  void Unlink();

  NoVarySearchRecencyLink* previous = this;
  NoVarySearchRecencyLink* next = this;
};

// One stored URL. Leaves the recency list when destroyed, and kills the
// erase handles it gave out.
class QueryStringEntry : public NoVarySearchRecencyLink {
 public:
  QueryStringEntry(std::optional<std::string> stored_query,
                         base::WallTime update_time, const std::string* key,
                         NoVarySearchQuerySet* set);
  ~QueryStringEntry();

  // The URL's query without the "?"; none when it had no "?".
  std::optional<std::string> stored_query;
  base::WallTime update_time;
  // The canonical query it is stored under, and the set that holds it.
  const std::string* const key;
  NoVarySearchQuerySet* const set;
  base::WeakHandleFactory<QueryStringEntry> weak_factory{this};
};

// The stored queries of one partition, base URL and rule, with the elements
// above it so that a removal can prune the levels it leaves empty.
class NoVarySearchQuerySet {
 public:
  NoVarySearchQuerySet();
  NoVarySearchQuerySet(const NoVarySearchQuerySet&) = delete;
  NoVarySearchQuerySet& operator=(const NoVarySearchQuerySet&) = delete;
  ~NoVarySearchQuerySet();

  std::unordered_map<std::string, std::unique_ptr<QueryStringEntry>>
      queries;
  base::allocator::GuardedPtr<const NoVarySearchRule> rule;
  base::allocator::GuardedPtr<NoVarySearchUrlElement> url_element;
  base::allocator::GuardedPtr<NoVarySearchPartitionElement> partition_element;
};

struct NoVarySearchRuleHasher {
  size_t operator()(const NoVarySearchRule& rule) const {
    return RuleHash(rule);
  }
};
struct NoVarySearchRuleEqual {
  bool operator()(const NoVarySearchRule& a, const NoVarySearchRule& b) const {
    return RuleEquals(a, b);
  }
};

struct NoVarySearchUrlElement {
  std::string key;
  std::unordered_map<NoVarySearchRule, NoVarySearchQuerySet,
                     NoVarySearchRuleHasher, NoVarySearchRuleEqual>
      sets;
};

struct NoVarySearchPartitionElement {
  std::string key;
  std::unordered_map<std::string, NoVarySearchUrlElement> urls;
};

class NoVarySearchCache {
 public:
  using NoVarySearchEraseHandle = base::WeakHandle<QueryStringEntry>;

  struct NoVarySearchLookupResult {
    url::CanonicalURL original_url;
    NoVarySearchEraseHandle erase_handle;
  };

  // `max_entries` is 1 to 2147483647; anything else stops the process.
  explicit NoVarySearchCache(uint64_t max_entries);
  // Takes every entry; `other` is left empty. The journal stays behind:
  // whoever attached it to `other` attaches it here if it wants to.
  NoVarySearchCache(NoVarySearchCache&& other);
  NoVarySearchCache(const NoVarySearchCache&) = delete;
  NoVarySearchCache& operator=(const NoVarySearchCache&) = delete;
  ~NoVarySearchCache();

  // The recorded URL that may answer `request`; `base_url_matched` tells
  // whether anything was recorded for its URL without the query.
  std::optional<NoVarySearchLookupResult> Lookup(const HttpRequestInfo& request,
                                                 bool* base_url_matched);
  std::optional<NoVarySearchLookupResult> Lookup(const HttpRequestInfo& request);
  // Records the request's URL under the response's rule, if it has one.
  void InsertFromResponse(const HttpRequestInfo& request,
                          const HttpResponseHeaders& headers);
  // Nothing when the entry is already gone.
  void EraseByHandle(const NoVarySearchEraseHandle& handle);
  // Removes, without reporting, the entries under base URLs that the clear
  // filter selects whose update time lies in [begin, end): a null `begin`
  // has no lower bound, the largest time as `end` no upper one. True when
  // anything was removed.
  bool ClearMatching(int32_t filter_type,
                     const std::vector<url::SecurityOrigin>& origins,
                     const std::vector<std::string>& domains,
                     base::WallTime begin, base::WallTime end);

  // Told of insertions and erasures from now on; null stops that. Not owned.
  void AttachJournal(NoVarySearchJournal* journal) { journal_ = journal; }
  NoVarySearchJournal* journal() const { return journal_.get(); }

  // Journal records applied again, without reporting them. An insertion
  // that no request could have made is ignored.
  void ReplayInsertion(const std::string& partition_key,
                       const std::string& base_url, const NoVarySearchRule& rule,
                       const std::optional<std::string>& stored_query,
                       base::WallTime update_time);
  void ReplayErasure(const std::string& partition_key, const std::string& base_url,
                     const NoVarySearchRule& rule,
                     const std::optional<std::string>& stored_query);
  // A new bound (1 to 2147483647); the least recent entries beyond it go.
  void SetEntryLimit(uint64_t max_entries);
  // Inserts every entry of `other`, oldest first, reporting each.
  void MergeEntriesFrom(const NoVarySearchCache& other);

  // The stored form of the whole index.
  size_t EstimateSerializedSize() const;
  void SerializeIndex(base::SerialBuffer* buffer) const;
  // Null when the bytes do not hold an index.
  static std::unique_ptr<NoVarySearchCache> DeserializeIndex(
      base::SerialBufferReader* reader);

  uint64_t size() const { return entry_count_; }
  uint64_t max_entries() const { return max_entries_; }
  size_t partition_count() const { return index_.size(); }
  // For a journal that may outlive the cache (its storage).
  base::WeakHandle<NoVarySearchCache> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  bool recency_list_empty() const { return !recency_.linked(); }

 private:
  void InsertUnderRule(const url::CanonicalURL& url, const std::string& partition,
                       const std::string& base_url, const NoVarySearchRule& rule,
                       const std::optional<std::string>& stored_query,
                       base::WallTime now, NoVarySearchJournal* journal);
  void MoveToFront(QueryStringEntry* entry);
  // Removes the entry and every level it leaves empty.
  void Remove(QueryStringEntry* entry);

  std::unordered_map<std::string, NoVarySearchPartitionElement> index_;
  // next: the most recently used entry; previous: the least.
  NoVarySearchRecencyLink recency_;
  uint64_t entry_count_ = 0;
  uint64_t max_entries_;
  base::allocator::GuardedPtr<NoVarySearchJournal> journal_;
  base::WeakHandleFactory<NoVarySearchCache> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_CACHE_NO_VARY_SEARCH_CACHE_H_

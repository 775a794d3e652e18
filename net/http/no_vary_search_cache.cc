/*
 * Finds, for a request, an earlier URL that the stored rules treat as equal to it. Entries hang in
 * a tree of four levels (partition key, base URL, rule, canonical query) and are also threaded on
 * a ring in order of last use, whose head sits in the cache object. InsertFromResponse grows the
 * tree and evicts from the ring's tail, Lookup walks down, and Remove prunes upwards from one
 * entry. Levels point at one another and at map keys, so a node must keep its address while
 * anything below it lives.
 */
#include "net/http/no_vary_search_cache.h"

#include <utility>
#include <variant>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/no_vary_search_journal.h"

namespace net {

namespace {

// Applied to lookups and insertions alike, so a URL with a user name or password is neither
// recorded nor answered.
bool IsAcceptable(const url::CanonicalURL& url) {
  return url.is_valid() && url.parsed().path.is_valid() &&
         !url.parsed().username.is_valid() && !url.parsed().password.is_valid();
}

// The URL's text up to the "?" (or else the "#").
std::string BaseUrl(const url::CanonicalURL& url) {
  const std::string& text = url.spec();
  size_t end = text.find('?');
  if (end == std::string::npos) end = text.find('#');
  return text.substr(0, end);
}

// No query and an empty one are kept apart, so that Lookup puts back a "?" just where the recorded
// URL had one.
std::optional<std::string> StoredQuery(const url::CanonicalURL& url) {
  if (!url.parsed().query.is_valid()) return std::nullopt;
  return std::string(url.ComponentView(url::QUERY));
}

// The histogram's numbers for parse results: success is 0.
int ParseResultSample(const NoVarySearchParseResult& result) {
  const auto* error = std::get_if<NoVarySearchParseError>(&result);
  if (!error) return 0;
  // These differ from the enum's own values: kHeaderAbsent is 0 there but 1 here, where 0 means
  // success. The -1 makes InsertFromResponse record no sample.
  switch (*error) {
    case NoVarySearchParseError::kHeaderAbsent: return 1;
    case NoVarySearchParseError::kEquivalentToDefault: return 2;
    case NoVarySearchParseError::kNotADictionary: return 3;
    case NoVarySearchParseError::kKeyOrderNotBoolean: return 4;
    case NoVarySearchParseError::kParamsNotBooleanOrStringList: return 5;
    case NoVarySearchParseError::kExceptNotStringList: return 6;
    case NoVarySearchParseError::kExceptWithoutParamsTrue: return 7;
    case NoVarySearchParseError::kUnrecognizedKey: return -1;
  }
  return -1;
}

}  // namespace

void NoVarySearchRecencyLink::InsertAfter(NoVarySearchRecencyLink* position) {
  previous = position;
  // Read before position->next is overwritten below, or the rest of the ring would be lost.
  next = position->next;
  next->previous = this;
  position->next = this;
}

void NoVarySearchRecencyLink::Unlink() {
  previous->next = next;
  next->previous = previous;
  // Linked to itself, so that a second call, such as the destructor's after an explicit one,
  // changes nothing.
  previous = next = this;
}

// `query_key` is the map key the entry is filed under and `owner` the set holding it. Both are
// borrowed and must outlive the entry; Remove uses them to find its way back.
NoVarySearchQueryEntry::NoVarySearchQueryEntry(
    std::optional<std::string> query, base::WallTime time,
    const std::string* query_key, NoVarySearchQuerySet* owner)
    : stored_query(std::move(query)),
      update_time(time),
      key(query_key),
      set(owner) {}

NoVarySearchQueryEntry::~NoVarySearchQueryEntry() { Unlink(); }

NoVarySearchQuerySet::NoVarySearchQuerySet() = default;

NoVarySearchQuerySet::~NoVarySearchQuerySet() {
  // The elements above go after this set; drop the references to them
  // before the entries.
  partition_element = nullptr;
  url_element = nullptr;
  rule = nullptr;
  queries.clear();
}

NoVarySearchCache::NoVarySearchCache(uint64_t max_entries)
    : max_entries_(max_entries) {
  // With a limit of at least 1, an eviction cannot hit the entry just inserted.
  CHECK(max_entries_ != 0);
  CHECK(max_entries_ <= 2147483647u);
}

// Leaves `other` empty with its limit unchanged. The journal is not taken over.
NoVarySearchCache::NoVarySearchCache(NoVarySearchCache&& other)
    : index_(std::move(other.index_)),
      entry_count_(std::exchange(other.entry_count_, 0)),
      max_entries_(other.max_entries_) {
  other.index_.clear();
  // The head lives in the cache object, so the neighbours are pointed at
  // the new one.
  if (other.recency_.linked()) {
    recency_.next = other.recency_.next;
    recency_.previous = other.recency_.previous;
    recency_.next->previous = &recency_;
    recency_.previous->next = &recency_;
    other.recency_.next = other.recency_.previous = &other.recency_;
  }
}

NoVarySearchCache::~NoVarySearchCache() {
  // Every entry leaves the recency list as it is destroyed.
  index_.clear();
  CHECK(!recency_.linked());
  journal_ = nullptr;
}

std::optional<NoVarySearchCache::NoVarySearchLookupResult>
NoVarySearchCache::Lookup(const HttpRequestInfo& request, bool* base_url_matched) {
  *base_url_matched = false;
  if (!IsAcceptable(request.url)) return std::nullopt;
  std::optional<std::string> partition =
      GenerateCacheKeyForRequest(request, /*with_url=*/false);
  if (!partition) return std::nullopt;
  auto level1 = index_.find(*partition);
  if (level1 == index_.end()) return std::nullopt;
  auto level2 = level1->second.urls.find(BaseUrl(request.url));
  if (level2 == level1->second.urls.end()) return std::nullopt;
  *base_url_matched = true;
  NoVarySearchQueryEntry* found = nullptr;
  // Each rule gives the request its own canonical query, so the work grows with the number of
  // rules. After p?utm=1&id=5 was stored with utm ignored, a request for p?id=5&utm=9 reduces to
  // "id=5" and hits.
  for (auto& [rule, set] : level2->second.sets) {
    auto entry = set.queries.find(CanonicalQueryUnderRule(request.url, rule));
    if (entry == set.queries.end()) continue;
    // On equal times the first found stays.
    if (!found || entry->second->update_time > found->update_time)
      found = entry->second.get();
  }
  if (!found) return std::nullopt;
  // Use changes the eviction order but leaves update_time alone, so a lookup does not make an
  // entry win over a newer response.
  MoveToFront(found);
  std::string url = level2->second.key;
  if (found->stored_query) url += "?" + *found->stored_query;
  return NoVarySearchLookupResult{url::CanonicalURL(url),
                                  found->weak_factory.GetWeakHandle()};
}

std::optional<NoVarySearchCache::NoVarySearchLookupResult>
NoVarySearchCache::Lookup(const HttpRequestInfo& request) {
  bool base_url_matched = false;
  return Lookup(request, &base_url_matched);
}

void NoVarySearchCache::InsertFromResponse(const HttpRequestInfo& request,
                                           const HttpResponseHeaders& headers) {
  if (!IsAcceptable(request.url)) return;
  NoVarySearchParseResult parsed = ParseNoVarySearchHeader(headers);
  if (const int sample = ParseResultSample(parsed); sample >= 0) {
    base::RecordHistogramExactLinear("HttpCache.NoVarySearch.HeaderParseResult",
                                     sample, 8);
  }
  const auto* rule = std::get_if<NoVarySearchRule>(&parsed);
  if (!rule) return;
  std::optional<std::string> partition =
      GenerateCacheKeyForRequest(request, /*with_url=*/false);
  if (!partition) return;

  // Nothing returns early from here on, so a level created below ends up with an entry in it; the
  // check on sets found again counts on that.
  auto [level1, new_partition] = index_.try_emplace(*partition);
  NoVarySearchPartitionElement& partition_element = level1->second;
  // The elements keep copies of their keys, since Remove climbs up from an entry and needs them to
  // find the nodes to erase.
  if (new_partition) partition_element.key = *partition;
  auto [level2, new_url] =
      partition_element.urls.try_emplace(BaseUrl(request.url));
  NoVarySearchUrlElement& url_element = level2->second;
  if (new_url) url_element.key = level2->first;
  auto [level3, new_set] = url_element.sets.try_emplace(*rule);
  NoVarySearchQuerySet& set = level3->second;
  if (new_set) {
    set.rule = &level3->first;
    set.url_element = &url_element;
    set.partition_element = &partition_element;
  } else {
    // A set found again must sit where it was put, and never empty.
    CHECK(set.rule.get() == &level3->first &&
          set.url_element.get() == &url_element &&
          set.partition_element.get() == &partition_element &&
          !set.queries.empty());
  }

  auto [level4, new_query] =
      set.queries.try_emplace(CanonicalQueryUnderRule(request.url, *rule));
  std::unique_ptr<NoVarySearchQueryEntry>& slot = level4->second;
  std::optional<std::string> stored_query = StoredQuery(request.url);
  const base::WallTime now = base::WallClockNow();
  // With the same spelling the entry object survives, so handles given out earlier stay valid.
  if (slot && slot->stored_query == stored_query) {
    slot->update_time = now;
    MoveToFront(slot.get());
  } else {
    if (slot) {
      // Same canonical query, other spelling: the newer one replaces it.
      slot.reset();
      --entry_count_;
    }
    slot = std::make_unique<NoVarySearchQueryEntry>(stored_query, now,
                                                    &level4->first, &set);
    slot->InsertAfter(&recency_);
    ++entry_count_;
  }
  if (journal_) {
    journal_->OnEntryInserted(partition_element.key, url_element.key,
                              level3->first, stored_query, now);
  }
  // One insertion adds at most one entry, so one removal restores the limit. With a limit of 1,
  // storing /q after /p makes the count 2, and /p at the tail goes. The cast holds because the
  // ring is not empty here, so its tail is an entry and not the bare head. The journal is not told
  // of evictions.
  if (entry_count_ > max_entries_)
    Remove(static_cast<NoVarySearchQueryEntry*>(recency_.previous));
}

void NoVarySearchCache::EraseByHandle(const NoVarySearchEraseHandle& handle) {
  NoVarySearchQueryEntry* entry = handle.get();
  if (!entry) return;
  if (journal_) {
    // Reported first, because Remove may destroy the strings passed here.
    const NoVarySearchQuerySet& set = *entry->set;
    journal_->OnEntryErased(set.partition_element->key, set.url_element->key,
                            *set.rule, entry->stored_query);
  }
  Remove(entry);
}

void NoVarySearchCache::MoveToFront(NoVarySearchQueryEntry* entry) {
  entry->Unlink();
  entry->InsertAfter(&recency_);
}

// Erases the entry and then the levels above that this left empty, stopping at the first one still
// in use.
void NoVarySearchCache::Remove(NoVarySearchQueryEntry* entry) {
  // Erased by position: the keys live in the nodes being erased.
  NoVarySearchQuerySet* set = entry->set;
  NoVarySearchUrlElement* url_element = set->url_element.get();
  NoVarySearchPartitionElement* partition_element =
      set->partition_element.get();
  // `entry` and the key it points at are gone after this line, which is why the pointers upwards
  // were read first.
  set->queries.erase(set->queries.find(*entry->key));
  --entry_count_;
  if (!set->queries.empty()) return;
  url_element->sets.erase(url_element->sets.find(*set->rule));
  if (!url_element->sets.empty()) return;
  partition_element->urls.erase(partition_element->urls.find(url_element->key));
  if (!partition_element->urls.empty()) return;
  index_.erase(index_.find(partition_element->key));
}

}  // namespace net

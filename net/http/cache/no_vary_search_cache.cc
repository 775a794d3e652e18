/*
 * Records request URLs under the rule their response carried, and finds a recorded URL whose
 * canonical query under that rule equals that of a new request. InsertFromResponse,
 * ReplayInsertion and MergeEntriesFrom meet in InsertUnderRule, which walks down the four map
 * levels, keeps the recency list and the entry count in step, and applies the bound. Removal by
 * handle, clear filter, replayed record or bound goes through Remove, which climbs back up by the
 * pointers held in the query set. SerializeIndex writes the levels without the recency order, so
 * DeserializeIndex rebuilds that order from the update times.
 */
#include "net/http/cache/no_vary_search_cache.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/serial_buffer.h"
#include "base/trace_event/trace_event.h"
#include "net/http/cache/http_cache_key.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/cache/no_vary_search_journal.h"
#include "net/http/url_clear_filter.h"

namespace net {

namespace {

// Lookup and InsertFromResponse both begin with this test, and ReplayInsertion puts recorded base
// URLs through it, so a URL with a username or password is neither recorded nor answered.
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

// Keeps "no query" apart from "a query with nothing in it", so that the URL can later be put
// together again with or without its "?".
std::optional<std::string> StoredQuery(const url::CanonicalURL& url) {
  if (!url.parsed().query.is_valid()) return std::nullopt;
  return std::string(url.ComponentView(url::QUERY));
}

// The histogram's numbers for parse results: success is 0.
int ParseResultSample(const NoVarySearchParseResult& result) {
  const auto* error = std::get_if<NoVarySearchParseError>(&result);
  if (!error) return 0;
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

// With the head followed by A, inserting B after the head sets B between the two: B's links are
// filled in first, because the old `position->next` is needed before it is overwritten. In an
// empty list `position->next` is the head itself, so the head's `previous` becomes the new link as
// well. A link that is still in a list must be unlinked first, or its old neighbours would go on
// pointing to it.
void NoVarySearchRecencyLink::InsertAfter(NoVarySearchRecencyLink* position) {
  previous = position;
  next = position->next;
  next->previous = this;
  position->next = this;
}

void NoVarySearchRecencyLink::Unlink() {
  previous->next = next;
  next->previous = previous;
  // Made lone again, so that a second Unlink only writes the link's own pointers. An entry relies
  // on this: its destructor unlinks, and then the base class destructor does so once more.
  previous = next = this;
}

// The entry begins as a lone link and is not counted; whoever creates it links it and adjusts the
// count. `query_key` points at the key in the map node that also owns the entry, so the entry must
// not outlive that node.
QueryStringEntry::QueryStringEntry(
    std::optional<std::string> query, base::WallTime time,
    const std::string* query_key, NoVarySearchQuerySet* owner)
    : stored_query(std::move(query)),
      update_time(time),
      key(query_key),
      set(owner) {}

QueryStringEntry::~QueryStringEntry() { Unlink(); }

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
  CHECK(max_entries_ != 0);
  // The bound is the largest signed 32-bit number. SerializeIndex writes the bound and the entry
  // count as 32 bits and DeserializeIndex reads them back as signed values, so a larger one would
  // not survive the trip.
  CHECK(max_entries_ <= 2147483647u);
}

// Moving the map hands over its nodes without moving the elements in them, so the entries, their
// `key` and `set` pointers and the pointers to the levels above stay valid. Only the recency list
// needs repair. Weak handles to the cache object itself still refer to `other`.
NoVarySearchCache::NoVarySearchCache(NoVarySearchCache&& other)
    : index_(std::move(other.index_)),
      entry_count_(std::exchange(other.entry_count_, 0)),
      max_entries_(other.max_entries_) {
  other.index_.clear();
  // The head lives in the cache object, so the neighbours are pointed at
  // the new one.
  if (other.recency_.linked()) {
    // Both ends of the ring are taken over, then the first and last entries are pointed at this
    // head. With an empty list this is skipped, since the old head's pointers lead to itself and
    // copying them would tie this cache to `other`.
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

// The output flag is cleared before the first early return, and set once the base URL is found. A
// miss can therefore still report true: something is recorded for that base URL, but no rule gives
// a matching query.
std::optional<NoVarySearchCache::NoVarySearchLookupResult>
NoVarySearchCache::Lookup(const HttpRequestInfo& request, bool* base_url_matched) {
  TRACE_EVENT("net", "NoVarySearchCache::Lookup");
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
  QueryStringEntry* found = nullptr;
  // The same request query has a different canonical form under each rule, so it is worked out
  // anew for each set. When several rules match, the latest update time wins: matches updated at
  // 10 and 20 give the one from 20, in whatever order the map yields them.
  for (auto& [rule, set] : level2->second.sets) {
    auto entry = set.queries.find(CanonicalQueryUnderRule(request.url, rule));
    if (entry == set.queries.end()) continue;
    // On equal times the first found stays.
    if (!found || entry->second->update_time > found->update_time)
      found = entry->second.get();
  }
  if (!found) return std::nullopt;
  // A hit counts as use and protects the entry from eviction, but `update_time` stays as it was,
  // so time-based clearing and the choice between rules still go by when the URL was recorded.
  MoveToFront(found);
  // The result is the recorded URL, not the requested one: the caller needs the spelling under
  // which the response was stored.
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
  // The sample is taken before the rule is examined, so failed parses are counted too, apart from
  // the one that maps to a negative number.
  if (const int sample = ParseResultSample(parsed); sample >= 0) {
    base::RecordHistogramExactLinear("HttpCache.NoVarySearch.HeaderParseResult",
                                     sample, 8);
  }
  const auto* rule = std::get_if<NoVarySearchRule>(&parsed);
  // A missing header, a malformed one and one that equals the default all end here: nothing is
  // inserted, and entries already recorded for the URL are left as they are.
  if (!rule) return;
  std::optional<std::string> partition =
      GenerateCacheKeyForRequest(request, /*with_url=*/false);
  if (!partition) return;
  InsertUnderRule(request.url, *partition, BaseUrl(request.url), *rule,
                  StoredQuery(request.url), base::WallClockNow(), journal_.get());
}

// The one place where live, replayed and merged insertions change the index. `url` serves only to
// compute the canonical query; `base_url` and `stored_query` are what is kept, so the three must
// describe the same URL. A null `journal` means that the insertion is not reported.
void NoVarySearchCache::InsertUnderRule(
    const url::CanonicalURL& url, const std::string& partition,
    const std::string& base_url, const NoVarySearchRule& rule,
    const std::optional<std::string>& stored_query, base::WallTime now,
    NoVarySearchJournal* journal) {
  // try_emplace creates a missing level and otherwise returns the present one. From here on a new
  // level must end up with an entry below it, since Remove prunes upwards from entries and would
  // not find an empty level.
  auto [level1, new_partition] = index_.try_emplace(partition);
  NoVarySearchPartitionElement& partition_element = level1->second;
  if (new_partition) partition_element.key = partition;
  auto [level2, new_url] = partition_element.urls.try_emplace(base_url);
  NoVarySearchUrlElement& url_element = level2->second;
  if (new_url) url_element.key = level2->first;
  auto [level3, new_set] = url_element.sets.try_emplace(rule);
  NoVarySearchQuerySet& set = level3->second;
  if (new_set) {
    // Points at the rule inside the map node, which does not move when the map rehashes. Remove
    // later uses this pointer to find the set in its parent.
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
      set.queries.try_emplace(CanonicalQueryUnderRule(url, rule));
  std::unique_ptr<QueryStringEntry>& slot = level4->second;
  // The same spelling is refreshed in place, so erase handles given out earlier keep working.
  // Under a rule that ignores x, "a=1&x=2" followed by "a=1&x=3" lands in the same slot with
  // another spelling, and the entry is replaced, which ends the old handles.
  if (slot && slot->stored_query == stored_query) {
    slot->update_time = now;
    MoveToFront(slot.get());
  } else {
    if (slot) {
      // Same canonical query, other spelling: the newer one replaces it.
      slot.reset();
      --entry_count_;
    }
    // The count rises by one for a new query and stays the same for a replacement, which was
    // subtracted just above. The map key is kept in both cases, so its address can be given to the
    // new entry.
    slot = std::make_unique<QueryStringEntry>(stored_query, now,
                                                    &level4->first, &set);
    slot->InsertAfter(&recency_);
    ++entry_count_;
  }
  // Reports the insertion with the time that was stored, so that a replay can restore it. An
  // eviction that follows is not reported.
  if (journal) {
    journal->OnEntryInserted(partition_element.key, url_element.key,
                             level3->first, stored_query, now);
  }
  // One removal is enough, since the count was within the bound before and grew by at most one.
  // The entry just inserted is at the front and the bound is at least 1, so it is never the one
  // evicted.
  if (entry_count_ > max_entries_)
    Remove(static_cast<QueryStringEntry*>(recency_.previous));
}

void NoVarySearchCache::EraseByHandle(const NoVarySearchEraseHandle& handle) {
  QueryStringEntry* entry = handle.get();
  // The handle is empty once the entry was evicted, replaced, cleared or erased, so a handle may
  // be kept and used late.
  if (!entry) return;
  // Reported before the removal, because the strings and the rule passed on live in nodes that
  // Remove may destroy.
  if (journal_) {
    const NoVarySearchQuerySet& set = *entry->set;
    journal_->OnEntryErased(set.partition_element->key, set.url_element->key,
                            *set.rule, entry->stored_query);
  }
  Remove(entry);
}

void NoVarySearchCache::MoveToFront(QueryStringEntry* entry) {
  // InsertAfter expects a lone link, so the entry leaves its old place first.
  entry->Unlink();
  entry->InsertAfter(&recency_);
}

bool NoVarySearchCache::ClearMatching(
    int32_t filter_type, const std::vector<url::SecurityOrigin>& origins,
    const std::vector<std::string>& domains, base::WallTime begin,
    base::WallTime end) {
  const bool unbounded_end = end.IsMax();
  // Entries are heap objects of their own, so removing one leaves the other collected pointers
  // valid.
  std::vector<QueryStringEntry*> doomed;
  for (auto& [partition_key, partition] : index_) {
    for (auto& [base_url, url_element] : partition.urls) {
      // The filter sees the base URL alone and is asked once for it, whatever rules and queries
      // lie below.
      const url::CanonicalURL url(base_url);
      // Base URLs read back from a snapshot are not checked: one that does
      // not parse is left alone.
      if (!url.is_valid() ||
          !UrlMatchesClearFilter(filter_type, origins, domains, url)) {
        continue;
      }
      for (auto& [rule, set] : url_element.sets) {
        for (auto& [query, entry] : set.queries) {
          // The range is half open: with `begin` 10 and `end` 20, an entry updated at 10 goes and
          // one updated at 20 stays.
          if ((begin.IsNull() || entry->update_time >= begin) &&
              (unbounded_end || entry->update_time < end)) {
            doomed.push_back(entry.get());
          }
        }
      }
    }
  }
  // Removed after the walk: a removal prunes the levels being walked.
  for (QueryStringEntry* entry : doomed) Remove(entry);
  return !doomed.empty();
}

void NoVarySearchCache::Remove(QueryStringEntry* entry) {
  // Erased by position: the keys live in the nodes being erased.
  NoVarySearchQuerySet* set = entry->set;
  // Both parents are read now, because erasing the last query leads to erasing the set that holds
  // these pointers.
  NoVarySearchUrlElement* url_element = set->url_element.get();
  NoVarySearchPartitionElement* partition_element =
      set->partition_element.get();
  // This destroys the entry, whose destructor takes it off the recency list and ends its handles.
  // `entry` must not be used after this line, nor by the caller.
  set->queries.erase(set->queries.find(*entry->key));
  --entry_count_;
  if (!set->queries.empty()) return;
  // The set is destroyed here, so from now on only the two saved pointers are used. The climb
  // stops at the first level that still holds something: with two rules under a base URL, losing
  // the last query of one rule removes that set and nothing above it.
  url_element->sets.erase(url_element->sets.find(*set->rule));
  if (!url_element->sets.empty()) return;
  partition_element->urls.erase(partition_element->urls.find(url_element->key));
  if (!partition_element->urls.empty()) return;
  index_.erase(index_.find(partition_element->key));
}

namespace {

// The URL an entry answers: its base URL and, when it had one, its query.
url::CanonicalURL RebuildUrl(const std::string& base_url,
                             const std::optional<std::string>& stored_query) {
  return url::CanonicalURL(stored_query ? base_url + "?" + *stored_query
                                        : base_url);
}

void WriteString(const std::string& text, base::SerialBuffer* buffer) {
  buffer->WriteBytesWithLength(text.data(), text.size());
}

// A four-byte length plus the text rounded up to a multiple of four: 3 characters count as 4 + 4 =
// 8 bytes, 5 characters as 4 + 8 = 12.
size_t StringSize(const std::string& text) {
  return 4 + (text.size() + 3) / 4 * 4;
}

// A count no larger than the bytes left: every element takes some.
bool ReadCount(base::SerialBufferReader* reader, uint32_t* count) {
  // This keeps a damaged count from driving a long loop: a count of 1000 with 100 bytes left fails
  // at once.
  return reader->ReadUInt32(count) && *count <= reader->remaining_bytes();
}

// Reads the flag and optional string that SerializeIndex writes for a stored query. A flag other
// than 0 or 1 fails the whole read.
bool ReadStoredQuery(base::SerialBufferReader* reader,
                     std::optional<std::string>* stored_query) {
  uint32_t flag = 0;
  if (!reader->ReadUInt32(&flag) || flag > 1) return false;
  if (flag == 0) {
    stored_query->reset();
    return true;
  }
  std::string query;
  if (!reader->ReadString(&query)) return false;
  *stored_query = std::move(query);
  return true;
}

}  // namespace

// The entry gets its recorded time, but goes to the front of the recency list like a live
// insertion, so records should be replayed in the order they were made. The bound applies here too
// and may evict.
void NoVarySearchCache::ReplayInsertion(
    const std::string& partition_key, const std::string& base_url,
    const NoVarySearchRule& rule,
    const std::optional<std::string>& stored_query, base::WallTime update_time) {
  // The base must come back from the parser unchanged, or later lookups, which build their key
  // from a parsed URL, would not find it. A "#" in the query would begin a fragment once the URL
  // is put together again, and the canonical query would be computed from only part of the text.
  const url::CanonicalURL base(base_url);
  // Only what an insertion could have recorded is taken back.
  if (!IsAcceptable(base) || base.parsed().query.is_valid() ||
      base.parsed().ref.is_valid() || base.spec() != base_url ||
      (stored_query && stored_query->find('#') != std::string::npos)) {
    return;
  }
  const url::CanonicalURL url = RebuildUrl(base_url, stored_query);
  if (!url.is_valid()) return;
  InsertUnderRule(url, partition_key, base_url, rule, stored_query, update_time,
                  nullptr);
}

// Each level is looked up with find, so a record for something no longer present changes nothing
// and creates no empty levels.
void NoVarySearchCache::ReplayErasure(
    const std::string& partition_key, const std::string& base_url,
    const NoVarySearchRule& rule,
    const std::optional<std::string>& stored_query) {
  auto level1 = index_.find(partition_key);
  if (level1 == index_.end()) return;
  auto level2 = level1->second.urls.find(base_url);
  if (level2 == level1->second.urls.end()) return;
  auto level3 = level2->second.sets.find(rule);
  if (level3 == level2->second.sets.end()) return;
  const url::CanonicalURL url = RebuildUrl(base_url, stored_query);
  if (!url.is_valid()) return;
  // The canonical query is computed again from the rebuilt URL, just as ReplayInsertion does, so
  // that both arrive at the same slot.
  auto level4 = level3->second.queries.find(CanonicalQueryUnderRule(url, rule));
  if (level4 == level3->second.queries.end()) return;
  Remove(level4->second.get());
}

void NoVarySearchCache::SetEntryLimit(uint64_t max_entries) {
  CHECK(max_entries != 0 && max_entries <= 2147483647u);
  max_entries_ = max_entries;
  // A loop, as the new bound may lie far below the count: 5 entries and a bound of 2 remove the
  // three least recently used. These removals are not reported to the journal.
  while (entry_count_ > max_entries_)
    Remove(static_cast<QueryStringEntry*>(recency_.previous));
}

void NoVarySearchCache::MergeEntriesFrom(const NoVarySearchCache& other) {
  // Oldest first, so that they keep their order, above this cache's own.
  for (const NoVarySearchRecencyLink* link = other.recency_.previous;
       link != &other.recency_; link = link->previous) {
    // The cast holds because the loop ends at the head, the only link in the list that is not an
    // entry.
    const auto* entry = static_cast<const QueryStringEntry*>(link);
    const NoVarySearchQuerySet& set = *entry->set;
    CHECK(!entry->stored_query ||
          entry->stored_query->find('#') == std::string::npos);
    // If `other` holds C, B, A from newest to oldest, then A, B and C are inserted in turn, each
    // at the front, and the list reads C, B, A before the older entries here. This cache's own
    // bound applies, so its least recent entries are the first to make room. Update times are
    // carried over unchanged.
    InsertUnderRule(RebuildUrl(set.url_element->key, entry->stored_query),
                    set.partition_element->key, set.url_element->key, *set.rule,
                    entry->stored_query, entry->update_time, journal_.get());
  }
}

// Walks the same levels as SerializeIndex and must change together with it. The 12 bytes are the
// three leading counts; each string of a level is followed by a 4-byte count, and each query by a
// 4-byte flag and an 8-byte time.
size_t NoVarySearchCache::EstimateSerializedSize() const {
  size_t size = 12;
  for (const auto& [partition, partition_element] : index_) {
    size += StringSize(partition) + 4;
    for (const auto& [base_url, url_element] : partition_element.urls) {
      size += StringSize(base_url) + 4;
      for (const auto& [rule, set] : url_element.sets) {
        size += 16 + 4;
        for (const std::string& name : rule.listed_params) size += StringSize(name);
        for (const auto& [canonical, entry] : set.queries) {
          size += StringSize(canonical) + 4 + 8;
          if (entry->stored_query) size += StringSize(*entry->stored_query);
        }
      }
    }
  }
  return size;
}

// The entry count, the bound and the partition count come first; then each level writes its key,
// the number of its children and the children themselves. The reader depends on exactly this
// order.
void NoVarySearchCache::SerializeIndex(base::SerialBuffer* buffer) const {
  buffer->WriteUInt32(static_cast<uint32_t>(entry_count_));
  buffer->WriteUInt32(static_cast<uint32_t>(max_entries_));
  // No level is kept empty, so there are at most as many partitions as entries and the number fits
  // in 32 bits.
  buffer->WriteUInt32(static_cast<uint32_t>(index_.size()));
  for (const auto& [partition, partition_element] : index_) {
    WriteString(partition, buffer);
    buffer->WriteUInt32(static_cast<uint32_t>(partition_element.urls.size()));
    for (const auto& [base_url, url_element] : partition_element.urls) {
      WriteString(base_url, buffer);
      buffer->WriteUInt32(static_cast<uint32_t>(url_element.sets.size()));
      for (const auto& [rule, set] : url_element.sets) {
        SerializeRule(rule, buffer);
        buffer->WriteUInt32(static_cast<uint32_t>(set.queries.size()));
        for (const auto& [canonical, entry] : set.queries) {
          WriteString(canonical, buffer);
          buffer->WriteUInt32(entry->stored_query ? 1 : 0);
          if (entry->stored_query) WriteString(*entry->stored_query, buffer);
          // The signed time is written as the same 64 bits and read back with ReadInt64, so a time
          // before the epoch survives as well.
          buffer->WriteUInt64(
              static_cast<uint64_t>(entry->update_time.ToMicroseconds()));
        }
      }
    }
  }
}

// static
std::unique_ptr<NoVarySearchCache> NoVarySearchCache::DeserializeIndex(
    base::SerialBufferReader* reader) {
  int32_t entry_count = 0, max_entries = 0;
  uint32_t partitions = 0;
  // Values above 2147483647 read as negative and are refused, so the constructor's checks cannot
  // fail on the bound read here. An index with more entries than its own bound is refused too.
  if (!reader->ReadInt32(&entry_count) || entry_count < 0 ||
      !reader->ReadInt32(&max_entries) || max_entries < 1 ||
      max_entries < entry_count || !ReadCount(reader, &partitions)) {
    return nullptr;
  }
  // Each early return below destroys this cache with whatever has been read. That works halfway
  // through, because entries not yet linked are lone links and the recency list is still empty.
  auto cache = std::make_unique<NoVarySearchCache>(max_entries);
  // Entries in reading order with their times, linked afterwards.
  std::vector<QueryStringEntry*> read;
  for (uint32_t p = 0; p < partitions; ++p) {
    std::string partition;
    uint32_t urls = 0;
    if (!reader->ReadString(&partition) || !ReadCount(reader, &urls))
      return nullptr;
    // A key met again is read past and dropped with all below it.
    auto [level1, new_partition] = cache->index_.try_emplace(partition);
    NoVarySearchPartitionElement* partition_element =
        new_partition ? &level1->second : nullptr;
    if (partition_element) partition_element->key = partition;
    for (uint32_t u = 0; u < urls; ++u) {
      std::string base_url;
      uint32_t rules = 0;
      if (!reader->ReadString(&base_url) || !ReadCount(reader, &rules))
        return nullptr;
      // Null means that this base URL, or its partition, was met before. The loops below still
      // read all its fields, or the reader would lose its place for what follows.
      NoVarySearchUrlElement* url_element = nullptr;
      if (partition_element) {
        auto [level2, new_url] = partition_element->urls.try_emplace(base_url);
        if (new_url) {
          url_element = &level2->second;
          url_element->key = level2->first;
        }
      }
      for (uint32_t r = 0; r < rules; ++r) {
        std::optional<NoVarySearchRule> rule = DeserializeRule(reader);
        uint32_t queries = 0;
        if (!rule || !ReadCount(reader, &queries)) return nullptr;
        NoVarySearchQuerySet* set = nullptr;
        if (url_element) {
          auto [level3, new_set] = url_element->sets.try_emplace(*rule);
          if (new_set) {
            set = &level3->second;
            // The same pointers that InsertUnderRule sets up; Remove and the checks on a set found
            // again depend on them.
            set->rule = &level3->first;
            set->url_element = url_element;
            set->partition_element = partition_element;
          }
        }
        for (uint32_t q = 0; q < queries; ++q) {
          std::string canonical;
          std::optional<std::string> stored_query;
          int64_t time = 0;
          if (!reader->ReadString(&canonical) ||
              !ReadStoredQuery(reader, &stored_query) ||
              !reader->ReadInt64(&time)) {
            return nullptr;
          }
          // Skipped only after the key, query and time have been read, so the next entry starts at
          // the right byte.
          if (!set) continue;
          auto [level4, new_query] = set->queries.try_emplace(canonical);
          if (!new_query) continue;
          level4->second = std::make_unique<QueryStringEntry>(
              std::move(stored_query), base::WallTime::FromMicroseconds(time),
              &level4->first, set);
          read.push_back(level4->second.get());
        }
        // A level left empty by dropped keys is not kept.
        if (set && set->queries.empty()) url_element->sets.erase(*rule);
      }
      if (url_element && url_element->sets.empty())
        partition_element->urls.erase(base_url);
    }
    if (partition_element && partition_element->urls.empty())
      cache->index_.erase(partition);
  }
  // Only entries that were kept count, so input whose leading count includes repeated keys is
  // refused rather than loaded in part.
  if (read.size() != static_cast<size_t>(entry_count)) return nullptr;
  // Oldest first onto the head: the newest ends up most recent.
  std::stable_sort(read.begin(), read.end(),
                   [](const QueryStringEntry* a,
                      const QueryStringEntry* b) {
                     return a->update_time < b->update_time;
                   });
  // Each entry goes right after the head, so entries read with times 30, 10 and 20 are linked as
  // 10, 20, 30 and the list starts with 30. Use by lookups before saving plays no part in this
  // order.
  for (QueryStringEntry* entry : read) entry->InsertAfter(&cache->recency_);
  // Set last, since the entries were put into the maps directly and not counted one by one.
  cache->entry_count_ = read.size();
  return cache;
}

}  // namespace net

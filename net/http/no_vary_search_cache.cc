#include "net/http/no_vary_search_cache.h"

#include <variant>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"

namespace net {

struct NoVarySearchCache::RuleNode {
  NoVarySearchRule rule;
  QueryMap queries;
};

struct NoVarySearchCache::QueryStringEntry {
  std::optional<std::string> stored_query;
  base::WallTime update_time;
  // Where it lives, for pruning the levels above it.
  std::string partition_key;
  std::string base_url;
  RuleNode* rule_node = nullptr;
  std::string canonical_query;
  std::list<QueryStringEntry*>::iterator recency;
  base::WeakHandleFactory<QueryStringEntry> weak_factory{this};
};

namespace {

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

NoVarySearchCache::NoVarySearchCache(size_t max_entries)
    : max_entries_(max_entries) {
  CHECK(max_entries_ >= 1 && max_entries_ < (size_t{1} << 31));
}

NoVarySearchCache::~NoVarySearchCache() = default;

std::optional<NoVarySearchCache::NoVarySearchLookupResult>
NoVarySearchCache::Lookup(const HttpRequestInfo& request, bool* base_url_matched) {
  *base_url_matched = false;
  if (!IsAcceptable(request.url)) return std::nullopt;
  std::optional<std::string> partition =
      GenerateCacheKeyForRequest(request, /*with_url=*/false);
  if (!partition) return std::nullopt;
  auto level1 = index_.find(*partition);
  if (level1 == index_.end()) return std::nullopt;
  auto level2 = level1->second.find(BaseUrl(request.url));
  if (level2 == level1->second.end()) return std::nullopt;
  *base_url_matched = true;
  QueryStringEntry* found = nullptr;
  for (RuleNode& node : level2->second) {
    auto entry = node.queries.find(CanonicalQueryUnderRule(request.url, node.rule));
    if (entry == node.queries.end()) continue;
    if (!found || entry->second->update_time > found->update_time)
      found = entry->second.get();
  }
  if (!found) return std::nullopt;
  recency_.splice(recency_.begin(), recency_, found->recency);
  std::string url = found->base_url;
  if (found->stored_query) url += "?" + *found->stored_query;
  return NoVarySearchLookupResult{url::CanonicalURL(url),
                                  found->weak_factory.GetWeakHandle()};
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
  const std::string base_url = BaseUrl(request.url);
  std::list<RuleNode>& rules = index_[*partition][base_url];
  RuleNode* node = nullptr;
  for (RuleNode& candidate : rules) {
    if (RuleEquals(candidate.rule, *rule)) node = &candidate;
  }
  if (!node) node = &rules.emplace_back(RuleNode{*rule, {}});
  const std::string canonical = CanonicalQueryUnderRule(request.url, *rule);
  std::unique_ptr<QueryStringEntry>& slot = node->queries[canonical];
  const std::optional<std::string> stored_query = StoredQuery(request.url);
  if (slot && slot->stored_query == stored_query) {
    slot->update_time = base::WallClockNow();
    recency_.splice(recency_.begin(), recency_, slot->recency);
    return;
  }
  if (slot) {
    // Same canonical query, other spelling: the newer one replaces it.
    recency_.erase(slot->recency);
    slot.reset();
  }
  slot = std::make_unique<QueryStringEntry>();
  slot->stored_query = stored_query;
  slot->update_time = base::WallClockNow();
  slot->partition_key = *partition;
  slot->base_url = base_url;
  slot->rule_node = node;
  slot->canonical_query = canonical;
  recency_.push_front(slot.get());
  slot->recency = recency_.begin();
  if (recency_.size() > max_entries_) Remove(recency_.back());
}

void NoVarySearchCache::EraseByHandle(const NoVarySearchEraseHandle& handle) {
  if (QueryStringEntry* entry = handle.get()) Remove(entry);
}

void NoVarySearchCache::Remove(QueryStringEntry* entry) {
  recency_.erase(entry->recency);
  // Copies: the entry goes first, then each level left empty.
  const std::string partition = entry->partition_key;
  const std::string base_url = entry->base_url;
  RuleNode* node = entry->rule_node;
  node->queries.erase(entry->canonical_query);
  if (!node->queries.empty()) return;
  auto level1 = index_.find(partition);
  auto level2 = level1->second.find(base_url);
  level2->second.remove_if([node](const RuleNode& n) { return &n == node; });
  if (!level2->second.empty()) return;
  level1->second.erase(level2);
  if (level1->second.empty()) index_.erase(level1);
}

}  // namespace net

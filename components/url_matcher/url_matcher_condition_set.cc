#include "components/url_matcher/url_matcher_condition_set.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "url/canonical_url.h"

namespace url_matcher {

// ---------------------------------------------------------------------------
// URLQueryElementMatcherCondition

URLQueryElementMatcherCondition::URLQueryElementMatcherCondition(
    std::string_view key,
    std::string_view value,
    QueryValueMatchType value_match_type,
    QueryElementType element_type,
    Type match_type,
    URLMatcherConditionFactory* factory)
    : match_type_(match_type) {
  key_ = static_cast<char>(QueryComponentDelimiter);
  key_ += key;
  if (element_type == ELEMENT_TYPE_KEY_VALUE) {
    key_ += '=';
    value_ = value;
  }
  // An exact value ends where the element ends.
  if (value_match_type == QUERY_VALUE_MATCH_EXACT)
    value_ += static_cast<char>(QueryComponentDelimiter);
  if (value_.empty())
    match_type_ = MATCH_ANY;

  // For MATCH_ANY finding the whole element text is the test; the other
  // types must look at every occurrence of the key.
  const URLMatcherCondition condition = factory->CreateQueryContainsCondition(
      match_type_ == MATCH_ANY ? key_ + value_ : key_);
  string_pattern_ = condition.string_pattern();
  key_length_ = key_.size();
  value_length_ = value_.size();
}

URLQueryElementMatcherCondition::URLQueryElementMatcherCondition(
    const URLQueryElementMatcherCondition&) = default;
URLQueryElementMatcherCondition& URLQueryElementMatcherCondition::operator=(
    const URLQueryElementMatcherCondition&) = default;
URLQueryElementMatcherCondition::~URLQueryElementMatcherCondition() = default;

bool URLQueryElementMatcherCondition::ValueMatchesAt(
    std::string_view text,
    size_t key_position) const {
  return text.substr(key_position + key_length_, value_length_) == value_;
}

bool URLQueryElementMatcherCondition::IsMatch(
    std::string_view component_text) const {
  switch (match_type_) {
    case MATCH_ANY:
      return true;
    case MATCH_FIRST: {
      const size_t position = component_text.find(key_);
      return position != std::string_view::npos &&
             ValueMatchesAt(component_text, position);
    }
    case MATCH_LAST: {
      const size_t position = component_text.rfind(key_);
      return position != std::string_view::npos &&
             ValueMatchesAt(component_text, position);
    }
    case MATCH_ALL: {
      bool found = false;
      size_t start = 0;
      for (size_t position = component_text.find(key_, start);
           position != std::string_view::npos;
           position = component_text.find(key_, start)) {
        found = true;
        if (!ValueMatchesAt(component_text, position))
          return false;
        // The delimiter closing an exact value opens the next element.
        start =
            std::max(position + 1, position + key_length_ + value_length_ - 1);
      }
      return found;
    }
  }
  return false;
}

bool operator<(const URLQueryElementMatcherCondition& a,
               const URLQueryElementMatcherCondition& b) {
  if (a.match_type_ != b.match_type_)
    return a.match_type_ < b.match_type_;
  const MatcherStringPattern* pa = a.string_pattern_;
  const MatcherStringPattern* pb = b.string_pattern_;
  if (!pa || !pb) {
    if (pa != pb)
      return !pa;
  } else if (pa->id() != pb->id()) {
    return pa->id() < pb->id();
  } else if (pa->pattern() != pb->pattern()) {
    return pa->pattern() < pb->pattern();
  }
  // Several values for one key ("a=1&a=2") share a pattern; each is a
  // condition of its own. Folding them into one would keep only the first,
  // and an allow filter would then pass values its other elements refuse.
  return std::tie(a.key_, a.value_) < std::tie(b.key_, b.value_);
}

// ---------------------------------------------------------------------------
// Filters

URLMatcherSchemeFilter::URLMatcherSchemeFilter(std::string filter) {
  filters_.push_back(std::move(filter));
}

URLMatcherSchemeFilter::URLMatcherSchemeFilter(std::vector<std::string> filters)
    : filters_(std::move(filters)) {}

URLMatcherSchemeFilter::~URLMatcherSchemeFilter() = default;

bool URLMatcherSchemeFilter::IsMatch(const url::CanonicalURL& url) const {
  const std::string_view scheme = url.ComponentView(url::SCHEME);
  return std::find(filters_.begin(), filters_.end(), scheme) != filters_.end();
}

URLMatcherPortFilter::URLMatcherPortFilter(std::vector<Range> ranges)
    : ranges_(std::move(ranges)) {}

URLMatcherPortFilter::~URLMatcherPortFilter() = default;

bool URLMatcherPortFilter::IsMatch(const url::CanonicalURL& url) const {
  const int port = url.PortOrDefault();
  return std::any_of(ranges_.begin(), ranges_.end(), [port](const Range& r) {
    return r.min <= port && port <= r.max;
  });
}

URLMatcherCidrBlockFilter::URLMatcherCidrBlockFilter(
    std::vector<CidrBlock> blocks)
    : blocks_(std::move(blocks)) {}

URLMatcherCidrBlockFilter::~URLMatcherCidrBlockFilter() = default;

bool URLMatcherCidrBlockFilter::IsMatch(const url::CanonicalURL& url) const {
  net::IPAddress address;
  if (!net::ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address))
    return false;
  return std::any_of(blocks_.begin(), blocks_.end(),
                     [&address](const CidrBlock& block) {
                       return net::AddressMatchesPrefix(address, block.address,
                                                        block.prefix_length);
                     });
}

// ---------------------------------------------------------------------------
// URLMatcherConditionSet

URLMatcherConditionSet::URLMatcherConditionSet(ID id,
                                               const Conditions& conditions)
    : id_(id), conditions_(conditions) {}

URLMatcherConditionSet::URLMatcherConditionSet(
    ID id,
    const Conditions& conditions,
    const QueryConditions& query_conditions,
    std::unique_ptr<URLMatcherSchemeFilter> scheme_filter,
    std::unique_ptr<URLMatcherPortFilter> port_filter)
    : id_(id),
      conditions_(conditions),
      query_conditions_(query_conditions),
      scheme_filter_(std::move(scheme_filter)),
      port_filter_(std::move(port_filter)) {}

URLMatcherConditionSet::~URLMatcherConditionSet() = default;

bool URLMatcherConditionSet::IsMatch(
    const std::set<MatcherStringPattern::ID>& matching_patterns,
    const url::CanonicalURL& url,
    std::string_view component_text) const {
  for (const URLMatcherCondition& condition : conditions_) {
    if (!condition.IsMatch(matching_patterns, url))
      return false;
  }
  if (scheme_filter_ && !scheme_filter_->IsMatch(url))
    return false;
  if (port_filter_ && !port_filter_->IsMatch(url))
    return false;
  if (cidr_block_filter_ && !cidr_block_filter_->IsMatch(url))
    return false;
  if (query_conditions_.empty())
    return true;
  // The cheap test on all of them first.
  for (const URLQueryElementMatcherCondition& condition : query_conditions_) {
    if (!matching_patterns.contains(condition.string_pattern()->id()))
      return false;
  }
  for (const URLQueryElementMatcherCondition& condition : query_conditions_) {
    if (!condition.IsMatch(component_text))
      return false;
  }
  return true;
}

}  // namespace url_matcher

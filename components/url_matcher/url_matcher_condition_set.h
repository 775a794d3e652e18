// Condition sets of the URL matcher: the conditions a URL must all satisfy
// for the set's id to be reported, together with query-element conditions
// and scheme, port and address-block filters.

#ifndef COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_SET_H_
#define COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/url_matcher/matcher_string_pattern.h"
#include "components/url_matcher/url_matcher_condition_factory.h"
#include "net/base/ip_address.h"

namespace url {
class CanonicalURL;
}

namespace url_matcher {

// A condition on the key=value elements of a query, checked on the component
// search text, where each element stands between two
// QueryComponentDelimiter bytes.
class URLQueryElementMatcherCondition {
 public:
  enum QueryElementType {
    ELEMENT_TYPE_KEY_VALUE = 0,
    ELEMENT_TYPE_KEY = 1,
  };
  enum QueryValueMatchType {
    QUERY_VALUE_MATCH_EXACT = 0,
    QUERY_VALUE_MATCH_PREFIX = 1,
  };
  // Which elements with the key must carry the value.
  enum Type {
    MATCH_ANY = 0,  // Presence of the key (and value) is enough.
    MATCH_FIRST = 1,
    MATCH_LAST = 2,
    MATCH_ALL = 3,  // Every one, and at least one must exist.
  };

  // An empty value to look for makes the type MATCH_ANY. The pattern comes
  // from `factory`.
  URLQueryElementMatcherCondition(std::string_view key,
                                  std::string_view value,
                                  QueryValueMatchType value_match_type,
                                  QueryElementType element_type,
                                  Type match_type,
                                  URLMatcherConditionFactory* factory);
  URLQueryElementMatcherCondition(const URLQueryElementMatcherCondition&);
  URLQueryElementMatcherCondition& operator=(
      const URLQueryElementMatcherCondition&);
  ~URLQueryElementMatcherCondition();

  Type match_type() const { return match_type_; }
  const MatcherStringPattern* string_pattern() const { return string_pattern_; }

  // `component_text` is CanonicalizeURLForComponentSearches of the URL.
  bool IsMatch(std::string_view component_text) const;

  // By match type, pattern id, pattern text, then key and value.
  friend bool operator<(const URLQueryElementMatcherCondition& a,
                        const URLQueryElementMatcherCondition& b);

 private:
  // Whether the value follows the key found at `key_position`.
  bool ValueMatchesAt(std::string_view text, size_t key_position) const;

  Type match_type_;
  // QueryComponentDelimiter + key (+ "=" for key-value elements).
  std::string key_;
  // The value; followed by QueryComponentDelimiter for exact matches.
  std::string value_;
  size_t key_length_;
  size_t value_length_;
  const MatcherStringPattern* string_pattern_;
};

// The URL's scheme must be one of a list.
class URLMatcherSchemeFilter {
 public:
  explicit URLMatcherSchemeFilter(std::string filter);
  explicit URLMatcherSchemeFilter(std::vector<std::string> filters);
  URLMatcherSchemeFilter(const URLMatcherSchemeFilter&) = delete;
  URLMatcherSchemeFilter& operator=(const URLMatcherSchemeFilter&) = delete;
  ~URLMatcherSchemeFilter();

  bool IsMatch(const url::CanonicalURL& url) const;

 private:
  std::vector<std::string> filters_;
};

// The URL's port (explicit or the scheme's default) must lie in one of the
// ranges, bounds included.
class URLMatcherPortFilter {
 public:
  struct Range {
    int32_t min;
    int32_t max;
  };

  explicit URLMatcherPortFilter(std::vector<Range> ranges);
  URLMatcherPortFilter(const URLMatcherPortFilter&) = delete;
  URLMatcherPortFilter& operator=(const URLMatcherPortFilter&) = delete;
  ~URLMatcherPortFilter();

  bool IsMatch(const url::CanonicalURL& url) const;

  static Range CreateRange(int32_t from, int32_t to) { return {from, to}; }
  static Range CreateRange(int32_t port) { return {port, port}; }

 private:
  std::vector<Range> ranges_;
};

// The URL's host must be an IP literal inside one of the address blocks.
class URLMatcherCidrBlockFilter {
 public:
  struct CidrBlock {
    net::IPAddress address;
    size_t prefix_length;  // In bits, at most the address size times 8.
  };

  explicit URLMatcherCidrBlockFilter(std::vector<CidrBlock> blocks);
  URLMatcherCidrBlockFilter(const URLMatcherCidrBlockFilter&) = delete;
  URLMatcherCidrBlockFilter& operator=(const URLMatcherCidrBlockFilter&) =
      delete;
  ~URLMatcherCidrBlockFilter();

  bool IsMatch(const url::CanonicalURL& url) const;

 private:
  std::vector<CidrBlock> blocks_;
};

// A set of conditions under an id. Shared between its creator and the
// matcher; used on one sequence.
class URLMatcherConditionSet {
 public:
  using ID = uint64_t;
  using Conditions = std::set<URLMatcherCondition>;
  using QueryConditions = std::set<URLQueryElementMatcherCondition>;
  using Ref = std::shared_ptr<const URLMatcherConditionSet>;
  using Vector = std::vector<Ref>;

  URLMatcherConditionSet(ID id, const Conditions& conditions);
  URLMatcherConditionSet(ID id,
                         const Conditions& conditions,
                         const QueryConditions& query_conditions,
                         std::unique_ptr<URLMatcherSchemeFilter> scheme_filter,
                         std::unique_ptr<URLMatcherPortFilter> port_filter);
  URLMatcherConditionSet(const URLMatcherConditionSet&) = delete;
  URLMatcherConditionSet& operator=(const URLMatcherConditionSet&) = delete;
  ~URLMatcherConditionSet();

  ID id() const { return id_; }
  const Conditions& conditions() const { return conditions_; }
  const QueryConditions& query_conditions() const { return query_conditions_; }

  // Whether every condition, filter and query condition holds, given the
  // ids of the patterns found in the URL's search texts and the URL's
  // component text.
  bool IsMatch(const std::set<MatcherStringPattern::ID>& matching_patterns,
               const url::CanonicalURL& url,
               std::string_view component_text) const;

 private:
  ID id_;
  Conditions conditions_;
  QueryConditions query_conditions_;
  std::unique_ptr<URLMatcherSchemeFilter> scheme_filter_;
  std::unique_ptr<URLMatcherPortFilter> port_filter_;
  // Tested after the port filter when present; no constructor sets one.
  std::unique_ptr<URLMatcherCidrBlockFilter> cidr_block_filter_;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_SET_H_

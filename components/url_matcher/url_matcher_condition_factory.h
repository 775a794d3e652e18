// Conditions on URLs and the factory that makes them.
//
// Every condition is reduced to a search string, its pattern. A URL is turned
// into a few search texts with marker bytes between its components, and one
// multi-pattern search per text tells which patterns, and so which
// conditions, are present. The factory owns the patterns and shares one
// pattern among all conditions with the same text.

#ifndef COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_FACTORY_H_
#define COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_FACTORY_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "components/url_matcher/matcher_string_pattern.h"

namespace url {
class CanonicalURL;
}

namespace url_matcher {

// Bytes that separate the components in search texts. Canonical URL text
// never holds them, so a pattern cannot match across a component boundary by
// accident.
enum MarkerByte : unsigned char {
  BeginningOfURL = 0xFF,
  EndOfDomain = 0xFE,
  EndOfPath = 0xFD,
  QueryComponentDelimiter = 0xFC,
  EndOfURL = 0xFB,
};

// One condition: what is tested (the criterion) and the pattern searched for.
class URLMatcherCondition {
 public:
  // The criteria this system makes or tests. The other values below 20 are
  // further component-text kinds; 14-17 further full-URL kinds.
  enum Criterion : int32_t {
    HOST_SUFFIX = 1,
    HOST_CONTAINS = 2,
    HOST_EQUALS = 3,
    PATH_CONTAINS = 6,
    QUERY_PREFIX = 8,
    QUERY_CONTAINS = 10,
    HOST_SUFFIX_PATH_PREFIX = 12,
    HOST_EQUALS_PATH_PREFIX = 13,
    URL_MATCHES = 18,
    ORIGIN_AND_PATH_MATCHES = 19,
  };

  // A condition without pattern, criterion -1.
  URLMatcherCondition();
  // `pattern` is not owned; the factory keeps it.
  URLMatcherCondition(Criterion criterion, const MatcherStringPattern* pattern);
  URLMatcherCondition(const URLMatcherCondition&);
  URLMatcherCondition& operator=(const URLMatcherCondition&);
  ~URLMatcherCondition();

  Criterion criterion() const { return criterion_; }
  const MatcherStringPattern* string_pattern() const { return string_pattern_; }

  // Searched for in the full-URL text (HOST_CONTAINS, PATH_CONTAINS,
  // QUERY_CONTAINS and 14-17).
  bool IsFullURLCondition() const;
  // Regular expressions (URL_MATCHES, ORIGIN_AND_PATH_MATCHES).
  bool IsRegexCondition() const;
  // Searched for in the component text: all other criteria.
  bool IsComponentCondition() const;

  // Whether the condition holds for `url`, given the ids of the patterns
  // found in its search texts. The "contains" criteria also check that the
  // pattern occurs in the raw host, path or query, since the full-URL text
  // alone cannot tell in which component it was found.
  bool IsMatch(const std::set<MatcherStringPattern::ID>& matching_patterns,
               const url::CanonicalURL& url) const;

  // By criterion, then by the pattern's id and text; no pattern first.
  friend bool operator<(const URLMatcherCondition& a,
                        const URLMatcherCondition& b);

 private:
  Criterion criterion_;
  const MatcherStringPattern* string_pattern_;
};

// Makes conditions and owns their patterns. Pattern ids count up from 1.
//
// Conditions point into the factory: a condition must be part of a
// condition set given to the URLMatcher's next AddConditionSets, which
// forgets every pattern that no stored condition set uses.
class URLMatcherConditionFactory {
 public:
  URLMatcherConditionFactory();
  URLMatcherConditionFactory(const URLMatcherConditionFactory&) = delete;
  URLMatcherConditionFactory& operator=(const URLMatcherConditionFactory&) =
      delete;
  ~URLMatcherConditionFactory();

  // Search texts of a URL.
  //
  // Components: BeginningOfURL, the host with a "." on each side, EndOfDomain,
  // the path, EndOfPath, then (only when the URL has a query, even an empty
  // one) the query with QueryComponentDelimiter before, after and in place of
  // each "&", then EndOfURL.
  std::string CanonicalizeURLForComponentSearches(
      const url::CanonicalURL& url) const;
  // BeginningOfURL, the URL without credentials, fragment and explicit
  // default port, EndOfURL.
  std::string CanonicalizeURLForFullSearches(
      const url::CanonicalURL& url) const;
  // The same URL text without markers.
  std::string CanonicalizeURLForRegexSearches(
      const url::CanonicalURL& url) const;
  // ... and without the query.
  std::string CanonicalizeURLForOriginAndPathRegexSearches(
      const url::CanonicalURL& url) const;

  // Host conditions. Suffixes match on a label boundary: "example.com"
  // matches "example.com" and "a.example.com", never "badexample.com"; the
  // empty suffix matches every host.
  URLMatcherCondition CreateHostSuffixCondition(std::string_view suffix);
  URLMatcherCondition CreateHostEqualsCondition(std::string_view host);
  URLMatcherCondition CreateHostSuffixPathPrefixCondition(
      std::string_view host_suffix,
      std::string_view path_prefix);
  URLMatcherCondition CreateHostEqualsPathPrefixCondition(
      std::string_view host,
      std::string_view path_prefix);

  // Query conditions. One leading "?" of a prefix is dropped; a value that
  // starts with "?" is taken as a prefix.
  URLMatcherCondition CreateQueryPrefixCondition(std::string_view prefix);
  URLMatcherCondition CreateQueryContainsCondition(std::string_view value);

  // A condition of `criterion` for the pattern text `text`, sharing the
  // pattern of an earlier condition with the same text.
  URLMatcherCondition CreateCondition(URLMatcherCondition::Criterion criterion,
                                      std::string text);

  // Destroys every pattern whose id is not in `used_patterns`.
  void ForgetUnusedPatterns(
      const std::set<MatcherStringPattern::ID>& used_patterns);

  // "." when empty; unchanged when it already ends (starts) with "."; else
  // with a "." appended (prepended).
  static std::string CanonicalizeHostSuffix(std::string_view suffix);
  static std::string CanonicalizeHostPrefix(std::string_view prefix);
  // Both of the above: a "." on each side.
  static std::string CanonicalizeHostname(std::string_view hostname);
  // Every "&" becomes QueryComponentDelimiter; one more is put in front
  // and/or at the end as asked.
  static std::string CanonicalizeQuery(std::string_view query,
                                       bool prepend,
                                       bool append);

 private:
  // Patterns ordered by text, so that a text is found and stored once.
  struct PatternTextLess {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<MatcherStringPattern>& a,
                    const std::unique_ptr<MatcherStringPattern>& b) const {
      return a->pattern() < b->pattern();
    }
    bool operator()(const std::unique_ptr<MatcherStringPattern>& a,
                    std::string_view b) const {
      return a->pattern() < b;
    }
    bool operator()(std::string_view a,
                    const std::unique_ptr<MatcherStringPattern>& b) const {
      return a < b->pattern();
    }
  };
  using PatternSet =
      std::set<std::unique_ptr<MatcherStringPattern>, PatternTextLess>;

  MatcherStringPattern::ID id_counter_ = 0;
  PatternSet substring_patterns_;
  PatternSet regex_patterns_;
  PatternSet origin_and_path_regex_patterns_;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_URL_MATCHER_CONDITION_FACTORY_H_

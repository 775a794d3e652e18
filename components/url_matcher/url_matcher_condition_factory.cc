/*
 * Produces both sides of a search so that they line up byte for byte: the search texts of a URL
 * and the patterns looked for in them. Both sides use the same host and query helpers and the same
 * markers, so a change to one side must be made to the other. Condition makers end in
 * CreateCondition, which hands out a shared pattern with an id; IsMatch later starts from the ids
 * found and, for some criteria, also looks into the raw URL component. Conditions hold plain
 * pointers, valid until the factory forgets the pattern or is destroyed.
 */
#include "components/url_matcher/url_matcher_condition_factory.h"

#include <utility>

#include "url/canon_component.h"
#include "url/canonical_url.h"
#include "url/url_replacements.h"

namespace url_matcher {
namespace {

// Bit masks over the criterion values.
constexpr uint32_t kFullURLCriteria = 0x3C444;  // 2, 6, 10, 14-17.
constexpr uint32_t kRegexCriteria = 0xC0000;    // 18, 19.

// The range test comes first because a shift by a negative count or by 32 and more is undefined,
// and a default condition has criterion -1. For PATH_CONTAINS (6), 0x3C444 shifted right by 6 is
// 0xF11, whose low bit is set; for HOST_EQUALS (3) it is 0x7888, whose low bit is not.
bool CriterionIn(URLMatcherCondition::Criterion criterion, uint32_t mask) {
  return criterion >= 0 && criterion < 32 &&
         ((mask >> static_cast<uint32_t>(criterion)) & 1) != 0;
}

constexpr char Marker(MarkerByte byte) {
  return static_cast<char>(byte);
}

// The URL as it is searched: without credentials and fragment (which never
// decide a match and must not be matched on), and without a port that only
// repeats the scheme's default.
url::CanonicalURL StripForSearches(const url::CanonicalURL& url,
                                   bool clear_query) {
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  if (clear_query)
    replacements.Clear(url::QUERY);
  // With https, port 443 is removed while 8443 stays, so a pattern written without the default
  // port also finds a URL that spells it out.
  if (url.IntPort() != -1 && url::DefaultPortForScheme(url.ComponentView(
                                 url::SCHEME)) == url.PortOrDefault()) {
    replacements.Clear(url::PORT);
  }
  return url.WithReplacedComponents(replacements);
}

}  // namespace

// ---------------------------------------------------------------------------
// URLMatcherCondition

URLMatcherCondition::URLMatcherCondition()
    : criterion_(static_cast<Criterion>(-1)), string_pattern_(nullptr) {}

URLMatcherCondition::URLMatcherCondition(Criterion criterion,
                                         const MatcherStringPattern* pattern)
    : criterion_(criterion), string_pattern_(pattern) {}

// A copy points to the same pattern and does not extend its life.
URLMatcherCondition::URLMatcherCondition(const URLMatcherCondition&) = default;
URLMatcherCondition& URLMatcherCondition::operator=(
    const URLMatcherCondition&) = default;
URLMatcherCondition::~URLMatcherCondition() = default;

bool URLMatcherCondition::IsFullURLCondition() const {
  return CriterionIn(criterion_, kFullURLCriteria);
}

bool URLMatcherCondition::IsRegexCondition() const {
  return CriterionIn(criterion_, kRegexCriteria);
}

// Defined by exclusion, so a condition is of exactly one kind. A new criterion is searched for in
// the component text unless its bit is added to one of the masks.
bool URLMatcherCondition::IsComponentCondition() const {
  return !IsFullURLCondition() && !IsRegexCondition();
}

bool URLMatcherCondition::IsMatch(
    const std::set<MatcherStringPattern::ID>& matching_patterns,
    const url::CanonicalURL& url) const {
  // The id is necessary for every criterion; a condition without a pattern never holds.
  if (!string_pattern_ || !matching_patterns.contains(string_pattern_->id()))
    return false;
  std::string_view component;
  switch (criterion_) {
    case HOST_CONTAINS:
      component = url.ComponentView(url::HOST);
      break;
    case PATH_CONTAINS:
      component = url.ComponentView(url::PATH);
      break;
    case QUERY_CONTAINS:
      component = url.ComponentView(url::QUERY);
      break;
    // Needs no second look: the markers in a component pattern already fix its place, and a regex
    // id comes from a search of the text meant for it.
    default:
      return true;
  }
  // An empty pattern is found at position 0, so an empty "contains" value holds for any URL.
  return component.find(string_pattern_->pattern()) != std::string_view::npos;
}

bool operator<(const URLMatcherCondition& a, const URLMatcherCondition& b) {
  if (a.criterion_ != b.criterion_)
    return a.criterion_ < b.criterion_;
  // Two conditions without a pattern are equivalent: neither sorts before the other.
  if (!a.string_pattern_ || !b.string_pattern_)
    return !a.string_pattern_ && b.string_pattern_;
  // Ids follow the order of creation, so this order is not alphabetical.
  if (a.string_pattern_->id() != b.string_pattern_->id())
    return a.string_pattern_->id() < b.string_pattern_->id();
  return a.string_pattern_->pattern() < b.string_pattern_->pattern();
}

// ---------------------------------------------------------------------------
// URLMatcherConditionFactory

URLMatcherConditionFactory::URLMatcherConditionFactory() = default;
URLMatcherConditionFactory::~URLMatcherConditionFactory() = default;

std::string URLMatcherConditionFactory::CanonicalizeURLForComponentSearches(
    const url::CanonicalURL& url) const {
  std::string text;
  text += Marker(BeginningOfURL);
  text += CanonicalizeHostname(url.ComponentView(url::HOST));
  text += Marker(EndOfDomain);
  text += url.ComponentView(url::PATH);
  text += Marker(EndOfPath);
  // A URL ending in a bare "?" gets two delimiters here, one without a query gets none. An empty
  // query prefix, 0xFD 0xFC, is therefore found only in URLs that have a query.
  if (url.parsed().query.is_valid())
    text += CanonicalizeQuery(url.ComponentView(url::QUERY), true, true);
  text += Marker(EndOfURL);
  return text;
}

std::string URLMatcherConditionFactory::CanonicalizeURLForFullSearches(
    const url::CanonicalURL& url) const {
  std::string text;
  // The markers at both ends let a pattern be tied to the start or the end of the URL.
  text += Marker(BeginningOfURL);
  text += StripForSearches(url, /*clear_query=*/false).spec();
  text += Marker(EndOfURL);
  return text;
}

std::string URLMatcherConditionFactory::CanonicalizeURLForRegexSearches(
    const url::CanonicalURL& url) const {
  return StripForSearches(url, /*clear_query=*/false).spec();
}

std::string
URLMatcherConditionFactory::CanonicalizeURLForOriginAndPathRegexSearches(
    const url::CanonicalURL& url) const {
  return StripForSearches(url, /*clear_query=*/true).spec();
}

URLMatcherCondition URLMatcherConditionFactory::CreateHostSuffixCondition(
    std::string_view suffix) {
  // The leading "." makes the suffix start at a label boundary of the
  // component text's ".host.".
  std::string text = CanonicalizeHostname(suffix);
  // Ties the suffix to the end of the host: ".example.com." 0xFE is found in ".a.example.com."
  // 0xFE but not in ".example.com.test." 0xFE. An empty suffix gives "." 0xFE, the end of every
  // host text.
  text += Marker(EndOfDomain);
  return CreateCondition(URLMatcherCondition::HOST_SUFFIX, std::move(text));
}

URLMatcherCondition URLMatcherConditionFactory::CreateHostEqualsCondition(
    std::string_view host) {
  // The marker in front leaves no room for a subdomain: 0xFF ".example.com." does not occur in
  // 0xFF ".a.example.com.". A host given with a trailing dot yields the same pattern as one
  // without.
  std::string text(1, Marker(BeginningOfURL));
  text += CanonicalizeHostname(host);
  text += Marker(EndOfDomain);
  return CreateCondition(URLMatcherCondition::HOST_EQUALS, std::move(text));
}

URLMatcherCondition
URLMatcherConditionFactory::CreateHostSuffixPathPrefixCondition(
    std::string_view host_suffix,
    std::string_view path_prefix) {
  std::string text = CanonicalizeHostname(host_suffix);
  text += Marker(EndOfDomain);
  // The prefix is added as given and compared from the first byte of the path. It has no closing
  // marker, so "/foo" also matches "/foobar".
  text += path_prefix;
  return CreateCondition(URLMatcherCondition::HOST_SUFFIX_PATH_PREFIX,
                         std::move(text));
}

URLMatcherCondition
URLMatcherConditionFactory::CreateHostEqualsPathPrefixCondition(
    std::string_view host,
    std::string_view path_prefix) {
  std::string text(1, Marker(BeginningOfURL));
  text += CanonicalizeHostname(host);
  text += Marker(EndOfDomain);
  text += path_prefix;
  return CreateCondition(URLMatcherCondition::HOST_EQUALS_PATH_PREFIX,
                         std::move(text));
}

URLMatcherCondition URLMatcherConditionFactory::CreateQueryPrefixCondition(
    std::string_view prefix) {
  if (!prefix.empty() && prefix.front() == '?')
    prefix.remove_prefix(1);
  std::string text(1, Marker(EndOfPath));
  // The delimiter in front mirrors the one that follows EndOfPath in the component text. None is
  // put at the end, so the prefix may stop inside a parameter: "a=1" also matches the query
  // "a=12".
  text += CanonicalizeQuery(prefix, true, false);
  return CreateCondition(URLMatcherCondition::QUERY_PREFIX, std::move(text));
}

URLMatcherCondition URLMatcherConditionFactory::CreateQueryContainsCondition(
    std::string_view value) {
  if (!value.empty() && value.front() == '?')
    return CreateQueryPrefixCondition(value);
  // The value keeps its "&" bytes, because it is looked for in the full URL and then in the raw
  // query, where "&" is not replaced.
  return CreateCondition(URLMatcherCondition::QUERY_CONTAINS,
                         std::string(value));
}

URLMatcherCondition URLMatcherConditionFactory::CreateCondition(
    URLMatcherCondition::Criterion criterion,
    std::string text) {
  // Separate stores keep a text used both as a plain string and as a regex under two ids. With one
  // shared id, a hit of the plain string would count as a match of the regex.
  PatternSet* patterns = &substring_patterns_;
  if (criterion == URLMatcherCondition::URL_MATCHES)
    patterns = &regex_patterns_;
  else if (criterion == URLMatcherCondition::ORIGIN_AND_PATH_MATCHES)
    patterns = &origin_and_path_regex_patterns_;

  auto existing = patterns->find(std::string_view(text));
  if (existing != patterns->end())
    return URLMatcherCondition(criterion, existing->get());
  // Counting before use makes 1 the first id. Ids are not handed back when a pattern is forgotten,
  // so the same text made again later gets a new one.
  ++id_counter_;  // Unsigned: wraps to 0 after the largest value.
  auto inserted = patterns->insert(
      std::make_unique<MatcherStringPattern>(std::move(text), id_counter_));
  // The pattern is a heap object of its own, so this pointer stays valid while other patterns are
  // added or erased.
  return URLMatcherCondition(criterion, inserted.first->get());
}

void URLMatcherConditionFactory::ForgetUnusedPatterns(
    const std::set<MatcherStringPattern::ID>& used_patterns) {
  for (PatternSet* patterns : {&substring_patterns_, &regex_patterns_,
                               &origin_and_path_regex_patterns_}) {
    // Erasing the owning pointer destroys the pattern. One id set serves the three stores, as they
    // share the counter; an empty one clears them all.
    std::erase_if(*patterns, [&](const auto& pattern) {
      return !used_patterns.contains(pattern->id());
    });
  }
}

std::string URLMatcherConditionFactory::CanonicalizeHostSuffix(
    std::string_view suffix) {
  if (suffix.empty())
    return ".";
  std::string result(suffix);
  if (result.back() != '.')
    result += '.';
  return result;
}

std::string URLMatcherConditionFactory::CanonicalizeHostPrefix(
    std::string_view prefix) {
  if (prefix.empty())
    return ".";
  if (prefix.front() == '.')
    return std::string(prefix);
  std::string result(".");
  result += prefix;
  return result;
}

// "example.com", ".example.com" and "example.com." all become ".example.com.", and so share a
// pattern. An empty name becomes a single ".", since the dot added as suffix already serves as
// prefix.
std::string URLMatcherConditionFactory::CanonicalizeHostname(
    std::string_view hostname) {
  return CanonicalizeHostPrefix(CanonicalizeHostSuffix(hostname));
}

// With both flags, "a=1&b=2" becomes 0xFC "a=1" 0xFC "b=2" 0xFC, so a whole parameter can be
// searched for with its delimiters, whether it comes first, last or between others.
std::string URLMatcherConditionFactory::CanonicalizeQuery(
    std::string_view query,
    bool prepend,
    bool append) {
  std::string result;
  // Replacing "&" keeps the length, so two more bytes cover the optional delimiters.
  result.reserve(query.size() + 2);
  if (prepend)
    result += Marker(QueryComponentDelimiter);
  for (const char c : query)
    result += c == '&' ? Marker(QueryComponentDelimiter) : c;
  if (append)
    result += Marker(QueryComponentDelimiter);
  return result;
}

}  // namespace url_matcher

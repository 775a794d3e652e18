// URLMatcher answers one question fast: given many condition sets, each with
// an id, which ones does a URL satisfy?
//
// Every condition is a pattern searched for in the URL's search texts (see
// URLMatcherConditionFactory). One substring-set pass per text, and one
// regex-set pass for each kind of regular-expression condition, yield the ids
// of all patterns present; a condition set is then examined only when its
// least frequent pattern (its trigger) was found. A URL therefore costs the
// same passes however many condition sets there are.
//
// Not thread-safe: build and use a matcher on one sequence.

#ifndef COMPONENTS_URL_MATCHER_URL_MATCHER_H_
#define COMPONENTS_URL_MATCHER_URL_MATCHER_H_

#include <map>
#include <memory>
#include <set>

#include "components/url_matcher/matcher_string_pattern.h"
#include "components/url_matcher/regex_set_matcher.h"
#include "components/url_matcher/substring_set_matcher.h"
#include "components/url_matcher/url_matcher_condition_factory.h"
#include "components/url_matcher/url_matcher_condition_set.h"

namespace url {
class CanonicalURL;
}

namespace url_matcher {

class URLMatcher {
 public:
  URLMatcher();
  URLMatcher(const URLMatcher&) = delete;
  URLMatcher& operator=(const URLMatcher&) = delete;
  ~URLMatcher();

  // Stores each set under its id, replacing a set stored under the same id,
  // and rebuilds the search structures: the matcher is ready on return. The
  // conditions of the sets must come from condition_factory(); patterns no
  // stored set uses are forgotten.
  void AddConditionSets(const URLMatcherConditionSet::Vector& condition_sets);

  // The ids of the stored sets that `url` satisfies.
  std::set<URLMatcherConditionSet::ID> MatchURL(
      const url::CanonicalURL& url) const;

  URLMatcherConditionFactory* condition_factory() {
    return &condition_factory_;
  }

 private:
  void UpdateSubstringSetMatcher(bool full_url_conditions);
  void UpdateRegexSetMatchers();
  void UpdateTriggers();
  void UpdateConditionFactory();

  // Members go in reverse order: the regex matchers first, the factory's
  // patterns last.
  URLMatcherConditionFactory condition_factory_;
  std::map<URLMatcherConditionSet::ID, URLMatcherConditionSet::Ref>
      condition_sets_;
  // Pattern id to the sets it triggers.
  std::map<MatcherStringPattern::ID, std::set<URLMatcherConditionSet::ID>>
      substring_match_triggers_;
  std::unique_ptr<SubstringSetMatcher> full_url_matcher_;
  std::unique_ptr<SubstringSetMatcher> url_component_matcher_;
  RegexSetMatcher regex_set_matcher_;
  RegexSetMatcher origin_and_path_regex_set_matcher_;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_URL_MATCHER_H_

/*
 * Stores condition sets by id and derives from them the search structures that tell which sets a
 * URL satisfies. Adding sets rebuilds these structures from everything stored, not just from the
 * new sets. A lookup gathers the ids of the patterns found in the URL's search texts into one set,
 * uses the triggers to pick candidate sets, and lets each candidate decide with the full id set.
 * The patterns belong to the condition factory, which is told last which of them are still in use.
 */
#include "components/url_matcher/url_matcher.h"

#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "url/canonical_url.h"

namespace url_matcher {

URLMatcher::URLMatcher() = default;
URLMatcher::~URLMatcher() = default;

void URLMatcher::AddConditionSets(
    const URLMatcherConditionSet::Vector& condition_sets) {
  // When two sets in the vector have the same id, the later one stays.
  for (const URLMatcherConditionSet::Ref& set : condition_sets)
    condition_sets_[set->id()] = set;
  UpdateSubstringSetMatcher(/*full_url_conditions=*/false);
  UpdateSubstringSetMatcher(/*full_url_conditions=*/true);
  UpdateRegexSetMatchers();
  UpdateTriggers();
  // Runs last because it destroys patterns: the regex matchers were handed raw pattern pointers,
  // so they must be cleared and refilled before a pattern of a replaced set goes away.
  UpdateConditionFactory();
}

std::set<URLMatcherConditionSet::ID> URLMatcher::MatchURL(
    const url::CanonicalURL& url) const {
  // One set can hold the ids from all four matchers because the factory numbers substring and
  // regex patterns with a single counter.
  std::set<MatcherStringPattern::ID> matches;
  // The pointer is null until the first AddConditionSets. An empty matcher is skipped so that its
  // search text need not be built.
  if (full_url_matcher_ && !full_url_matcher_->IsEmpty()) {
    full_url_matcher_->Match(
        condition_factory_.CanonicalizeURLForFullSearches(url), &matches);
  }
  // Declared out here because IsMatch needs it below. It stays empty only when the component
  // matcher has no patterns, and then no stored set has a query condition, since those patterns go
  // into that matcher too.
  std::string component_text;
  if (url_component_matcher_ && !url_component_matcher_->IsEmpty()) {
    component_text =
        condition_factory_.CanonicalizeURLForComponentSearches(url);
    url_component_matcher_->Match(component_text, &matches);
  }
  if (!regex_set_matcher_.IsEmpty()) {
    regex_set_matcher_.Match(
        condition_factory_.CanonicalizeURLForRegexSearches(url), &matches);
  }
  if (!origin_and_path_regex_set_matcher_.IsEmpty()) {
    origin_and_path_regex_set_matcher_.Match(
        condition_factory_.CanonicalizeURLForOriginAndPathRegexSearches(url),
        &matches);
  }

  std::set<URLMatcherConditionSet::ID> result;
  for (const MatcherStringPattern::ID pattern_id : matches) {
    // A pattern without an entry is in use, but the sets that use it are filed under another of
    // their patterns.
    const auto triggered = substring_match_triggers_.find(pattern_id);
    if (triggered == substring_match_triggers_.end())
      continue;
    // UpdateTriggers files a set under one pattern only, so it is examined at most once per URL.
    for (const URLMatcherConditionSet::ID set_id : triggered->second) {
      const auto set = condition_sets_.find(set_id);
      if (set != condition_sets_.end() &&
          set->second->IsMatch(matches, url, component_text)) {
        result.insert(set_id);
      }
    }
  }
  return result;
}

void URLMatcher::UpdateSubstringSetMatcher(bool full_url_conditions) {
  // Comparing pointers is enough to drop duplicates, as the factory keeps one substring pattern
  // per text.
  std::set<const MatcherStringPattern*> distinct;
  for (const auto& [id, set] : condition_sets_) {
    for (const URLMatcherCondition& condition : set->conditions()) {
      const bool wanted = full_url_conditions
                              ? condition.IsFullURLCondition()
                              : condition.IsComponentCondition();
      if (wanted)
        distinct.insert(condition.string_pattern());
    }
    // Query elements are searched for in the component text.
    if (!full_url_conditions) {
      for (const URLQueryElementMatcherCondition& condition :
           set->query_conditions()) {
        distinct.insert(condition.string_pattern());
      }
    }
  }

  // Build works once per matcher, so a rebuild needs a new one. The old matcher is replaced only
  // after the build has succeeded.
  auto matcher = std::make_unique<SubstringSetMatcher>();
  CHECK(matcher->Build(std::vector<const MatcherStringPattern*>(
      distinct.begin(), distinct.end())))
      << "Too many URL patterns for the substring matcher";
  (full_url_conditions ? full_url_matcher_ : url_component_matcher_) =
      std::move(matcher);
}

void URLMatcher::UpdateRegexSetMatchers() {
  std::vector<const MatcherStringPattern*> url_regexes;
  std::vector<const MatcherStringPattern*> origin_and_path_regexes;
  for (const auto& [id, set] : condition_sets_) {
    for (const URLMatcherCondition& condition : set->conditions()) {
      // The two regex kinds are told apart here, not by IsRegexCondition, because they run on
      // different texts: the URL with its query and without it.
      if (condition.criterion() == URLMatcherCondition::URL_MATCHES) {
        url_regexes.push_back(condition.string_pattern());
      } else if (condition.criterion() ==
                 URLMatcherCondition::ORIGIN_AND_PATH_MATCHES) {
        origin_and_path_regexes.push_back(condition.string_pattern());
      }
    }
  }
  regex_set_matcher_.ClearPatterns();
  regex_set_matcher_.AddPatterns(url_regexes);
  origin_and_path_regex_set_matcher_.ClearPatterns();
  origin_and_path_regex_set_matcher_.AddPatterns(origin_and_path_regexes);
}

// Files each set under its least used pattern. With set 1 using patterns A and B, and set 2 using
// A and C, the counts are A 2, B 1, C 1, so B triggers set 1 and C triggers set 2; a URL
// containing only A examines neither. This relies on a set matching only when all its patterns are
// present.
void URLMatcher::UpdateTriggers() {
  // How many conditions use each pattern: a rare pattern triggers few sets.
  std::map<MatcherStringPattern::ID, size_t> use_counts;
  for (const auto& [id, set] : condition_sets_) {
    for (const URLMatcherCondition& condition : set->conditions())
      ++use_counts[condition.string_pattern()->id()];
    for (const URLQueryElementMatcherCondition& condition :
         set->query_conditions()) {
      ++use_counts[condition.string_pattern()->id()];
    }
  }

  substring_match_triggers_.clear();
  for (const auto& [set_id, set] : condition_sets_) {
    // A set without conditions never matches.
    if (set->conditions().empty())
      continue;
    MatcherStringPattern::ID trigger =
        set->conditions().begin()->string_pattern()->id();
    auto consider = [&](MatcherStringPattern::ID candidate) {
      // Strictly less, so on a tie the earlier pattern stays. Both ids were counted above, so the
      // lookups add no entries.
      if (use_counts[candidate] < use_counts[trigger])
        trigger = candidate;
    };
    for (const URLMatcherCondition& condition : set->conditions())
      consider(condition.string_pattern()->id());
    for (const URLQueryElementMatcherCondition& condition :
         set->query_conditions()) {
      consider(condition.string_pattern()->id());
    }
    substring_match_triggers_[trigger].insert(set_id);
  }
}

// Ids of every condition kind must be collected, because the factory sweeps its substring and
// regex patterns alike; a kind left out would leave stored conditions pointing to destroyed
// patterns.
void URLMatcher::UpdateConditionFactory() {
  std::set<MatcherStringPattern::ID> used_patterns;
  for (const auto& [id, set] : condition_sets_) {
    for (const URLMatcherCondition& condition : set->conditions())
      used_patterns.insert(condition.string_pattern()->id());
    for (const URLQueryElementMatcherCondition& condition :
         set->query_conditions()) {
      used_patterns.insert(condition.string_pattern()->id());
    }
  }
  condition_factory_.ForgetUnusedPatterns(used_patterns);
}

}  // namespace url_matcher

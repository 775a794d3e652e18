// RegexSetMatcher matches one text against a set of regular expressions at
// once and reports the ids of all that match somewhere in it. Each
// expression's required literal substrings ("atoms") are searched for in the
// lower-cased text with one substring-set pass; only the expressions whose
// atoms are present are run, on the unchanged text.
//
// Used on one sequence only.

#ifndef COMPONENTS_URL_MATCHER_REGEX_SET_MATCHER_H_
#define COMPONENTS_URL_MATCHER_REGEX_SET_MATCHER_H_

#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "components/url_matcher/matcher_string_pattern.h"

namespace re2 {
class FilteredRE2;
}

namespace url_matcher {

class SubstringSetMatcher;

class RegexSetMatcher {
 public:
  RegexSetMatcher();
  RegexSetMatcher(const RegexSetMatcher&) = delete;
  RegexSetMatcher& operator=(const RegexSetMatcher&) = delete;
  virtual ~RegexSetMatcher();

  // Adds expressions (the pattern texts), each under its id; an id already
  // present is replaced. The patterns are not owned and must outlive their
  // use here. An expression that does not parse is logged and left out.
  void AddPatterns(const std::vector<const MatcherStringPattern*>& regex_list);
  void ClearPatterns();

  // Adds the id of every expression that matches somewhere in `text`
  // (case-sensitively); true when the set grew.
  bool Match(std::string_view text,
             std::set<MatcherStringPattern::ID>* matches) const;

  bool IsEmpty() const { return regexes_.empty(); }

 private:
  void RebuildMatcher();

  std::map<MatcherStringPattern::ID, const MatcherStringPattern*> regexes_;
  // Position i: the pattern id of the expression the filtered set numbers i.
  std::vector<MatcherStringPattern::ID> re2_id_map_;
  std::unique_ptr<re2::FilteredRE2> filtered_re2_;
  // Over the atoms, atom i under id i.
  std::unique_ptr<SubstringSetMatcher> substring_matcher_;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_REGEX_SET_MATCHER_H_

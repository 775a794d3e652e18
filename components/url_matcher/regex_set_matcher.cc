/*
 * Keeps expressions by id and rebuilds its matchers whenever the set changes: a filtered set of
 * compiled expressions and a substring matcher over the atoms that set asks for. Match finds the
 * atoms present in the text, hands their numbers to the filtered set and translates the expression
 * numbers that come back into pattern ids. Both kinds of number are positions from one rebuild and
 * mean nothing to matchers from another.
 */
#include "components/url_matcher/regex_set_matcher.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "components/url_matcher/substring_set_matcher.h"
#include "re2/filtered_re2.h"
#include "re2/re2.h"

namespace url_matcher {

RegexSetMatcher::RegexSetMatcher() = default;
RegexSetMatcher::~RegexSetMatcher() = default;

void RegexSetMatcher::AddPatterns(
    const std::vector<const MatcherStringPattern*>& regex_list) {
  for (const MatcherStringPattern* pattern : regex_list)
    regexes_[pattern->id()] = pattern;
  // Each call compiles all the expressions held, not just the new ones, so one call with a long
  // list is far cheaper than many short ones.
  RebuildMatcher();
}

void RegexSetMatcher::ClearPatterns() {
  regexes_.clear();
  RebuildMatcher();
}

bool RegexSetMatcher::Match(std::string_view text,
                            std::set<MatcherStringPattern::ID>* matches) const {
  // Has to come before the null check: filtered_re2_ is also null before the first rebuild, and an
  // empty set is not an error.
  if (regexes_.empty())
    return false;
  if (!filtered_re2_) {
    LOG(ERROR) << "RegexSetMatcher was not initialized";
    return false;
  }
  const size_t old_size = matches->size();

  // The atoms are lower case; the expressions see the text as it is.
  std::set<MatcherStringPattern::ID> atom_ids;
  substring_matcher_->Match(base::LowercaseAscii(text), &atom_ids);
  const std::vector<int> atoms(atom_ids.begin(), atom_ids.end());

  std::vector<int> re2_ids;
  filtered_re2_->AllMatches(re2::StringPiece(text.data(), text.size()), atoms,
                            &re2_ids);
  for (const int re2_id : re2_ids) {
    CHECK_GE(re2_id, 0);
    CHECK_LT(static_cast<size_t>(re2_id), re2_id_map_.size());
    matches->insert(re2_id_map_[static_cast<size_t>(re2_id)]);
  }
  return matches->size() != old_size;
}

void RegexSetMatcher::RebuildMatcher() {
  re2_id_map_.clear();
  filtered_re2_ = std::make_unique<re2::FilteredRE2>();
  // The previous substring_matcher_ may stay behind here; Match returns for an empty set before
  // using it.
  if (regexes_.empty())
    return;

  for (const auto& [id, pattern] : regexes_) {
    int re2_id = 0;
    const re2::RE2::ErrorCode error = filtered_re2_->Add(
        pattern->pattern(), re2::RE2::DefaultOptions, &re2_id);
    if (error == re2::RE2::NoError) {
      DCHECK_EQ(static_cast<size_t>(re2_id), re2_id_map_.size());
      // An expression that fails to parse takes no number. If id 2 of 1, 2 and 3 is broken, the
      // map becomes {1, 3}, and number 1 stands for id 3.
      re2_id_map_.push_back(id);
    } else {
      LOG(ERROR) << "Could not parse regex (id=" << id << ", "
                 << pattern->pattern() << ")";
    }
  }

  std::vector<std::string> atom_texts;
  // Compiling an empty set only complains; nothing can match then anyway.
  if (filtered_re2_->NumRegexps() > 0)
    filtered_re2_->Compile(&atom_texts);

  // The filtered set knows an atom by its position in the list from Compile, so that position
  // becomes the id. The vector may go after Build, which keeps no pointers to the patterns.
  std::vector<MatcherStringPattern> atoms;
  atoms.reserve(atom_texts.size());
  for (size_t i = 0; i < atom_texts.size(); ++i)
    atoms.emplace_back(std::move(atom_texts[i]), i);
  substring_matcher_ = std::make_unique<SubstringSetMatcher>();
  CHECK(substring_matcher_->Build(atoms))
      << "Too many atoms for the substring matcher";
}

}  // namespace url_matcher

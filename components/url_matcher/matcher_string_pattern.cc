/*
 * Stores a search text with its id; objects can be moved but not copied, and a move takes the text
 * and copies the id.
 */
#include "components/url_matcher/matcher_string_pattern.h"

#include <utility>

namespace url_matcher {

MatcherStringPattern::MatcherStringPattern(std::string pattern, ID id)
    : pattern_(std::move(pattern)), id_(id) {}

MatcherStringPattern::~MatcherStringPattern() = default;
MatcherStringPattern::MatcherStringPattern(MatcherStringPattern&&) = default;
MatcherStringPattern& MatcherStringPattern::operator=(MatcherStringPattern&&) =
    default;

}  // namespace url_matcher

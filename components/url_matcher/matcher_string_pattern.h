// MatcherStringPattern: a search text with the id under which its matches
// are reported. Searched for by SubstringSetMatcher, RegexSetMatcher and
// URLMatcher.

#ifndef COMPONENTS_URL_MATCHER_MATCHER_STRING_PATTERN_H_
#define COMPONENTS_URL_MATCHER_MATCHER_STRING_PATTERN_H_

#include <cstdint>
#include <string>

namespace url_matcher {

class MatcherStringPattern {
 public:
  using ID = uint64_t;

  MatcherStringPattern(std::string pattern, ID id);
  ~MatcherStringPattern();
  MatcherStringPattern(MatcherStringPattern&&);
  MatcherStringPattern& operator=(MatcherStringPattern&&);
  MatcherStringPattern(const MatcherStringPattern&) = delete;
  MatcherStringPattern& operator=(const MatcherStringPattern&) = delete;

  // A byte string; it may hold any byte value.
  const std::string& pattern() const { return pattern_; }
  ID id() const { return id_; }

 private:
  std::string pattern_;
  ID id_;
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_MATCHER_STRING_PATTERN_H_

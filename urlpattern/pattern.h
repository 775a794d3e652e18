// The parsed form of one URL-component pattern: an ordered list of parts,
// each fixed text or a group, plus the options it was parsed with. It is
// matched directly when a byte comparison decides, else through the regular
// expression PatternToRegex() generates.

#ifndef URLPATTERN_PATTERN_H_
#define URLPATTERN_PATTERN_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace urlpattern {

struct PatternOptions {
  // The characters that end a segment.
  std::string delimiter_chars;
  // The characters that may serve as the implicit prefix of a group.
  std::string prefix_chars;
  bool case_sensitive = false;
  // No optional trailing delimiter is allowed.
  bool strict = false;
  // The expression must match up to the end of the text.
  bool anchor_end = false;
  // The expression must match from the start of the text.
  bool anchor_start = false;
  // Characters that may follow the match when it is not anchored at the end.
  std::string ends_with_chars;
};

enum class PatternPartKind {
  // ".*"
  kMatchAll = 0,
  // One segment: the pattern's segment wildcard expression.
  kMatchSegment = 1,
  // A group with its own regular expression.
  kCustomRegex = 2,
  kFixedText = 3,
};

enum class PartModifier {
  // "*"
  kRepeatZeroOrMore = 0,
  // "?"
  kOptional = 1,
  // "+"
  kRepeatOneOrMore = 2,
  // No modifier.
  kExactlyOnce = 3,
};

struct PatternPart {
  PatternPartKind kind = PatternPartKind::kFixedText;
  // The group name; empty for fixed text.
  std::string name;
  // Encoded text before the group.
  std::string prefix;
  // The encoded text of a fixed part, the expression of a custom-regex
  // group; empty for the two wildcard kinds.
  std::string value;
  // Encoded text after the group.
  std::string suffix;
  PartModifier modifier = PartModifier::kExactlyOnce;

  friend bool operator==(const PatternPart&, const PatternPart&) = default;
};

class ParsedPattern {
 public:
  ParsedPattern(std::vector<PatternPart> parts, PatternOptions options,
                std::string segment_wildcard_regex)
      : parts_(std::move(parts)),
        options_(std::move(options)),
        segment_wildcard_regex_(std::move(segment_wildcard_regex)) {}

  const std::vector<PatternPart>& parts() const { return parts_; }
  const PatternOptions& options() const { return options_; }
  // "[^...]+?" over the escaped delimiter characters.
  const std::string& segment_wildcard_regex() const {
    return segment_wildcard_regex_;
  }

  // The regular expression equivalent to the pattern. Each group becomes
  // exactly one capturing group, in part order; when `group_names` is given
  // the group names are appended to it in the same order.
  std::string PatternToRegex(
      std::vector<std::string>* group_names = nullptr) const;

  bool HasCustomRegexGroups() const;

  // Whether DirectMatch() decides the pattern: fully anchored, strict and
  // case-sensitive, and no parts, one fixed text, or one bare ".*" group.
  bool CanDirectMatch() const;

  // Matches `text` without a regular expression; only meaningful when
  // CanDirectMatch() holds. A wildcard reports its name and the whole text
  // in `groups` when that is given.
  bool DirectMatch(
      std::string_view text,
      std::vector<std::pair<std::string, std::optional<std::string>>>* groups =
          nullptr) const;

 private:
  std::vector<PatternPart> parts_;
  PatternOptions options_;
  std::string segment_wildcard_regex_;
};

}  // namespace urlpattern

#endif  // URLPATTERN_PATTERN_H_

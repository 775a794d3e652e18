/*
 * Writes a parsed pattern as a regular expression and answers the simplest patterns by plain
 * comparison. PatternToRegex runs the same templates twice, first with a sink that counts and then
 * with one that writes, so both passes follow the same branches. A group gives one capture
 * whatever its modifier, which lets a caller pair captures with names by position. DirectMatch
 * does not look at the options, so CanDirectMatch has to be asked first.
 */
#include "urlpattern/pattern.h"

#include "urlpattern/escape.h"

namespace urlpattern {

namespace {

// No modifier gives empty text, so callers can add the result without a test.
std::string_view ModifierText(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::kRepeatZeroOrMore:
      return "*";
    case PartModifier::kOptional:
      return "?";
    case PartModifier::kRepeatOneOrMore:
      return "+";
    case PartModifier::kExactlyOnce:
      break;
  }
  return "";
}

bool IsRepeating(PartModifier modifier) {
  return modifier == PartModifier::kRepeatZeroOrMore ||
         modifier == PartModifier::kRepeatOneOrMore;
}

// Regex generation writes through one of two sinks: the first pass only
// counts, so that the second writes into a string reserved once.
class LengthCounter {
 public:
  // Each method has to count what its namesake in StringWriter appends; otherwise the reserved
  // size no longer fits the result.
  void Add(std::string_view text) { length_ += text.size(); }
  void AddEscaped(std::string_view text) {
    length_ += RegexEscapedLength(text);
  }
  size_t length() const { return length_; }

 private:
  size_t length_ = 0;
};

class StringWriter {
 public:
  // The string is not owned and has to outlive the writer.
  explicit StringWriter(std::string* out) : out_(out) {}
  void Add(std::string_view text) { out_->append(text); }
  void AddEscaped(std::string_view text) { AppendRegexEscaped(text, out_); }

 private:
  std::string* out_;
};

// The expression of one group part, without its name.
std::string_view GroupRegex(const ParsedPattern& pattern,
                            const PatternPart& part) {
  // The result is a view of a literal, of the pattern or of the part, so it must not outlive them.
  switch (part.kind) {
    case PatternPartKind::kMatchAll:
      return ".*";
    case PatternPartKind::kMatchSegment:
      return pattern.segment_wildcard_regex();
    case PatternPartKind::kCustomRegex:
    case PatternPartKind::kFixedText:
      break;
  }
  return part.value;
}

template <typename Sink>
void WritePart(const ParsedPattern& pattern, const PatternPart& part,
               Sink& out) {
  const std::string_view modifier = ModifierText(part.modifier);
  if (part.kind == PatternPartKind::kFixedText) {
    if (part.modifier == PartModifier::kExactlyOnce) {
      out.AddEscaped(part.value);
      return;
    }
    // The group makes the modifier cover the whole text: "{abc}?" gives (?:abc)?, where abc? would
    // make just the c optional. It does not capture, so the numbering of the real groups is
    // unchanged.
    out.Add("(?:");
    out.AddEscaped(part.value);
    out.Add(")");
    out.Add(modifier);
    return;
  }

  const std::string_view regex = GroupRegex(pattern, part);
  if (part.prefix.empty() && part.suffix.empty()) {
    // A capture that is itself repeated keeps its last round only. The repeating form therefore
    // puts the repetition inside the capture, which then holds the whole run.
    if (!IsRepeating(part.modifier)) {
      // (R) or (R)?
      out.Add("(");
      out.Add(regex);
      out.Add(")");
      out.Add(modifier);
    } else {
      // ((?:R)*) or ((?:R)+)
      out.Add("((?:");
      out.Add(regex);
      out.Add(")");
      out.Add(modifier);
      out.Add(")");
    }
    return;
  }

  // Prefix and suffix stay outside the capture but under the modifier, so an optional "/:id" drops
  // its slash together with the value.
  if (!IsRepeating(part.modifier)) {
    // (?:prefix(R)suffix) with the modifier after it.
    out.Add("(?:");
    out.AddEscaped(part.prefix);
    out.Add("(");
    out.Add(regex);
    out.Add(")");
    out.AddEscaped(part.suffix);
    out.Add(")");
    out.Add(modifier);
    return;
  }

  // Repeated occurrences are joined by suffix then prefix, and the whole
  // repetition is one capturing group.
  out.Add("(?:");
  // For "{/a:id-b}*" the text "/a1-b/a2-b" matches once and captures "1-b/a2": the joints between
  // rounds are inside the capture, the outermost prefix and suffix are not.
  out.AddEscaped(part.prefix);
  out.Add("((?:");
  out.Add(regex);
  out.Add(")(?:");
  out.AddEscaped(part.suffix);
  out.AddEscaped(part.prefix);
  out.Add("(?:");
  out.Add(regex);
  out.Add("))*)");
  out.AddEscaped(part.suffix);
  out.Add(")");
  // The expression so far demands one occurrence, which is all "+" needs; "*" also allows none.
  if (part.modifier == PartModifier::kRepeatZeroOrMore)
    out.Add("?");
}

template <typename Sink>
void WriteDelimiterClass(const PatternOptions& options, Sink& out) {
  out.Add("[");
  out.AddEscaped(options.delimiter_chars);
  out.Add("]");
}

// Leaves a bare alternation behind, so callers have to wrap it in a group.
template <typename Sink>
void WriteEndsWithClass(const PatternOptions& options, Sink& out) {
  out.Add("[");
  out.AddEscaped(options.ends_with_chars);
  out.Add("]|$");
}

// Whether the last part is fixed text ending in a delimiter, which makes the
// lookahead behind an unanchored end redundant.
bool EndsWithDelimiter(const ParsedPattern& pattern) {
  if (pattern.parts().empty())
    return false;
  const PatternPart& last = pattern.parts().back();
  // Text with a modifier does not count, as it may be absent from the match.
  return last.kind == PatternPartKind::kFixedText &&
         last.modifier == PartModifier::kExactlyOnce && !last.value.empty() &&
         pattern.options().delimiter_chars.find(last.value.back()) !=
             std::string::npos;
}

template <typename Sink>
void WriteRegex(const ParsedPattern& pattern, Sink& out) {
  // The case_sensitive option has no effect on the text written here.
  const PatternOptions& options = pattern.options();
  if (options.anchor_start)
    out.Add("^");
  for (const PatternPart& part : pattern.parts())
    WritePart(pattern, part, out);

  if (options.anchor_end) {
    if (!options.strict) {
      WriteDelimiterClass(options, out);
      out.Add("?");
    }
    // The lookahead checks the following character without making it part of the match.
    if (options.ends_with_chars.empty()) {
      out.Add("$");
    } else {
      out.Add("(?=");
      WriteEndsWithClass(options, out);
      out.Add(")");
    }
    return;
  }

  // One trailing delimiter is taken, but only if the end or an ends-with character comes right
  // after it.
  if (!options.strict) {
    out.Add("(?:");
    WriteDelimiterClass(options, out);
    out.Add("(?=");
    WriteEndsWithClass(options, out);
    out.Add("))?");
  }
  if (EndsWithDelimiter(pattern))
    return;
  out.Add("(?=");
  // Without this check "/a" would also match the start of "/ab".
  WriteDelimiterClass(options, out);
  out.Add("|");
  WriteEndsWithClass(options, out);
  out.Add(")");
}

}  // namespace

std::string ParsedPattern::PatternToRegex(
    std::vector<std::string>* group_names) const {
  LengthCounter counter;
  WriteRegex(*this, counter);
  std::string result;
  result.reserve(counter.length());
  StringWriter writer(&result);
  WriteRegex(*this, writer);

  // Fixed parts capture nothing and are skipped, which keeps names and captures aligned.
  if (group_names) {
    for (const PatternPart& part : parts_) {
      if (part.kind != PatternPartKind::kFixedText)
        group_names->push_back(part.name);
    }
  }
  return result;
}

bool ParsedPattern::HasCustomRegexGroups() const {
  for (const PatternPart& part : parts_) {
    if (part.kind == PatternPartKind::kCustomRegex)
      return true;
  }
  return false;
}

bool ParsedPattern::CanDirectMatch() const {
  // With any of these flags off, more texts may match than a comparison of the whole text would
  // accept.
  if (!options_.anchor_start || !options_.anchor_end || !options_.strict ||
      !options_.case_sensitive) {
    return false;
  }
  if (parts_.empty())
    return true;
  if (parts_.size() != 1)
    return false;
  const PatternPart& part = parts_.front();
  // The modifier is not tested here, so "*?" qualifies just like "*".
  if (part.kind == PatternPartKind::kMatchAll)
    return part.prefix.empty() && part.suffix.empty();
  return part.kind == PatternPartKind::kFixedText &&
         part.modifier == PartModifier::kExactlyOnce;
}

bool ParsedPattern::DirectMatch(
    std::string_view text,
    std::vector<std::pair<std::string, std::optional<std::string>>>* groups)
    const {
  if (parts_.empty())
    return text.empty();
  if (parts_.size() != 1)
    return false;
  const PatternPart& part = parts_.front();
  if (part.kind == PatternPartKind::kFixedText &&
      part.modifier == PartModifier::kExactlyOnce) {
    // Fixed text has no group to report, so the list stays untouched.
    return text == part.value;
  }
  if (part.kind == PatternPartKind::kMatchAll && part.prefix.empty() &&
      part.suffix.empty()) {
    // Empty text is reported as an empty string, not as a missing value.
    if (groups)
      groups->emplace_back(part.name, std::string(text));
    return true;
  }
  // For other patterns false means that no comparison was made, not that the text fails to match.
  return false;
}

}  // namespace urlpattern

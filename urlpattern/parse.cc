/*
 * Turns the tokens of a pattern into an ordered list of parts, reading from left to right without
 * going back. ParsePattern tokenizes the text and hands the tokens to a State, whose Parse calls
 * ParseStep until no token is left. Plain text gathers in pending_fixed_text_ and becomes a part
 * at the next group, at a brace group with a modifier or at the end. AddPart turns one group into
 * a part, picks its kind and refuses a name used before. The first error ends the parse.
 */
#include "urlpattern/parse.h"

#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "urlpattern/escape.h"
#include "urlpattern/tokenize.h"

namespace urlpattern {

namespace {

// The working object of one parse.
class State {
 public:
  // Keeps a reference to the options and a non-owning encoder, so both have to outlive this
  // object. The delimiters are escaped for the character class: "/" gives [^\/]+? and no
  // delimiters give [^]+?.
  State(std::vector<Token> tokens, PartEncoder encoder,
        const PatternOptions& options)
      : tokens_(std::move(tokens)),
        encoder_(encoder),
        options_(options),
        segment_wildcard_regex_(
            "[^" + EscapeRegexText(options.delimiter_chars) + "]+?") {}

  // Good for one call, as it moves the parts and the wildcard expression out. A successful
  // ParseStep takes at least one token, which is what ends the loop.
  absl::StatusOr<ParsedPattern> Parse() {
    while (next_ < tokens_.size()) {
      if (absl::Status status = ParseStep(); !status.ok())
        return status;
    }
    return ParsedPattern(std::move(parts_), options_,
                         std::move(segment_wildcard_regex_));
  }

 private:
  using OptionalToken = std::optional<Token>;

  // Reads one group, a run of fixed text, one brace group or the end.
  absl::Status ParseStep() {
    // The character is taken before its role is known: in "/:id" the slash may become the prefix
    // of the group, in "/a" it is plain text and is used further down.
    const OptionalToken char_token = AcceptToken(TokenType::kCharacter);
    const OptionalToken name_token = AcceptToken(TokenType::kNamedGroup);
    OptionalToken regex_token = AcceptToken(TokenType::kRegexGroup);
    // After a name or an expression the asterisk is left in place, since there it is a modifier:
    // ":id*" is one repeated group, not a group and a wildcard.
    if (!name_token && !regex_token)
      regex_token = AcceptToken(TokenType::kAsterisk);

    if (name_token || regex_token) {
      // Without a character token the prefix is empty. Searching for an empty string succeeds at
      // 0, so the branch below is then skipped.
      std::string_view prefix = char_token ? char_token->value : "";
      // Only a prefix character joins the group; anything else stays with
      // the fixed text before it.
      if (options_.prefix_chars.find(prefix) == std::string::npos) {
        pending_fixed_text_.append(prefix);
        prefix = "";
      }
      if (absl::Status status = FlushPendingFixedText(); !status.ok())
        return status;
      const OptionalToken modifier_token = AcceptModifier();
      return AddPart(prefix, name_token, regex_token, "", modifier_token);
    }

    OptionalToken fixed_token = char_token;
    if (!fixed_token)
      fixed_token = AcceptToken(TokenType::kEscapedCharacter);
    if (fixed_token) {
      pending_fixed_text_.append(fixed_token->value);
      return absl::OkStatus();
    }

    // Nothing has been taken in this step so far, so anything but an open brace has to be the end.
    // The "?" in "a?" fails here.
    if (!AcceptToken(TokenType::kOpenBrace)) {
      if (absl::Status status = FlushPendingFixedText(); !status.ok())
        return status;
      return MustConsume(TokenType::kEndOfPattern).status();
    }

    // Inside braces the text before the group is its prefix, whatever prefix_chars holds. With no
    // group this call takes all the text and the suffix stays empty, which AddPart relies on when
    // it looks at the prefix alone.
    const std::string prefix = CollectText();
    const OptionalToken group_name = AcceptToken(TokenType::kNamedGroup);
    OptionalToken group_regex = AcceptToken(TokenType::kRegexGroup);
    if (!group_name && !group_regex)
      group_regex = AcceptToken(TokenType::kAsterisk);
    const std::string suffix = CollectText();
    if (absl::StatusOr<Token> close = MustConsume(TokenType::kCloseBrace);
        !close.ok()) {
      return close.status();
    }
    const OptionalToken modifier_token = AcceptModifier();
    return AddPart(prefix, group_name, group_regex, suffix, modifier_token);
  }

  // Falls back to the last token once all are taken, so the list must not be empty.
  const Token& NextToken() const {
    return next_ < tokens_.size() ? tokens_[next_] : tokens_.back();
  }

  // Moves on only when the type fits, so callers can try one type after another.
  OptionalToken AcceptToken(TokenType type) {
    if (next_ >= tokens_.size() || tokens_[next_].type != type)
      return std::nullopt;
    return tokens_[next_++];
  }

  OptionalToken AcceptModifier() {
    if (OptionalToken token = AcceptToken(TokenType::kModifier))
      return token;
    return AcceptToken(TokenType::kAsterisk);
  }

  absl::StatusOr<Token> MustConsume(TokenType type) {
    if (OptionalToken token = AcceptToken(type))
      return *token;
    const Token& next = NextToken();
    return absl::InvalidArgumentError(
        absl::StrFormat("Unexpected %s '%s' at index %d, expected %s.",
                        TokenTypeToString(next.type), std::string(next.value),
                        next.index, TokenTypeToString(type)));
  }

  // The values of the character and escaped-character tokens that follow.
  std::string CollectText() {
    std::string text;
    while (true) {
      OptionalToken token = AcceptToken(TokenType::kCharacter);
      if (!token)
        token = AcceptToken(TokenType::kEscapedCharacter);
      if (!token)
        return text;
      text.append(token->value);
    }
  }

  // Has to run before a group is added, or the group would come ahead of the text in front of it.
  // The text is encoded in one piece: "x{abc}y" reaches the encoder once, as "xabcy".
  absl::Status FlushPendingFixedText() {
    if (pending_fixed_text_.empty())
      return absl::OkStatus();
    absl::StatusOr<std::string> encoded = encoder_(pending_fixed_text_);
    if (!encoded.ok())
      return encoded.status();
    parts_.push_back(PatternPart{PatternPartKind::kFixedText, "", "",
                                 std::move(*encoded), "",
                                 PartModifier::kExactlyOnce});
    pending_fixed_text_.clear();
    return absl::OkStatus();
  }

  static PartModifier ModifierOf(const OptionalToken& modifier_token) {
    if (!modifier_token)
      return PartModifier::kExactlyOnce;
    if (modifier_token->value == "?")
      return PartModifier::kOptional;
    if (modifier_token->value == "+")
      return PartModifier::kRepeatOneOrMore;
    return PartModifier::kRepeatZeroOrMore;
  }

  absl::Status AddPart(std::string_view prefix, const OptionalToken& name_token,
                       const OptionalToken& regex_token,
                       std::string_view suffix,
                       const OptionalToken& modifier_token) {
    const PartModifier modifier = ModifierOf(modifier_token);

    if (!name_token && !regex_token) {
      // A brace group of plain text joins the surrounding fixed text unless
      // a modifier makes it a part of its own.
      if (!modifier_token) {
        pending_fixed_text_.append(prefix);
        return absl::OkStatus();
      }
      if (absl::Status status = FlushPendingFixedText(); !status.ok())
        return status;
      // "{}?" adds no part, yet the flush above still splits the text around it: "a{}?b" gives two
      // fixed parts.
      if (prefix.empty())
        return absl::OkStatus();
      absl::StatusOr<std::string> encoded = encoder_(prefix);
      if (!encoded.ok())
        return encoded.status();
      parts_.push_back(PatternPart{PatternPartKind::kFixedText, "", "",
                                   std::move(*encoded), "", modifier});
      return absl::OkStatus();
    }

    if (absl::Status status = FlushPendingFixedText(); !status.ok())
      return status;

    std::string regex_value;
    if (!regex_token)
      regex_value = segment_wildcard_regex_;
    else if (regex_token->type == TokenType::kAsterisk)
      regex_value = ".*";
    else
      regex_value = std::string(regex_token->value);

    PatternPartKind kind = PatternPartKind::kCustomRegex;
    // The comparison is by spelling, so with the delimiter "/" the group ([^\/]+?) counts as a
    // segment wildcard. The value is emptied because the kind alone now stands for the expression.
    if (regex_value == segment_wildcard_regex_) {
      kind = PatternPartKind::kMatchSegment;
      regex_value.clear();
    } else if (regex_value == ".*") {
      kind = PatternPartKind::kMatchAll;
      regex_value.clear();
    }

    std::string name = name_token ? std::string(name_token->value)
                                  : std::to_string(next_numbered_name_++);
    // The set takes a copy, as the name itself is moved into the part below.
    if (!group_names_.insert(name).second) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Duplicate group name '%s' at index %d.", name, NextToken().index));
    }

    absl::StatusOr<std::string> encoded_prefix = encoder_(prefix);
    if (!encoded_prefix.ok())
      return encoded_prefix.status();
    absl::StatusOr<std::string> encoded_suffix = encoder_(suffix);
    if (!encoded_suffix.ok())
      return encoded_suffix.status();

    parts_.push_back(PatternPart{
        kind, std::move(name), std::move(*encoded_prefix),
        std::move(regex_value), std::move(*encoded_suffix), modifier});
    return absl::OkStatus();
  }

  const std::vector<Token> tokens_;
  const PartEncoder encoder_;
  const PatternOptions& options_;
  std::string segment_wildcard_regex_;
  std::vector<PatternPart> parts_;
  absl::flat_hash_set<std::string> group_names_;
  std::string pending_fixed_text_;
  // Index of the first token not yet taken.
  size_t next_ = 0;
  int next_numbered_name_ = 0;
};

}  // namespace

absl::StatusOr<ParsedPattern> ParsePattern(std::string_view pattern,
                                           PartEncoder encoder,
                                           const PatternOptions& options) {
  absl::StatusOr<std::vector<Token>> tokens =
      Tokenize(pattern, TokenizePolicy::kStrict);
  if (!tokens.ok())
    return tokens.status();
  // The result holds its own copy of the options, and the encoder is not used after this call.
  return State(std::move(*tokens), encoder, options).Parse();
}

}  // namespace urlpattern

/*
 * Reads tokens by moving one cursor, token_end_, forward over the input, so a call resumes where
 * the last one stopped. With no quotes and no options set, a short scan finds the next token;
 * otherwise a fuller loop tracks quotes and can return delimiters and empty tokens. Both paths
 * classify characters through bit sets filled in the constructor, and both report the end as an
 * empty delimiter token at the input's end.
 */
#include "base/strings/string_tokenizer.h"

#include "base/strings/string_util.h"

namespace base {

TextTokenizer::TextTokenizer(std::string_view input,
                             std::string_view delimiters,
                             TokenizerWhitespacePolicy whitespace_policy)
    : input_(input), whitespace_policy_(whitespace_policy) {
  // Two sets, because a token can end without a delimiter: with "," under kSkipWhitespace a space
  // is in ends_token_ but not in delimiters_.
  delimiters_.Add(delimiters);
  ends_token_.Add(delimiters);
  if (whitespace_policy_ == TokenizerWhitespacePolicy::kSkipWhitespace)
    ends_token_.Add(AsciiWhitespaceSet);
}

void TextTokenizer::ByteSet::Add(std::string_view bytes) {
  for (const char c : bytes) {
    // Char may be signed, so without the cast 0xff would give a negative index. As 255 it lands in
    // word 3, bit 63; ',' (44) in word 0, bit 44.
    const auto byte = static_cast<unsigned char>(c);
    bits_[byte >> 6] |= uint64_t{1} << (byte & 63);
  }
}

bool TextTokenizer::NextTokenWithQuotes() {
  if (quotes_.empty() && options_ == 0) return NextTokenQuick();
  return NextTokenFull();
}

bool TextTokenizer::IsQuote(char c) const {
  return quotes_.find(c) != std::string::npos;
}

bool TextTokenizer::SkipsAsWhitespace(char c) const {
  return whitespace_policy_ == TokenizerWhitespacePolicy::kSkipWhitespace &&
         std::string_view(AsciiWhitespaceSet).find(c) != std::string_view::npos;
}

void TextTokenizer::SkipWhitespace() {
  while (token_end_ < input_.size() && SkipsAsWhitespace(input_[token_end_]))
    ++token_end_;
}

// Delimiters and empty tokens are never returned here.
bool TextTokenizer::NextTokenQuick() {
  token_is_delimiter_ = false;
  while (token_end_ < input_.size() && EndsToken(input_[token_end_]))
    ++token_end_;
  token_begin_ = token_end_;
  if (token_end_ == input_.size()) {
    token_is_delimiter_ = true;
    return false;
  }
  while (token_end_ < input_.size() && !EndsToken(input_[token_end_]))
    ++token_end_;
  return true;
}

// Alternates between a token and the delimiter after it. Under
// kSkipWhitespace, whitespace is skipped before each of them, and a token
// that whitespace alone ended is followed directly by the next token, with no
// delimiter token in between.
bool TextTokenizer::NextTokenFull() {
  while (true) {
    SkipWhitespace();
    // The flag still describes the previous token. It starts true, so the first call reads a
    // token.
    if (token_is_delimiter_) {
      token_is_delimiter_ = false;
      token_begin_ = token_end_;
      QuoteState state;
      while (token_end_ < input_.size() &&
             TakeCharacter(&state, input_[token_end_])) {
        ++token_end_;
      }
      if (token_begin_ != token_end_ ||
          (options_ & kTokenizerReturnEmptyTokens)) {
        return true;
      }
      SkipWhitespace();
    }

    token_is_delimiter_ = true;
    token_begin_ = token_end_;
    if (token_end_ == input_.size()) return false;
    // The flag is already true, so the next pass reads a token: in "a b" it goes on at 'b'.
    if (!IsDelimiter(input_[token_end_])) continue;  // Ended by whitespace.
    ++token_end_;
    if (options_ & kTokenizerReturnDelimiters) return true;
  }
}

bool TextTokenizer::TakeCharacter(QuoteState* state, char c) const {
  if (state->in_quote) {
    // Tested before the closing quote, so \" does not end the run.
    if (state->escape_next) {
      state->escape_next = false;
    } else if (c == '\\') {
      state->escape_next = true;
    } else if (c == state->quote_char) {
      state->in_quote = false;
    }
    return true;
  }
  // Tested before quotes, so a character in both sets ends the token.
  if (EndsToken(c)) return false;
  if (IsQuote(c)) {
    state->in_quote = true;
    state->quote_char = c;
  }
  return true;
}

}  // namespace base

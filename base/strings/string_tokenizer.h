// A resumable tokenizer over a text with delimiter characters, optional
// quoting and optional whitespace skipping.
//
//   TextTokenizer t("a, b,c", ",", TokenizerWhitespacePolicy::kSkipWhitespace);
//   while (t.NextTokenWithQuotes()) Use(t.token());  // "a", "b", "c"
//
// Tokens are views into the input, which must outlive the tokenizer.

#ifndef BASE_STRINGS_STRING_TOKENIZER_H_
#define BASE_STRINGS_STRING_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Bits for TextTokenizer::set_options.
enum TokenizerOptions : int {
  kTokenizerReturnDelimiters = 1 << 0,   // Each delimiter is a token.
  kTokenizerReturnEmptyTokens = 1 << 1,  // Empty tokens between delimiters.
};

enum class TokenizerWhitespacePolicy {
  kAllCharacters = 0,  // Whitespace belongs to tokens.
  // AsciiWhitespaceSet is skipped and ends a token, like a delimiter that is
  // never returned.
  kSkipWhitespace = 1,
};

class TextTokenizer {
 public:
  TextTokenizer(std::string_view input, std::string_view delimiters,
                TokenizerWhitespacePolicy whitespace_policy =
                    TokenizerWhitespacePolicy::kAllCharacters);

  TextTokenizer(const TextTokenizer&) = default;
  TextTokenizer& operator=(const TextTokenizer&) = default;

  // Characters that open a quoted run ending at the same character; inside
  // it delimiters are ordinary and a backslash escapes the next character.
  // Quotes and backslashes stay in the token text.
  void set_quote_chars(std::string_view quotes) { quotes_ = quotes; }

  // A combination of TokenizerOptions.
  void set_options(int options) { options_ = options; }

  // Advances to the next token; false when the input is used up.
  bool NextTokenWithQuotes();

  std::string_view token() const {
    return input_.substr(token_begin_, token_end_ - token_begin_);
  }
  bool token_is_delimiter() const { return token_is_delimiter_; }

 private:
  // Quote state while one token is being read.
  struct QuoteState {
    bool in_quote = false;
    bool escape_next = false;
    char quote_char = '\0';
  };

  bool NextTokenQuick();
  bool NextTokenFull();

  // A set of byte values, one bit each: the tests run per character.
  class ByteSet {
   public:
    void Add(std::string_view bytes);
    bool Contains(char c) const {
      const auto byte = static_cast<unsigned char>(c);
      return (bits_[byte >> 6] >> (byte & 63)) & 1;
    }

   private:
    uint64_t bits_[4] = {};
  };

  bool IsDelimiter(char c) const { return delimiters_.Contains(c); }
  bool IsQuote(char c) const;
  bool EndsToken(char c) const { return ends_token_.Contains(c); }
  bool SkipsAsWhitespace(char c) const;
  void SkipWhitespace();
  // Whether `c` belongs to the current token; updates `state`.
  bool TakeCharacter(QuoteState* state, char c) const;

  std::string_view input_;
  size_t token_begin_ = 0;
  size_t token_end_ = 0;  // Also the cursor.
  ByteSet delimiters_;
  // The delimiters, and the whitespace under kSkipWhitespace.
  ByteSet ends_token_;
  std::string quotes_;
  int options_ = 0;
  bool token_is_delimiter_ = true;
  TokenizerWhitespacePolicy whitespace_policy_;
};

}  // namespace base

#endif  // BASE_STRINGS_STRING_TOKENIZER_H_

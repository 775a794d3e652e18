// Percent-encoding of byte strings ('%' and two hex digits per escaped byte)
// and the matching decoders. The encoders write upper-case digits; the
// decoders accept both cases. A '%' that is not followed by two hex digits is
// an ordinary character everywhere.
//
// All functions are pure and thread-safe.

#ifndef BASE_STRINGS_ESCAPE_H_
#define BASE_STRINGS_ESCAPE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// A set of byte values: bit c % 32 of word c / 32.
class ByteSet {
 public:
  constexpr ByteSet() = default;

  constexpr bool Contains(unsigned char c) const {
    return (words_[c / 32] >> (c % 32)) & 1;
  }
  constexpr void Add(unsigned char c) { words_[c / 32] |= 1u << (c % 32); }
  // Adds `first` through `last`, both included.
  constexpr void AddRange(unsigned char first, unsigned char last) {
    for (int c = first; c <= last; ++c) Add(static_cast<unsigned char>(c));
  }
  constexpr void AddAll(std::string_view chars) {
    for (char c : chars) Add(static_cast<unsigned char>(c));
  }

 private:
  uint32_t words_[8] = {};
};

// Returns `text` with every byte of `escape_set` written as "%XX". A space
// becomes '+' when `space_as_plus` is set; with `keep_escapes`, a '%' that
// already starts an escape is copied as is.
std::string PercentEscape(std::string_view text, const ByteSet& escape_set,
                          bool space_as_plus, bool keep_escapes);

// Escapes everything except A-Z, a-z, 0-9 and "-._~".
std::string EscapeAllExceptUnreserved(std::string_view text);

// Escapes everything except A-Z, a-z, 0-9 and "!'()*-._~"; a space becomes
// '+' when `space_as_plus` is set.
std::string EscapeQueryValue(std::string_view text, bool space_as_plus);

// Escapes '%' and the bytes 0x80-0xFF.
std::string EscapeNonAsciiAndPercent(std::string_view text);

// Escapes the bytes 0x80-0xFF.
std::string EscapeNonAscii(std::string_view text);

// Escapes controls, space, '"', '%', '<', '>', '\\', '^', '`', '{', '|', '}'
// and 0x7F-0xFF, but keeps existing escapes.
std::string EscapeOutsideReservedKeepingEscapes(std::string_view text);

// What UnescapeUrlComponent may decode; a bit set. Any non-zero value enables
// decoding of letters, digits, '"', '-', '<', '>', '_', '~' and of non-ASCII
// characters that cannot disguise a URL.
class UnescapeRules {
 public:
  enum Type : uint32_t {
    None = 0,
    Basic = 1 << 0,
    Spaces = 1 << 1,         // Also decode "%20".
    Slashes = 1 << 2,        // Also decode '/' and '\\'.
    OtherSpecials = 1 << 3,  // Also decode the other ASCII from 0x21 to 0x7F.
    PlusAsSpace = 1 << 4,    // Turn '+' into a space.
  };
};

constexpr UnescapeRules::Type operator|(UnescapeRules::Type a,
                                        UnescapeRules::Type b) {
  return static_cast<UnescapeRules::Type>(static_cast<uint32_t>(a) |
                                          static_cast<uint32_t>(b));
}

// Decodes the escapes of a URL component that `rules` allow. Escaped control
// characters, and escaped invisible, formatting, bidirectional-control,
// blank-looking and lock-looking characters, are never decoded; escaped bytes
// that do not form UTF-8 are decoded as raw bytes.
std::string UnescapeUrlComponent(std::string_view text,
                                 UnescapeRules::Type rules);

// Decodes every escape to its byte. Of `rules` only PlusAsSpace matters.
std::string UnescapeAllBytes(std::string_view text, UnescapeRules::Type rules);
// Another name for UnescapeAllBytes.
inline std::string UnescapeBinaryUrlComponent(std::string_view text,
                                              UnescapeRules::Type rules) {
  return UnescapeAllBytes(text, rules);
}

// Replaces `*output` with UnescapeAllBytes of `text` (without PlusAsSpace)
// unless `text` holds an escaped control character, or, with
// `fail_on_path_separators`, an escaped '/' or '\\'; then it returns false
// and leaves `*output` empty.
[[nodiscard]] bool UnescapeAllBytesSafely(std::string_view text, bool fail_on_path_separators,
                            std::string* output);
// Another name for UnescapeAllBytesSafely.
[[nodiscard]] inline bool UnescapeUrlComponentSafe(std::string_view text,
                                     bool fail_on_path_separators,
                                     std::string* output) {
  return UnescapeAllBytesSafely(text, fail_on_path_separators, output);
}

// Whether `text` holds an escape of a byte in `bytes`.
bool ContainsEscapedByteInSet(std::string_view text, const ByteSet& bytes);
// Another name for ContainsEscapedByteInSet.
inline bool ContainsPercentEncodedBytes(std::string_view text,
                                        const ByteSet& bytes) {
  return ContainsEscapedByteInSet(text, bytes);
}

// Decodes the escape that starts at `index` into `*value`; false when there
// is no complete escape there.
[[nodiscard]] bool ReadEscapedByte(std::string_view text, size_t index, unsigned char* value);

}  // namespace base

#endif  // BASE_STRINGS_ESCAPE_H_

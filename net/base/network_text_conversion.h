// Text conversions that the network stack needs beyond UTF-8 and UTF-16:
// received bytes in a named charset to normalised UTF-8 (authentication
// realms arrive as ISO-8859-1), and Unicode upper-casing (NTLM user and
// domain names). Both are ICU's.

#ifndef NET_BASE_NETWORK_TEXT_CONVERSION_H_
#define NET_BASE_NETWORK_TEXT_CONVERSION_H_

#include <string>
#include <string_view>

namespace net {

// Converts `bytes` from the charset named `charset` (an ICU converter name
// or alias, such as "ISO-8859-1") to UTF-8 in Unicode normalisation form C.
// False, with `*out` cleared, when the charset is unknown or a byte sequence
// is not valid in it.
[[nodiscard]] bool ConvertCharsetToNormalizedUtf8(std::string_view bytes,
                                                  std::string_view charset,
                                                  std::string* out);

// The full Unicode upper-casing of `text` ("ß" becomes "SS") in place of
// `*out`'s contents; always true. The rules are the root locale's, not the
// process's: NTLM derives its key from the upper-cased user name, and a
// Turkish default locale would turn "i" into "İ" and fail every login the
// server's invariant rules accept. An unpaired surrogate is kept as it is.
bool UppercaseWithDefaultLocale(std::u16string_view text, std::u16string* out);

// The names the authentication handlers use.
[[nodiscard]] inline bool ConvertToUtf8AndNormalize(std::string_view bytes,
                                                    std::string_view charset,
                                                    std::string* out) {
  return ConvertCharsetToNormalizedUtf8(bytes, charset, out);
}
inline bool UpperCaseUtf16(std::u16string_view text, std::u16string* out) {
  return UppercaseWithDefaultLocale(text, out);
}

}  // namespace net

#endif  // NET_BASE_NETWORK_TEXT_CONVERSION_H_

#include "net/base/network_text_conversion.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/strings/utf_string_conversions.h"

namespace net {

bool ConvertCharsetToNormalizedUtf8(std::string_view bytes,
                                    std::string_view charset,
                                    std::string* out) {
  out->clear();
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
    return false;
  const std::string charset_name(charset);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset_name.c_str(), &status);
  if (U_FAILURE(status) || converter == nullptr) return false;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                      nullptr, &status);
  // One byte yields at most two UTF-16 units in every ICU charset.
  std::vector<UChar> decoded(bytes.size() * 2 + 1);
  const int32_t decoded_length = ucnv_toUChars(
      converter, decoded.data(), static_cast<int32_t>(decoded.size()),
      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return false;

  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return false;
  // Preflight, then normalise into a buffer of the right size.
  int32_t normalized_length = unorm2_normalize(
      nfc, decoded.data(), decoded_length, nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  status = U_ZERO_ERROR;
  std::u16string normalized(static_cast<size_t>(normalized_length), u'\0');
  normalized_length =
      unorm2_normalize(nfc, decoded.data(), decoded_length, normalized.data(),
                       static_cast<int32_t>(normalized.size()), &status);
  if (U_FAILURE(status)) return false;
  normalized.resize(static_cast<size_t>(normalized_length));
  return base::ConvertUtf16ToUtf8(normalized, out);
}

bool UppercaseWithDefaultLocale(std::u16string_view text,
                                std::u16string* out) {
  if (text.empty()) {
    out->clear();
    return true;
  }
  // Upper-casing seldom changes the length: guess that it does not, and
  // ask again with the length ICU reports when the guess was short. ICU
  // leaves an unpaired surrogate as it is.
  constexpr size_t kMaxLength = std::numeric_limits<int32_t>::max();
  const int32_t source_length =
      static_cast<int32_t>(std::min(text.size(), kMaxLength));
  std::u16string upper(text.size(), u'\0');
  // The second try has the length the first reported, so it fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(
        upper.data(), static_cast<int32_t>(std::min(upper.size(), kMaxLength)),
        text.data(), source_length, "", &status);
    upper.resize(static_cast<size_t>(std::max<int32_t>(length, 0)));
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  *out = std::move(upper);
  return true;
}

}  // namespace net

// Conversion of internationalised host names to their ASCII ("xn--") form by
// the Unicode IDNA Compatibility Processing (UTS #46) of ICU.

#ifndef URL_IDN_TO_ASCII_H_
#define URL_IDN_TO_ASCII_H_

#include <cstddef>

#include "url/canon_output.h"

namespace url {

// Converts `length` UTF-16 units of `text` into `output` (replacing what it
// held). True when the conversion succeeded with a non-empty result.
// Thread-safe.
[[nodiscard]] bool IDNToASCII(const char16_t* text, size_t length,
                CanonOutputBuffer16* output);

}  // namespace url

#endif  // URL_IDN_TO_ASCII_H_

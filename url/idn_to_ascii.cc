/*
 * Converts a UTF-16 host name to ASCII through one shared ICU converter. IDNToASCII lets ICU write
 * straight into the caller's buffer, weighs the reported name errors against a mask of tolerated
 * ones, and repeats the call with a larger buffer when the result did not fit.
 */
#include "url/idn_to_ascii.h"

#include <unicode/uidna.h>

#include <cstdint>

#include "base/check.h"
#include "url/url_features.h"

namespace url {

namespace {

// Errors that the URL rules do not treat as failures.
constexpr uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The process-wide UTS #46 object; ICU allows concurrent read-only use.
const UIDNA* GetUTS46() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together.
  static const UIDNA* const uts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    CHECK(U_SUCCESS(status) && idna)
        << "failed to open the UTS #46 converter: " << u_errorName(status);
    return idna;
  }();
  return uts46;
}

}  // namespace

bool IDNToASCII(const char16_t* text, size_t length,
                CanonOutputBuffer16* output) {
  // ICU takes int32_t lengths, so a larger value would be mangled by the cast below.
  CHECK(length <= static_cast<size_t>(INT32_MAX));
  const UIDNA* uts46 = GetUTS46();

  uint32_t ignored = kIgnoredErrors;
  if (!IsUrlFeatureEnabled(kUseIDNAContextJRules))
    ignored |= UIDNA_ERROR_CONTEXTJ;

  while (true) {
    // Reset on each round: ICU functions return at once when the status passed in already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t capacity = output->capacity() > INT32_MAX
                                 ? INT32_MAX
                                 : static_cast<int32_t>(output->capacity());
    const int32_t written = uidna_nameToASCII(
        uts46, reinterpret_cast<const UChar*>(text),
        static_cast<int32_t>(length), reinterpret_cast<UChar*>(output->data()),
        capacity, &info, &status);
    // ICU reports faults in the name here, not through the status code.
    const uint32_t errors = info.errors & ~ignored;
    if (errors != 0)
      return false;
    if (U_SUCCESS(status)) {
      output->set_length(static_cast<size_t>(written));
      return written != 0;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR)
      return false;
    // The reported length is what the result needs.
    output->Resize(static_cast<size_t>(written));
  }
}

}  // namespace url

// The strict CBOR reader: accepts only the canonical subset (shortest
// integer and length forms, definite lengths, sorted unique map keys of
// integer or string kinds, the four simple values and, when asked for,
// floats in their shortest exact form).

#ifndef COMPONENTS_CBOR_READER_H_
#define COMPONENTS_CBOR_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "components/cbor/values.h"

namespace cbor {

enum class [[nodiscard]] CborError : int {
  kOk = 0,
  kUnsupportedMajorType = 1,
  kUnknownAdditionalInfo = 2,
  kTruncated = 3,
  kUnsupportedMapKeyType = 4,
  kNestingTooDeep = 5,
  kNotUtf8 = 6,
  kTrailingData = 7,
  kKeysOutOfOrder = 8,
  kNonMinimalEncoding = 9,
  kUnsupportedSimpleValue = 10,
  kFloatNotAllowed = 11,
  kIntegerOutOfRange = 12,
  kDuplicateKey = 13,
  kUnknown = 14,
};

// The fixed text of `error`; a code outside 0..14 is a fatal check.
const char* CborErrorText(CborError error);

struct CborReaderConfig {
  CborReaderConfig();

  // Receives the bytes the item used (0 on failure); when given, bytes after
  // the item are allowed.
  size_t* consumed_bytes_out = nullptr;
  // Receives the final code.
  CborError* error_out = nullptr;
  // The level of the top item; levels outside 0..16 refuse the read.
  int32_t max_nesting = 16;
  // Text strings that are not UTF-8 come back as kInvalidUtf8 values; they
  // are still refused as map keys.
  bool accept_invalid_utf8 = false;
  // Map keys in any order are accepted (duplicates are still refused).
  bool sort_unordered_keys = false;
  bool allow_floating_point = false;
};

class CborReader {
 public:
  static constexpr int kDefaultMaxNesting = 16;

  [[nodiscard]] static std::optional<CborValue> Read(std::span<const uint8_t> data,
                                       const CborReaderConfig& config);
  [[nodiscard]] static std::optional<CborValue> Read(std::span<const uint8_t> data,
                                       CborError* error_out = nullptr,
                                       int max_nesting = kDefaultMaxNesting);
};

}  // namespace cbor

#endif  // COMPONENTS_CBOR_READER_H_

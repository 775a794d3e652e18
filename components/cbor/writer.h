// The CBOR writer: always writes the canonical form the reader accepts
// (shortest arguments, maps in key order, floats in their shortest exact
// form).

#ifndef COMPONENTS_CBOR_WRITER_H_
#define COMPONENTS_CBOR_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "components/cbor/values.h"

namespace cbor {

struct CborWriterConfig {
  CborWriterConfig();

  int32_t max_nesting = 16;
  // Invalid-UTF-8 strings are written as text strings; without this,
  // writing one is a fatal check.
  bool write_invalid_utf8 = false;
};

class CborWriter {
 public:
  static constexpr size_t kDefaultMaxNesting = 16;

  // Nothing when a value lies deeper than the nesting limit.
  [[nodiscard]] static std::optional<std::vector<uint8_t>> Write(
      const CborValue& value, const CborWriterConfig& config);
  // A limit above 2^31-1 is a fatal check.
  [[nodiscard]] static std::optional<std::vector<uint8_t>> Write(
      const CborValue& value, size_t max_nesting = kDefaultMaxNesting);
};

}  // namespace cbor

#endif  // COMPONENTS_CBOR_WRITER_H_

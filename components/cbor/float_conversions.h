// Half-precision conversions shared by the reader and the writer. The
// double-to-half direction truncates and does not guard against overflow:
// both callers only use it in a round-trip comparison, which falls back to
// a longer form whenever the half form is not exact.

#ifndef COMPONENTS_CBOR_FLOAT_CONVERSIONS_H_
#define COMPONENTS_CBOR_FLOAT_CONVERSIONS_H_

#include <cstdint>

namespace cbor::internal {

double DecodeHalf(uint16_t half);
uint16_t EncodeHalf(double value);

}  // namespace cbor::internal

#endif  // COMPONENTS_CBOR_FLOAT_CONVERSIONS_H_

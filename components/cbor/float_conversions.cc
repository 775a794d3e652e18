/*
 * Converts between 16-bit half floats and double with plain arithmetic on sign, exponent and
 * fraction, so no hardware half type is needed.
 */
#include "components/cbor/float_conversions.h"

#include <cmath>

namespace cbor::internal {

double DecodeHalf(uint16_t half) {
  const int exponent = (half >> 10) & 0x1f;
  const int fraction = half & 0x3ff;
  double value;
  if (exponent == 31) {
    value = fraction == 0 ? INFINITY : NAN;
  } else if (exponent == 0) {
    value = std::ldexp(fraction, -24);
  } else {
    // Adding 1024 restores the implicit leading bit: 0x3C00 has exponent 15 and gives 1024 * 2^-10
    // = 1.
    value = std::ldexp(fraction + 1024, exponent - 25);
  }
  return (half & 0x8000) ? -value : value;
}

uint16_t EncodeHalf(double value) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isinf(value)) return sign | 0x7c00;
  if (std::isnan(value)) return sign | 0x7c01;
  if (value == 0) return sign;
  int e = 0;
  const double m = std::frexp(std::fabs(value), &e);
  uint32_t bits;
  // frexp yields m in [0.5, 1), so 1.0 arrives as 0.5 with e = 1 and encodes as 0x3C00.
  if (e + 14 > 0) {
    bits = (static_cast<uint32_t>(e + 14) << 10) |
           static_cast<uint32_t>((m - 0.5) * 2048.0);
  } else {
    bits = static_cast<uint32_t>(std::ldexp(m, e + 24));
  }
  return static_cast<uint16_t>(sign | (bits & 0xffff));
}

}  // namespace cbor::internal

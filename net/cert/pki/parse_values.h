#ifndef NET_CERT_PKI_PARSE_VALUES_H_
#define NET_CERT_PKI_PARSE_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "net/cert/pki/input.h"

namespace net::pki::der {

// Tags in BoringSSL's form: class and constructed bits above the number.
using Tag = unsigned;
inline constexpr Tag kBool = CBS_ASN1_BOOLEAN;
inline constexpr Tag kInteger = CBS_ASN1_INTEGER;
inline constexpr Tag kBitString = CBS_ASN1_BITSTRING;
inline constexpr Tag kOctetString = CBS_ASN1_OCTETSTRING;
inline constexpr Tag kNull = CBS_ASN1_NULL;
inline constexpr Tag kOid = CBS_ASN1_OBJECT;
inline constexpr Tag kEnumerated = CBS_ASN1_ENUMERATED;
inline constexpr Tag kUtf8String = CBS_ASN1_UTF8STRING;
inline constexpr Tag kPrintableString = CBS_ASN1_PRINTABLESTRING;
inline constexpr Tag kTeletexString = CBS_ASN1_T61STRING;
inline constexpr Tag kIA5String = CBS_ASN1_IA5STRING;
inline constexpr Tag kUtcTime = CBS_ASN1_UTCTIME;
inline constexpr Tag kGeneralizedTime = CBS_ASN1_GENERALIZEDTIME;
inline constexpr Tag kVisibleString = CBS_ASN1_VISIBLESTRING;
inline constexpr Tag kUniversalString = CBS_ASN1_UNIVERSALSTRING;
inline constexpr Tag kBmpString = CBS_ASN1_BMPSTRING;
inline constexpr Tag kSequence = CBS_ASN1_SEQUENCE;
inline constexpr Tag kSet = CBS_ASN1_SET;

constexpr Tag ContextSpecificPrimitive(unsigned number) {
  return CBS_ASN1_CONTEXT_SPECIFIC | number;
}
constexpr Tag ContextSpecificConstructed(unsigned number) {
  return CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | number;
}

// DER BOOLEAN: exactly one octet, 0x00 or 0xFF.
[[nodiscard]] bool ParseBool(Input in, bool* out);

// A minimally encoded INTEGER content; `negative` gets its sign.
[[nodiscard]] bool IsValidInteger(Input in, bool* negative);
// Non-negative INTEGERs that fit the output type.
[[nodiscard]] bool ParseUint64(Input in, uint64_t* out);
[[nodiscard]] bool ParseUint8(Input in, uint8_t* out);

// A well-formed OBJECT IDENTIFIER content: arcs in minimal base 128.
[[nodiscard]] bool IsValidOid(Input in);
// Dotted text of an OID content; empty when it is malformed.
std::string OidToText(Input in);

// A BIT STRING content as its octets and the count of unused low bits of
// the last octet.
class BitString {
 public:
  BitString() = default;
  BitString(Input bytes, uint8_t unused_bits)
      : bytes_(bytes), unused_bits_(unused_bits) {}

  Input bytes() const { return bytes_; }
  uint8_t unused_bits() const { return unused_bits_; }
  // Bit 0 is the high bit of the first octet (named-bit numbering).
  bool AssertsBit(size_t bit_index) const;

 private:
  Input bytes_;
  uint8_t unused_bits_ = 0;
};

// DER: unused bits 0-7, none without octets, and the unused bits all zero.
std::optional<BitString> ParseBitString(Input in);

// A calendar time in UTC, as UTCTime and GeneralizedTime carry it.
struct GeneralizedTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;

  // True for years 1950-2049, the years UTCTime can carry.
  bool InUTCTimeRange() const;

  friend auto operator<=>(const GeneralizedTime&,
                          const GeneralizedTime&) = default;
};

// "YYMMDDHHMMSSZ"; years 50-99 are 19xx, 00-49 are 20xx.
[[nodiscard]] bool ParseUTCTime(Input in, GeneralizedTime* out);
// "YYYYMMDDHHMMSSZ" without fractional seconds, as DER requires.
[[nodiscard]] bool ParseGeneralizedTime(Input in, GeneralizedTime* out);

// Seconds since 1970-01-01T00:00:00Z, proleptic Gregorian calendar. False
// for fields out of range.
[[nodiscard]] bool GeneralizedTimeToPosixTime(const GeneralizedTime& time,
                                              int64_t* out);
// The inverse; false when the year falls outside 0000-9999.
[[nodiscard]] bool PosixTimeToGeneralizedTime(int64_t seconds,
                                              GeneralizedTime* out);

inline constexpr size_t kGeneralizedTimeLength = 15;
inline constexpr size_t kUTCTimeLength = 13;
[[nodiscard]] bool EncodeGeneralizedTime(const GeneralizedTime& time,
                                         uint8_t out[kGeneralizedTimeLength]);
[[nodiscard]] bool EncodeUTCTime(const GeneralizedTime& time,
                                 uint8_t out[kUTCTimeLength]);

// String types converted to UTF-8. Each fails on bytes its type forbids.
[[nodiscard]] bool ParseTeletexStringAsLatin1(Input in, std::string* out);
[[nodiscard]] bool ParseUniversalString(Input in, std::string* out);
[[nodiscard]] bool ParseBmpString(Input in, std::string* out);
[[nodiscard]] bool ParsePrintableString(Input in, std::string* out);
[[nodiscard]] bool ParseIA5String(Input in, std::string* out);
[[nodiscard]] bool ParseVisibleString(Input in, std::string* out);
[[nodiscard]] bool ParseUtf8String(Input in, std::string* out);

// Appends a code point as UTF-8; false for surrogates and values above
// U+10FFFF.
[[nodiscard]] bool AppendUtf8(uint32_t code_point, std::string* out);
bool IsValidUtf8(std::string_view text);

}  // namespace net::pki::der

#endif  // NET_CERT_PKI_PARSE_VALUES_H_

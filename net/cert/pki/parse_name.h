#ifndef NET_CERT_PKI_PARSE_NAME_H_
#define NET_CERT_PKI_PARSE_NAME_H_

#include <string>
#include <vector>

#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_values.h"

namespace net::pki {

// Attribute type contents of the name attributes callers look for.
inline constexpr uint8_t kTypeCommonNameOid[] = {0x55, 0x04, 0x03};
inline constexpr uint8_t kTypeSurnameOid[] = {0x55, 0x04, 0x04};
inline constexpr uint8_t kTypeSerialNumberOid[] = {0x55, 0x04, 0x05};
inline constexpr uint8_t kTypeCountryNameOid[] = {0x55, 0x04, 0x06};
inline constexpr uint8_t kTypeLocalityNameOid[] = {0x55, 0x04, 0x07};
inline constexpr uint8_t kTypeStateOrProvinceNameOid[] = {0x55, 0x04, 0x08};
inline constexpr uint8_t kTypeStreetAddressOid[] = {0x55, 0x04, 0x09};
inline constexpr uint8_t kTypeOrganizationNameOid[] = {0x55, 0x04, 0x0a};
inline constexpr uint8_t kTypeOrganizationUnitNameOid[] = {0x55, 0x04, 0x0b};
inline constexpr uint8_t kTypeTitleOid[] = {0x55, 0x04, 0x0c};
inline constexpr uint8_t kTypeGivenNameOid[] = {0x55, 0x04, 0x2a};
inline constexpr uint8_t kTypeDomainComponentOid[] = {
    0x09, 0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x19};
inline constexpr uint8_t kTypeEmailAddressOid[] = {
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};

// One AttributeTypeAndValue.
struct X509NameAttribute {
  der::Input type;  // OID content
  der::Tag value_tag;
  der::Input value;

  // The value as UTF-8 text for the string types (UTF8String,
  // PrintableString, IA5String, VisibleString, TeletexString as Latin-1,
  // BMPString, UniversalString); false for other types or bytes the type
  // forbids.
  [[nodiscard]] bool ValueAsString(std::string* out) const;
  // The same, except that a PrintableString is taken as UTF-8 text when
  // `printable_string_as_utf8` is set.
  [[nodiscard]] bool ValueAsStringWithUnsafeOptions(
      bool printable_string_as_utf8, std::string* out) const;
};

using RelativeDistinguishedName = std::vector<X509NameAttribute>;
using RDNSequence = std::vector<RelativeDistinguishedName>;

// Parses the content of a Name (the RDNSequence SEQUENCE's content).
// Every RDN must hold at least one attribute.
[[nodiscard]] bool ParseNameValue(der::Input name_value, RDNSequence* out);
// Parses a whole Name TLV.
[[nodiscard]] bool ParseName(der::Input name_tlv, RDNSequence* out);

}  // namespace net::pki

#endif  // NET_CERT_PKI_PARSE_NAME_H_

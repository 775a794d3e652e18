#ifndef NET_CERT_PKI_GENERAL_NAMES_H_
#define NET_CERT_PKI_GENERAL_NAMES_H_

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/input.h"

namespace net::pki {

// Bits of GeneralNames::present_name_types.
enum GeneralNameTypes : unsigned {
  GENERAL_NAME_NONE = 0,
  GENERAL_NAME_OTHER_NAME = 1 << 0,
  GENERAL_NAME_RFC822_NAME = 1 << 1,
  GENERAL_NAME_DNS_NAME = 1 << 2,
  GENERAL_NAME_X400_ADDRESS = 1 << 3,
  GENERAL_NAME_DIRECTORY_NAME = 1 << 4,
  GENERAL_NAME_EDI_PARTY_NAME = 1 << 5,
  GENERAL_NAME_UNIFORM_RESOURCE_IDENTIFIER = 1 << 6,
  GENERAL_NAME_IP_ADDRESS = 1 << 7,
  GENERAL_NAME_REGISTERED_ID = 1 << 8,
};

// Where a GeneralName appears decides the form of an iPAddress: an address
// (4 or 16 octets) in a subjectAltName, an address and a mask (8 or 32
// octets, the mask a run of ones) in name constraints.
enum class GeneralNameIpAddressForm { kAddress, kAddressAndMask };

// The names of a GeneralNames, grouped by kind, in order of appearance.
// Views point into the parsed input.
struct GeneralNames {
  static std::unique_ptr<GeneralNames> Create(der::Input general_names_tlv,
                                              CertErrors* errors);
  // The content of a GeneralNames SEQUENCE (for IMPLICIT tagging).
  static std::unique_ptr<GeneralNames> CreateFromValue(
      der::Input general_names_value, CertErrors* errors);

  unsigned present_name_types = GENERAL_NAME_NONE;
  std::vector<der::Input> other_names;  // OtherName contents
  std::vector<std::string_view> rfc822_names;
  std::vector<std::string_view> dns_names;
  std::vector<der::Input> x400_addresses;
  std::vector<der::Input> directory_names;  // Name contents
  std::vector<der::Input> edi_party_names;
  std::vector<std::string_view> uniform_resource_identifiers;
  std::vector<der::Input> ip_addresses;
  std::vector<std::pair<der::Input, der::Input>> ip_address_ranges;
  std::vector<der::Input> registered_ids;
};

// Parses one GeneralName TLV into `names`.
[[nodiscard]] bool ParseGeneralName(der::Input tlv,
                                    GeneralNameIpAddressForm ip_form,
                                    GeneralNames* names, CertErrors* errors);

}  // namespace net::pki

#endif  // NET_CERT_PKI_GENERAL_NAMES_H_

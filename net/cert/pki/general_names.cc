/*
 * Reads X.509 GeneralName values into a GeneralNames, sorted by kind, with a bit in
 * present_name_types for each kind met. Create strips the outer SEQUENCE and hands its content to
 * CreateFromValue, which passes each element to ParseGeneralName; AddName then checks and stores
 * it by tag. One bad element fails the whole list. ParseGeneralName can also be called on its own,
 * with the form that IP addresses take there.
 */
#include "net/cert/pki/general_names.h"

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_name.h"
#include "net/cert/pki/parser.h"

namespace net::pki {

namespace {

using der::ContextSpecificConstructed;
using der::ContextSpecificPrimitive;

// Empty input passes.
bool IsAscii(der::Input value) {
  for (uint8_t c : value) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A mask is some ones followed only by zeros.
bool IsValidNetmask(der::Input mask) {
  bool zeros = false;
  for (uint8_t byte : mask) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (byte >> bit) & 1;
      if (one && zeros) return false;
      zeros = zeros || !one;
    }
  }
  return true;
}

bool AddIpAddress(der::Input value, GeneralNameIpAddressForm form,
                  GeneralNames* names) {
  if (form == GeneralNameIpAddressForm::kAddress) {
    // 4 bytes for IPv4, 16 for IPv6.
    if (value.size() != 4 && value.size() != 16) return false;
    names->ip_addresses.push_back(value);
    return true;
  }
  if (value.size() != 8 && value.size() != 32) return false;
  const size_t half = value.size() / 2;
  const der::Input mask(value.data() + half, half);
  if (!IsValidNetmask(mask)) return false;
  names->ip_address_ranges.emplace_back(der::Input(value.data(), half), mask);
  return true;
}

bool AddName(der::Tag tag, der::Input value, GeneralNameIpAddressForm ip_form,
             GeneralNames* names) {
  // The tag includes the primitive or constructed bit, so a right number in the wrong form ends in
  // the default case and is refused.
  switch (tag) {
    case ContextSpecificConstructed(0):
      names->present_name_types |= GENERAL_NAME_OTHER_NAME;
      names->other_names.push_back(value);
      return true;
    case ContextSpecificPrimitive(1):
      names->present_name_types |= GENERAL_NAME_RFC822_NAME;
      names->rfc822_names.push_back(value.AsStringView());
      return IsAscii(value);
    case ContextSpecificPrimitive(2):
      names->present_name_types |= GENERAL_NAME_DNS_NAME;
      names->dns_names.push_back(value.AsStringView());
      return IsAscii(value);
    case ContextSpecificConstructed(3):
      names->present_name_types |= GENERAL_NAME_X400_ADDRESS;
      names->x400_addresses.push_back(value);
      return true;
    case ContextSpecificConstructed(4): {
      // EXPLICIT: the content is one whole Name, whose RDNs name
      // constraints compare; one that is no RDNSequence is refused here
      // rather than only when a constraint meets it.
      der::Parser parser(value);
      der::Input name_value;
      // Filled only to prove that the name parses; what is stored is the content of the SEQUENCE
      // without its header.
      RDNSequence rdns;
      if (!parser.ReadTag(der::kSequence, &name_value) || parser.HasMore() ||
          !ParseNameValue(name_value, &rdns)) {
        return false;
      }
      names->present_name_types |= GENERAL_NAME_DIRECTORY_NAME;
      names->directory_names.push_back(name_value);
      return true;
    }
    case ContextSpecificConstructed(5):
      names->present_name_types |= GENERAL_NAME_EDI_PARTY_NAME;
      names->edi_party_names.push_back(value);
      return true;
    case ContextSpecificPrimitive(6):
      names->present_name_types |= GENERAL_NAME_UNIFORM_RESOURCE_IDENTIFIER;
      names->uniform_resource_identifiers.push_back(value.AsStringView());
      return IsAscii(value);
    case ContextSpecificPrimitive(7):
      names->present_name_types |= GENERAL_NAME_IP_ADDRESS;
      return AddIpAddress(value, ip_form, names);
    case ContextSpecificPrimitive(8):
      names->present_name_types |= GENERAL_NAME_REGISTERED_ID;
      // The tag is implicit, so the value is the bare content of the OID.
      names->registered_ids.push_back(value);
      return der::IsValidOid(value);
    default:
      return false;
  }
}

}  // namespace

// On false, `names` may already hold the refused value and its type bit, because AddName stores
// most kinds before checking them; the caller has to discard it.
bool ParseGeneralName(der::Input tlv, GeneralNameIpAddressForm ip_form,
                      GeneralNames* names, CertErrors* errors) {
  der::Parser parser(tlv);
  der::Tag tag;
  der::Input value;
  // HasMore refuses bytes left after the one element.
  if (!parser.ReadTagAndValue(&tag, &value) || parser.HasMore() ||
      !AddName(tag, value, ip_form, names)) {
    errors->AddError(cert_errors::kFailedParsingGeneralName);
    return false;
  }
  return true;
}

std::unique_ptr<GeneralNames> GeneralNames::Create(der::Input tlv,
                                                   CertErrors* errors) {
  der::Parser parser(tlv);
  der::Input value;
  if (!parser.ReadTag(der::kSequence, &value) || parser.HasMore()) {
    errors->AddError(cert_errors::kFailedParsingGeneralName);
    return nullptr;
  }
  return CreateFromValue(value, errors);
}

// For callers that have already removed the outer tag, as when the list is implicitly tagged
// inside another structure.
std::unique_ptr<GeneralNames> GeneralNames::CreateFromValue(
    der::Input value, CertErrors* errors) {
  auto names = std::make_unique<GeneralNames>();
  der::Parser sequence(value);
  // SIZE (1..MAX)
  if (!sequence.HasMore()) {
    errors->AddError(cert_errors::kFailedParsingGeneralName);
    return nullptr;
  }
  while (sequence.HasMore()) {
    der::Input name_tlv;
    if (!sequence.ReadRawTLV(&name_tlv) ||
        !ParseGeneralName(name_tlv, GeneralNameIpAddressForm::kAddress,
                          names.get(), errors)) {
      errors->AddError(cert_errors::kFailedParsingGeneralName);
      return nullptr;
    }
  }
  return names;
}

}  // namespace net::pki

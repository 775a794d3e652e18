#include "net/cert/pki/test/certificate_fuzz_entry_point.h"

#include <openssl/asn1.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pool.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/general_names.h"
#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/parser.h"

namespace net::pki::test {
namespace {

std::string Hex(der::Input bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

[[noreturn]] void Diverged(const char* what, const std::string& detail) {
  fprintf(stderr, "certificate parser fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

void ExpectSame(const char* field, der::Input ours, der::Input theirs) {
  if (ours != theirs) Diverged(field, Hex(ours) + " / " + Hex(theirs));
}

der::Input BytesOf(const ASN1_STRING* string) {
  return der::Input(ASN1_STRING_get0_data(string),
                    static_cast<size_t>(ASN1_STRING_length(string)));
}

// A structure's DER as BoringSSL writes it back.
template <typename T, typename Encode>
std::string Encoded(const T* value, Encode encode) {
  uint8_t* out = nullptr;
  // (This BoringSSL's writers take their input as non-const.)
  const int length = encode(const_cast<T*>(value), &out);
  if (length < 0) Diverged("BoringSSL cannot write back what it read", "");
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return bytes;
}

// Our reading of one certificate, as far as it got.
struct OurReading {
  bool outer = false;  // Certificate SEQUENCE
  bool tbs = false;    // TBSCertificate
  der::Input tbs_tlv;
  der::Input signature_algorithm_tlv;
  der::BitString signature;
  ParsedTbsCertificate fields;
  // Names, extensions and the extensions path building reads.
  std::shared_ptr<const ParsedCertificate> full;
  CertErrors full_errors;
};

OurReading ReadOurs(der::Input der, const ParseCertificateOptions& options) {
  OurReading reading;
  CertErrors errors;
  reading.outer =
      ParseCertificate(der, &reading.tbs_tlv, &reading.signature_algorithm_tlv,
                       &reading.signature, &errors);
  reading.tbs = reading.outer && ParseTbsCertificate(reading.tbs_tlv, options,
                                                     &reading.fields, &errors);
  reading.full =
      ParsedCertificate::CreateFromBytes(der, options, &reading.full_errors);
  if (reading.full && !reading.tbs)
    Diverged("a certificate whose TBS failed was created", "");
  return reading;
}

// The DER and RFC 5280 rules our reader holds certificates to and
// BoringSSL's reader does not check. Given a certificate BoringSSL accepted
// and we refused, names the first such rule it breaks, walking the
// structure as our reader does; null when it breaks none, which makes the
// refusal ours to explain.
class LaxnessFinder {
 public:
  explicit LaxnessFinder(const ParseCertificateOptions& options)
      : options_(options) {}

  const char* Find(der::Input der) {
    if (HasPrimitiveSequenceOrSet(der)) {
      return "SEQUENCE or SET with the constructed bit clear";
    }
    der::Parser outer(der), certificate, tbs;
    if (!outer.ReadSequence(&certificate) || !certificate.ReadSequence(&tbs)) {
      return nullptr;
    }
    if (const char* reason = InTbs(&tbs)) return reason;
    der::Input algorithm, signature;
    if (!certificate.ReadTag(der::kSequence, &algorithm) ||
        !certificate.ReadTag(der::kBitString, &signature)) {
      return nullptr;
    }
    if (!der::ParseBitString(signature)) return "signature BIT STRING not DER";
    return nullptr;
  }

 private:
  const char* InTbs(der::Parser* tbs) {
    std::optional<der::Input> version_wrapper;
    if (!tbs->ReadOptionalTag(der::ContextSpecificConstructed(0),
                              &version_wrapper)) {
      return nullptr;
    }
    uint64_t version = 0;
    if (version_wrapper) {
      der::Parser parser(*version_wrapper);
      if (!parser.ReadUint64(&version)) return nullptr;
      if (version == 0) return "version v1 written out";
    }
    der::Input serial;
    if (!tbs->ReadTag(der::kInteger, &serial)) return nullptr;
    if (const char* reason = InSerial(serial)) return reason;
    der::Input skipped, issuer, subject;
    if (!tbs->ReadTag(der::kSequence, &skipped) ||
        !tbs->ReadTag(der::kSequence, &issuer)) {
      return nullptr;
    }
    if (const char* reason = InName(issuer)) return reason;
    der::Parser validity;
    if (!tbs->ReadConstructed(der::kSequence, &validity)) return nullptr;
    for (int i = 0; i < 2; ++i) {
      der::Tag tag;
      der::Input content;
      if (!validity.ReadTagAndValue(&tag, &content)) return nullptr;
      der::GeneralizedTime time;
      if (tag == der::kUtcTime && !der::ParseUTCTime(content, &time))
        return "UTCTime not in its DER form";
      if (tag == der::kGeneralizedTime &&
          !der::ParseGeneralizedTime(content, &time))
        return "GeneralizedTime not in its DER form";
    }
    if (!tbs->ReadTag(der::kSequence, &subject)) return nullptr;
    if (const char* reason = InName(subject)) return reason;
    if (!tbs->ReadTag(der::kSequence, &skipped)) return nullptr;
    for (unsigned number : {1u, 2u}) {
      std::optional<der::Input> id;
      if (!tbs->ReadOptionalTag(der::ContextSpecificPrimitive(number), &id))
        return nullptr;
      if (id && version == 0) return "unique identifier in a v1 certificate";
      if (id && !der::ParseBitString(*id))
        return "unique identifier BIT STRING not DER";
    }
    std::optional<der::Input> extensions;
    if (!tbs->ReadOptionalTag(der::ContextSpecificConstructed(3), &extensions))
      return nullptr;
    if (extensions) return InExtensions(*extensions, version);
    return nullptr;
  }

  // Anywhere in the constructed elements: a universal tag 16 or 17 (which
  // X.690 always encodes constructed) written as primitive.
  static bool HasPrimitiveSequenceOrSet(der::Input tlvs) {
    der::Parser parser(tlvs);
    while (parser.HasMore()) {
      der::Tag tag;
      der::Input value;
      if (!parser.ReadTagAndValue(&tag, &value)) return false;
      if (tag == (der::kSequence & ~CBS_ASN1_CONSTRUCTED) ||
          tag == (der::kSet & ~CBS_ASN1_CONSTRUCTED)) {
        return true;
      }
      if ((tag & CBS_ASN1_CONSTRUCTED) && HasPrimitiveSequenceOrSet(value))
        return true;
    }
    return false;
  }

  // RDNSequence: each RDN a constructed, non-empty SET of attributes, each
  // a SEQUENCE of a valid OID and one value; a directory string's value in
  // its character set's encoding.
  static const char* InName(der::Input value) {
    return InRdnSequence(value, /*check_strings=*/true);
  }

  // The RDNs of a Name's content; the attribute values' string forms only
  // with `check_strings` (a subject or issuer: ours reads their text, and
  // keeps a directoryName's values as they are).
  static const char* InRdnSequence(der::Input value, bool check_strings) {
    der::Parser rdns(value);
    while (rdns.HasMore()) {
      der::Tag tag;
      der::Input content;
      if (!rdns.ReadTagAndValue(&tag, &content)) return nullptr;
      if (tag != der::kSet) return "RDN not a constructed SET";
      if (content.empty()) return "empty RDN";
      der::Parser rdn(content);
      while (rdn.HasMore()) {
        der::Input attribute;
        if (!rdn.ReadTagAndValue(&tag, &attribute)) return nullptr;
        if (tag != der::kSequence) return "attribute not a SEQUENCE";
        der::Parser fields(attribute);
        der::Input type, text;
        if (!fields.ReadTag(der::kOid, &type) || !der::IsValidOid(type))
          return "attribute type not a valid OID";
        if (!fields.ReadTagAndValue(&tag, &text) || fields.HasMore())
          return "attribute not one type and one value";
        if (!check_strings) continue;
        if (const char* reason = InDirectoryString(tag, text)) return reason;
      }
    }
    return nullptr;
  }

  static const char* InDirectoryString(der::Tag tag, der::Input text) {
    const std::string_view bytes = text.AsStringView();
    if ((tag == der::kUtf8String || tag == der::kPrintableString) &&
        !der::IsValidUtf8(bytes)) {
      return "UTF8String or PrintableString not UTF-8";
    }
    if (tag == der::kBmpString && text.size() % 2 != 0)
      return "BMPString of an odd length";
    if (tag == der::kUniversalString && text.size() % 4 != 0)
      return "UniversalString of a length not a multiple of 4";
    return nullptr;
  }

  const char* InSerial(der::Input serial) {
    if (serial.empty()) return "serial number without octets";
    if (options_.allow_invalid_serial_numbers) return nullptr;
    bool negative = false;
    if (!der::IsValidInteger(serial, &negative))
      return "serial number not minimally encoded";
    if (negative) return "negative serial number";
    if (serial.size() > 20) return "serial number over 20 octets";
    return nullptr;
  }

  const char* InExtensions(der::Input wrapper_content, uint64_t version) {
    if (version != 2) return "extensions in a certificate before v3";
    der::Parser wrapper(wrapper_content), list;
    if (!wrapper.ReadSequence(&list)) return nullptr;
    if (!list.HasMore()) return "empty extension list";
    std::set<der::Input> seen;
    while (list.HasMore()) {
      der::Parser extension;
      der::Input oid;
      if (!list.ReadSequence(&extension) || !extension.ReadTag(der::kOid, &oid))
        return nullptr;
      if (!der::IsValidOid(oid)) return "extension OID not valid";
      if (!seen.insert(oid).second) return "extension OID twice";
      std::optional<der::Input> critical;
      if (!extension.ReadOptionalTag(der::kBool, &critical)) return nullptr;
      bool value = false;
      if (critical && !der::ParseBool(*critical, &value))
        return "BOOLEAN neither 00 nor ff";
      if (critical && !value) return "critical FALSE written out";
      der::Input content;
      if (!extension.ReadTag(der::kOctetString, &content)) return nullptr;
      if (HasNonAsciiIa5Name(content)) return "IA5String name outside ASCII";
      if (HasPrimitiveSequenceOrSet(content))
        return "SEQUENCE or SET with the constructed bit clear";
      if (IsListOfAtLeastOne(oid) && content.size() == 2 &&
          content[0] == 0x30 && content[1] == 0) {
        return "empty SIZE (1..MAX) list";
      }
      if (oid == der::Input(kSubjectAltNameOid)) {
        if (const char* reason = InGeneralNames(content)) return reason;
      }
      if (oid == der::Input(kCrlDistributionPointsOid) &&
          HasPrimitiveDistributionPointName(content)) {
        return "distribution point name with the constructed bit clear";
      }
      if (oid == der::Input(kKeyUsageOid)) {
        der::Parser usage(content);
        der::Input bits;
        if (usage.ReadTag(der::kBitString, &bits) && bits.size() >= 1 &&
            std::all_of(bits.begin() + 1, bits.end(),
                        [](uint8_t byte) { return byte == 0; })) {
          return "keyUsage without a bit set";
        }
      }
      if (oid == der::Input(kBasicConstraintsOid)) {
        if (const char* reason = InBasicConstraints(content)) return reason;
      }
    }
    return nullptr;
  }

  // A distributionPoint [0] or its fullName [0] (both constructed: a CHOICE
  // and an IMPLICIT SEQUENCE OF) written as primitive.
  static bool HasPrimitiveDistributionPointName(der::Input tlv) {
    der::Parser outer(tlv), points;
    if (!outer.ReadSequence(&points)) return false;
    while (points.HasMore()) {
      der::Parser point;
      if (!points.ReadSequence(&point)) return false;
      der::Tag tag;
      der::Input value;
      if (!point.ReadTagAndValue(&tag, &value)) continue;
      if (tag == der::ContextSpecificPrimitive(0)) return true;
      if (tag != der::ContextSpecificConstructed(0)) continue;
      der::Parser name(value);
      if (name.ReadTagAndValue(&tag, &value) &&
          (tag == der::ContextSpecificPrimitive(0) ||
           tag == der::ContextSpecificPrimitive(1))) {
        return true;
      }
    }
    return false;
  }

  // The extensions whose value is a SEQUENCE SIZE (1..MAX) OF (RFC 5280).
  static bool IsListOfAtLeastOne(der::Input oid) {
    for (der::Input list :
         {der::Input(kSubjectAltNameOid), der::Input(kExtKeyUsageOid),
          der::Input(kCertificatePoliciesOid), der::Input(kPolicyMappingsOid),
          der::Input(kAuthorityInfoAccessOid),
          der::Input(kCrlDistributionPointsOid)}) {
      if (oid == list) return true;
    }
    return false;
  }

  // A GeneralName of an IA5String form (rfc822Name, dNSName, URI) holding a
  // byte outside 7-bit ASCII (X.680), anywhere in an extension's value.
  static bool HasNonAsciiIa5Name(der::Input tlvs) {
    der::Parser parser(tlvs);
    while (parser.HasMore()) {
      der::Tag tag;
      der::Input value;
      if (!parser.ReadTagAndValue(&tag, &value)) return false;
      const bool ia5 = tag == der::ContextSpecificPrimitive(1) ||
                       tag == der::ContextSpecificPrimitive(2) ||
                       tag == der::ContextSpecificPrimitive(6);
      if (ia5 && std::any_of(value.begin(), value.end(),
                             [](uint8_t c) { return c >= 0x80; })) {
        return true;
      }
      if ((tag & CBS_ASN1_CONSTRUCTED) && HasNonAsciiIa5Name(value))
        return true;
    }
    return false;
  }

  // cA a DER BOOLEAN and not a written-out FALSE; pathLenConstraint at
  // most 255, which no path reaches.
  static const char* InBasicConstraints(der::Input tlv) {
    der::Parser outer(tlv), constraints;
    if (!outer.ReadSequence(&constraints)) return nullptr;
    std::optional<der::Input> ca;
    if (!constraints.ReadOptionalTag(der::kBool, &ca)) return nullptr;
    bool is_ca = false;
    if (ca && !der::ParseBool(*ca, &is_ca)) return "BOOLEAN neither 00 nor ff";
    if (ca && !is_ca) return "cA FALSE written out";
    der::Input path_len;
    uint8_t length = 0;
    if (constraints.ReadTag(der::kInteger, &path_len) &&
        !der::ParseUint8(path_len, &length)) {
      return "pathLenConstraint not in 0-255";
    }
    return nullptr;
  }

  // GeneralNames: at least one name; an iPAddress of 4 or 16 octets (RFC
  // 5280 4.2.1.6).
  static const char* InGeneralNames(der::Input tlv) {
    der::Parser outer(tlv), names;
    if (!outer.ReadSequence(&names)) return nullptr;
    if (!names.HasMore()) return "empty GeneralNames";
    while (names.HasMore()) {
      der::Tag tag;
      der::Input value;
      if (!names.ReadTagAndValue(&tag, &value)) return nullptr;
      if (tag == der::ContextSpecificPrimitive(7) && value.size() != 4 &&
          value.size() != 16) {
        return "iPAddress of neither 4 nor 16 octets";
      }
      if (tag == der::ContextSpecificConstructed(4)) {
        der::Parser explicit_name(value);
        der::Input name;
        if (!explicit_name.ReadTag(der::kSequence, &name)) return nullptr;
        if (const char* reason =
                InRdnSequence(name, /*check_strings=*/false)) {
          return reason;
        }
      }
    }
    return nullptr;
  }

  const ParseCertificateOptions& options_;
};

// What BoringSSL's reader checks and ours, by design, leaves to the code
// that uses the field: the inside of the AlgorithmIdentifiers and of the
// SubjectPublicKeyInfo, which a certificate value keeps as opaque TLVs
// until a signature is checked or the key is read. Given a certificate we
// accepted and BoringSSL refused, names the field whose inside breaks its
// form; null when all are well formed.
// BoringSSL reads an ANY of a universal type as that type, so the value
// must be one of that type; one of another class it refuses.
bool IsAnyBoringSslReads(der::Input tlv) {
  der::Parser parser(tlv);
  der::Tag tag;
  der::Input value;
  if (!parser.ReadTagAndValue(&tag, &value)) return false;
  if ((tag & CBS_ASN1_CLASS_MASK) != CBS_ASN1_UNIVERSAL) return false;
  // SEQUENCE and SET only constructed; the string and number types only
  // primitive.
  const der::Tag number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if ((number == 16 || number == 17) != ((tag & CBS_ASN1_CONSTRUCTED) != 0))
    return false;
  bool ignored = false;
  switch (tag) {
    case der::kOid:
      return der::IsValidOid(value);
    case der::kNull:
      return value.empty();
    case der::kBool:
      return value.size() == 1;
    case der::kInteger:
      return der::IsValidInteger(value, &ignored);
    case der::kBitString:
      return der::ParseBitString(value).has_value();
    // Strings of two- and four-byte characters are read as characters.
    case der::kBmpString:
      return value.size() % 2 == 0;
    case der::kUniversalString:
      return value.size() % 4 == 0;
    default:
      return true;
  }
}

bool IsAlgorithmIdentifier(der::Input tlv) {
  der::Parser outer(tlv), algorithm;
  der::Input oid, parameters;
  if (!outer.ReadSequence(&algorithm) || !algorithm.ReadTag(der::kOid, &oid) ||
      !der::IsValidOid(oid)) {
    return false;
  }
  if (algorithm.HasMore() && (!algorithm.ReadRawTLV(&parameters) ||
                              !IsAnyBoringSslReads(parameters))) {
    return false;
  }
  return !algorithm.HasMore();
}

bool IsSubjectPublicKeyInfo(der::Input tlv) {
  der::Parser outer(tlv), spki;
  der::Input algorithm, key;
  return outer.ReadSequence(&spki) && spki.ReadRawTLV(&algorithm) &&
         IsAlgorithmIdentifier(algorithm) &&
         spki.ReadTag(der::kBitString, &key) && !spki.HasMore() &&
         der::ParseBitString(key).has_value();
}

// BoringSSL reads an algorithm's BOOLEAN parameters of any one byte, but
// writes back true as 0xff: the bytes of ours as BoringSSL writes them
// back. `algorithm` is an AlgorithmIdentifier inside `whole`.
std::string AsBoringSslWritesBack(der::Input whole, der::Input algorithm) {
  std::string bytes = whole.AsString();
  der::Parser outer(algorithm), fields;
  der::Input oid, parameters;
  if (!outer.ReadSequence(&fields) || !fields.ReadTag(der::kOid, &oid) ||
      !fields.ReadRawTLV(&parameters)) {
    return bytes;
  }
  if (parameters.size() == 3 && parameters.data()[0] == der::kBool &&
      parameters.data()[2] != 0) {
    bytes[static_cast<size_t>(parameters.data() + 2 - whole.data())] =
        static_cast<char>(0xff);
  }
  return bytes;
}

std::string AsBoringSslWritesBack(der::Input algorithm) {
  return AsBoringSslWritesBack(algorithm, algorithm);
}

// The SubjectPublicKeyInfo's algorithm as BoringSSL writes it back.
std::string SpkiAsBoringSslWritesBack(der::Input spki) {
  der::Parser outer(spki), fields;
  der::Input algorithm;
  if (!outer.ReadSequence(&fields) || !fields.ReadRawTLV(&algorithm))
    return spki.AsString();
  return AsBoringSslWritesBack(spki, algorithm);
}

// BoringSSL reads an attribute value only as a SEQUENCE or as one of a
// set of universal primitive types (its printable strings, BMPString and
// UniversalString of whole characters, and the types it does not know),
// ours keeps a value of any type it does not read as it is (X.501's
// AttributeValue is ANY). The set was taken from BoringSSL's answers.
// Unicode noncharacters (U+FDD0 to U+FDEF and the last two code points of
// every plane) and the byte order mark U+FEFF: BoringSSL refuses a name
// string holding one, ours takes every scalar value.
bool IsNoncharacter(uint32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
         c == 0xFEFF;
}

bool HasNoncharacter(der::Tag tag, der::Input value) {
  if (tag == der::kBmpString) {
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
      if (IsNoncharacter(uint32_t{value[i]} << 8 | value[i + 1])) return true;
    }
  } else if (tag == der::kUniversalString) {
    for (size_t i = 0; i + 3 < value.size(); i += 4) {
      if (IsNoncharacter(uint32_t{value[i]} << 24 |
                         uint32_t{value[i + 1]} << 16 |
                         uint32_t{value[i + 2]} << 8 | value[i + 3])) {
        return true;
      }
    }
  } else if (tag == CBS_ASN1_UTF8STRING) {
    // Decoded without checks: a string ours accepted is valid UTF-8.
    for (size_t i = 0; i < value.size();) {
      const uint8_t lead = value[i];
      const size_t length = lead < 0x80   ? 1
                            : lead < 0xE0 ? 2
                            : lead < 0xF0 ? 3
                                          : 4;
      uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t k = 1; k < length && i + k < value.size(); ++k)
        c = c << 6 | (value[i + k] & 0x3F);
      if (IsNoncharacter(c)) return true;
      i += length;
    }
  }
  return false;
}

bool IsNameValueBoringSslReads(der::Input tlv) {
  der::Parser parser(tlv);
  der::Tag tag;
  der::Input value;
  if (!parser.ReadTagAndValue(&tag, &value)) return false;
  if (HasNoncharacter(tag, value)) return false;
  switch (tag) {
    case der::kSequence:
    case CBS_ASN1_NUMERICSTRING:
    case CBS_ASN1_PRINTABLESTRING:
    case CBS_ASN1_T61STRING:
    case CBS_ASN1_IA5STRING:
    case 0x1d:
      return true;
    case der::kBmpString:
      return value.size() % 2 == 0;
    case der::kUniversalString:
      return value.size() % 4 == 0;
    default:
      return tag >= 7 && tag <= 15;
  }
}

// An attribute value that BoringSSL refuses.
bool HasAttributeValueBoringSslRefuses(der::Input name_tlv) {
  der::Parser outer(name_tlv), rdns;
  if (!outer.ReadSequence(&rdns)) return false;
  while (rdns.HasMore()) {
    der::Parser rdn;
    if (!rdns.ReadConstructed(der::kSet, &rdn)) return false;
    while (rdn.HasMore()) {
      der::Parser attribute;
      der::Input type, value;
      if (!rdn.ReadSequence(&attribute) ||
          !attribute.ReadTag(der::kOid, &type) ||
          !attribute.ReadRawTLV(&value)) {
        return false;
      }
      if (!IsNameValueBoringSslReads(value)) return true;
    }
  }
  return false;
}

const char* OpaqueFieldBoringSslRefuses(const OurReading& ours) {
  // The lenient option takes a serial number in any form; BoringSSL
  // refuses one that is not minimally encoded.
  bool negative = false;
  if (!der::IsValidInteger(ours.fields.serial_number, &negative))
    return "serial number not minimally encoded";
  if (HasAttributeValueBoringSslRefuses(ours.fields.issuer_tlv) ||
      HasAttributeValueBoringSslRefuses(ours.fields.subject_tlv)) {
    return "attribute value not of a form BoringSSL's ANY reads";
  }
  if (!IsAlgorithmIdentifier(ours.signature_algorithm_tlv))
    return "signatureAlgorithm";
  if (!IsAlgorithmIdentifier(ours.fields.signature_algorithm_tlv))
    return "TBS signature";
  if (!IsSubjectPublicKeyInfo(ours.fields.spki_tlv))
    return "subjectPublicKeyInfo";
  return nullptr;
}

constexpr const char* kCheckedWhileVerifying[] = {
    cert_errors::kFailedParsingNameConstraints,
    cert_errors::kFailedParsingPolicies,
    cert_errors::kFailedParsingPolicyConstraints,
    cert_errors::kFailedParsingPolicyMappings,
    cert_errors::kFailedParsingInhibitAnyPolicy,
    cert_errors::kFailedParsingCrlDistributionPoints,
    cert_errors::kFailedParsingAia,
};

// Whether BoringSSL, reading the extensions it knows, finds one invalid.
bool ExtensionsInvalidForThem(X509* theirs) {
  if (X509_get_extension_flags(theirs) & EXFLAG_INVALID) return true;
  for (int i = 0; i < X509_get_ext_count(theirs); ++i) {
    X509_EXTENSION* extension = X509_get_ext(theirs, i);
    if (!X509V3_EXT_get(extension)) continue;
    void* parsed = X509V3_EXT_d2i(extension);
    if (!parsed) return true;
    X509V3_EXT_free(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), parsed);
  }
  return false;
}

// What BoringSSL read, against our reading of the TBS.
void CompareTbs(X509* theirs, const OurReading& ours) {
  const ParsedTbsCertificate& tbs = ours.fields;
  const long version = X509_get_version(theirs);
  if (version != static_cast<long>(tbs.version))
    Diverged("version", std::to_string(version));

  // The serial: BoringSSL keeps sign and magnitude; its write-back is the
  // minimal two's complement form, which is ours whenever ours is valid.
  bool negative = false;
  if (der::IsValidInteger(tbs.serial_number, &negative)) {
    const std::string serial =
        Encoded(X509_get0_serialNumber(theirs), i2d_ASN1_INTEGER);
    der::Parser parser{der::Input(serial)};
    der::Input content;
    if (!parser.ReadTag(der::kInteger, &content))
      Diverged("BoringSSL's serial is not an INTEGER", Hex(der::Input(serial)));
    ExpectSame("serial number", tbs.serial_number, content);
  }

  ExpectSame("TBS signature algorithm",
             der::Input(AsBoringSslWritesBack(tbs.signature_algorithm_tlv)),
             der::Input(Encoded(X509_get0_tbs_sigalg(theirs), i2d_X509_ALGOR)));
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* outer_algorithm = nullptr;
  X509_get0_signature(&signature, &outer_algorithm, theirs);
  ExpectSame("outer signature algorithm",
             der::Input(AsBoringSslWritesBack(ours.signature_algorithm_tlv)),
             der::Input(Encoded(outer_algorithm, i2d_X509_ALGOR)));
  ExpectSame("signature value", ours.signature.bytes(), BytesOf(signature));

  const uint8_t* name = nullptr;
  size_t name_length = 0;
  if (!X509_NAME_get0_der(X509_get_issuer_name(theirs), &name, &name_length))
    Diverged("BoringSSL has no issuer bytes", "");
  ExpectSame("issuer", tbs.issuer_tlv, der::Input(name, name_length));
  if (!X509_NAME_get0_der(X509_get_subject_name(theirs), &name, &name_length))
    Diverged("BoringSSL has no subject bytes", "");
  ExpectSame("subject", tbs.subject_tlv, der::Input(name, name_length));

  ExpectSame(
      "subject public key info",
      der::Input(SpkiAsBoringSslWritesBack(tbs.spki_tlv)),
      der::Input(Encoded(X509_get_X509_PUBKEY(theirs), i2d_X509_PUBKEY)));

  // Validity: the same calendar times from the same bytes.
  const ASN1_TIME* times[] = {X509_get0_notBefore(theirs),
                              X509_get0_notAfter(theirs)};
  const der::GeneralizedTime* our_times[] = {&tbs.validity_not_before,
                                             &tbs.validity_not_after};
  for (int i = 0; i < 2; ++i) {
    der::GeneralizedTime time;
    const bool generalized =
        ASN1_STRING_type(times[i]) == V_ASN1_GENERALIZEDTIME;
    const bool parsed =
        generalized ? der::ParseGeneralizedTime(BytesOf(times[i]), &time)
                    : der::ParseUTCTime(BytesOf(times[i]), &time);
    if (!parsed || time != *our_times[i])
      Diverged(i == 0 ? "notBefore" : "notAfter", Hex(BytesOf(times[i])));
  }

  const ASN1_BIT_STRING* issuer_uid = nullptr;
  const ASN1_BIT_STRING* subject_uid = nullptr;
  X509_get0_uids(theirs, &issuer_uid, &subject_uid);
  if ((issuer_uid != nullptr) != tbs.issuer_unique_id.has_value() ||
      (subject_uid != nullptr) != tbs.subject_unique_id.has_value())
    Diverged("unique identifiers", "");

  const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(theirs);
  if ((extensions != nullptr) != tbs.extensions_tlv.has_value())
    Diverged("extensions present", "");
}

// The extensions, one by one, against our map of them (ours refuses an
// OID twice, so the count alone shows a duplicate on their side).
void CompareExtensions(X509* theirs, const ParsedCertificate& ours) {
  const int count = X509_get_ext_count(theirs);
  if (count < 0 || static_cast<size_t>(count) != ours.extensions().size())
    Diverged("extension count", std::to_string(count));
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(theirs, i);
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
    const der::Input oid(OBJ_get0_data(object), OBJ_length(object));
    const ParsedExtension* mine = ours.GetExtension(oid);
    if (!mine) Diverged("an extension we do not have", Hex(oid));
    if (mine->critical != (X509_EXTENSION_get_critical(extension) != 0))
      Diverged("extension criticality", Hex(oid));
    ExpectSame("extension value", mine->value,
               BytesOf(X509_EXTENSION_get_data(extension)));
  }
}

void CompareBasicConstraints(X509* theirs, const ParsedCertificate& ours) {
  int critical = 0;
  bssl::UniquePtr<BASIC_CONSTRAINTS> constraints(
      static_cast<BASIC_CONSTRAINTS*>(
          X509_get_ext_d2i(theirs, NID_basic_constraints, &critical, nullptr)));
  const auto& mine = ours.basic_constraints();
  if (!mine.has_value()) {
    if (constraints) Diverged("basicConstraints only BoringSSL read", "");
    return;
  }
  if (!constraints) Diverged("basicConstraints only we read", "");
  if (mine->is_ca != (constraints->ca != 0)) Diverged("cA", "");
  if (mine->path_len.has_value() != (constraints->pathlen != nullptr))
    Diverged("pathLenConstraint present", "");
  if (mine->path_len && ASN1_INTEGER_get(constraints->pathlen) !=
                            static_cast<long>(*mine->path_len))
    Diverged("pathLenConstraint", std::to_string(*mine->path_len));
}

void CompareKeyUsage(X509* theirs, const ParsedCertificate& ours) {
  int critical = 0;
  bssl::UniquePtr<ASN1_BIT_STRING> usage(static_cast<ASN1_BIT_STRING*>(
      X509_get_ext_d2i(theirs, NID_key_usage, &critical, nullptr)));
  const auto& mine = ours.key_usage();
  if (!mine.has_value()) {
    // Ours refuses a keyUsage with no bit set, which BoringSSL reads.
    if (usage) {
      for (int bit = 0; bit < 8 * ASN1_STRING_length(usage.get()); ++bit) {
        if (ASN1_BIT_STRING_get_bit(usage.get(), bit))
          Diverged("keyUsage only BoringSSL read", "");
      }
    }
    return;
  }
  if (!usage) Diverged("keyUsage only we read", "");
  const size_t bits = mine->bytes().size() * 8;
  for (size_t bit = 0; bit < bits + 8; ++bit) {
    if (mine->AssertsBit(bit) !=
        (ASN1_BIT_STRING_get_bit(usage.get(), static_cast<int>(bit)) != 0))
      Diverged("keyUsage bit", std::to_string(bit));
  }
}

// Ours keeps an otherName and an ediPartyName as they are, for nothing
// here reads them; BoringSSL parses their inside. An otherName that is not
// a type OID and one [0] EXPLICIT value, or any ediPartyName, may be what
// BoringSSL refused.
bool HasOpaqueNameBoringSslRefuses(const GeneralNames& names) {
  if (!names.edi_party_names.empty()) return true;
  for (der::Input other : names.other_names) {
    der::Parser parser(other), value;
    der::Input type, inner;
    if (!parser.ReadTag(der::kOid, &type) || !der::IsValidOid(type) ||
        !parser.ReadConstructed(der::ContextSpecificConstructed(0), &value) ||
        parser.HasMore() || !value.ReadRawTLV(&inner) || value.HasMore() ||
        !IsAnyBoringSslReads(inner)) {
      return true;
    }
  }
  return false;
}

void CompareSubjectAltNames(X509* theirs, const ParsedCertificate& ours) {
  int critical = 0;
  bssl::UniquePtr<GENERAL_NAMES> names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(theirs, NID_subject_alt_name, &critical, nullptr)));
  const GeneralNames* mine = ours.subject_alt_names();
  if (!mine) {
    if (names) Diverged("subjectAltName only BoringSSL read", "");
    return;
  }
  if (!names) {
    if (!HasOpaqueNameBoringSslRefuses(*mine))
      Diverged("subjectAltName only we read", "");
    return;
  }
  std::vector<der::Input> dns_names, ip_addresses;
  for (size_t i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) dns_names.push_back(BytesOf(name->d.dNSName));
    if (name->type == GEN_IPADD)
      ip_addresses.push_back(BytesOf(name->d.iPAddress));
  }
  std::vector<der::Input> my_dns_names;
  for (std::string_view name : mine->dns_names)
    my_dns_names.push_back(der::Input(name));
  if (my_dns_names != dns_names) Diverged("dNSName list", "");
  if (mine->ip_addresses != ip_addresses) Diverged("iPAddress list", "");
}

}  // namespace

void FuzzCertificateParser(const uint8_t* data, size_t size) {
  if (size == 0) return;
  ParseCertificateOptions options;
  options.allow_invalid_serial_numbers = data[0] & 1;
  const der::Input der(data + 1, size - 1);

  const OurReading ours = ReadOurs(der, options);
  bssl::UniquePtr<CRYPTO_BUFFER> buffer(
      CRYPTO_BUFFER_new(der.data(), der.size(), nullptr));
  bssl::UniquePtr<X509> theirs(X509_parse_from_buffer(buffer.get()));
  ERR_clear_error();

  // The verdict to compare is the full one: BoringSSL reads the extension
  // list's structure while parsing, ours only when the extensions are
  // parsed (a TBS alone, as a certificate value keeps it, may carry an
  // extension list neither reader would take).
  if (!theirs) {
    if (ours.full && !OpaqueFieldBoringSslRefuses(ours))
      Diverged("only we accepted the certificate", Hex(der));
    return;
  }
  if (!ours.tbs) {
    if (!LaxnessFinder(options).Find(der))
      Diverged("only BoringSSL accepted the certificate", Hex(der));
    return;
  }
  CompareTbs(theirs.get(), ours);
  if (!ours.full) {
    // An extension we refused: BoringSSL must have found it invalid too
    // when it read its extensions, or it breaks a rule ours holds to.
    // The extensions that steer policy and revocation (nameConstraints,
    // certificatePolicies, policyMappings, policyConstraints,
    // inhibitAnyPolicy, cRLDistributionPoints, authorityInfoAccess)
    // BoringSSL reads for their structure only and checks while verifying;
    // ours refuses at parse time one that breaks RFC 5280's limits on them
    // (a minimum other than 0 or a maximum in a subtree, no subtree list,
    // a policy twice, a skip count past 255, neither constraint, a point
    // named relative to its issuer, ...).
    const bool checked_while_verifying = std::any_of(
        std::begin(kCheckedWhileVerifying), std::end(kCheckedWhileVerifying),
        [&](const char* id) { return ours.full_errors.ContainsError(id); });
    if (!checked_while_verifying && !ExtensionsInvalidForThem(theirs.get()) &&
        !LaxnessFinder(options).Find(der)) {
      Diverged("only BoringSSL accepted the extensions",
               ours.full_errors.ToDebugString() + Hex(der));
    }
    ERR_clear_error();
    return;
  }
  CompareExtensions(theirs.get(), *ours.full);
  CompareBasicConstraints(theirs.get(), *ours.full);
  CompareKeyUsage(theirs.get(), *ours.full);
  CompareSubjectAltNames(theirs.get(), *ours.full);
  ERR_clear_error();
}

}  // namespace net::pki::test

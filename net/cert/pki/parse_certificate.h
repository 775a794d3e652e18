#ifndef NET_CERT_PKI_PARSE_CERTIFICATE_H_
#define NET_CERT_PKI_PARSE_CERTIFICATE_H_

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/general_names.h"
#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_values.h"

namespace net::pki {

struct ParseCertificateOptions {
  // Accepts a serialNumber that is negative, longer than 20 octets or not
  // minimally encoded. Certificates with such serials are still in use, so
  // verifying a server's chain allows them; trust stores do not.
  bool allow_invalid_serial_numbers = false;
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
// signatureValue }; the first two are returned as whole TLVs.
[[nodiscard]] bool ParseCertificate(der::Input certificate_tlv,
                                    der::Input* tbs_certificate_tlv,
                                    der::Input* signature_algorithm_tlv,
                                    der::BitString* signature_value,
                                    CertErrors* errors);

enum class CertificateVersion { V1, V2, V3 };

struct ParsedTbsCertificate {
  CertificateVersion version = CertificateVersion::V1;
  der::Input serial_number;  // INTEGER content
  der::Input signature_algorithm_tlv;
  der::Input issuer_tlv;
  der::GeneralizedTime validity_not_before;
  der::GeneralizedTime validity_not_after;
  der::Input subject_tlv;
  der::Input spki_tlv;
  std::optional<der::BitString> issuer_unique_id;
  std::optional<der::BitString> subject_unique_id;
  // The Extensions SEQUENCE TLV inside the [3] wrapper.
  std::optional<der::Input> extensions_tlv;
};

[[nodiscard]] bool ParseTbsCertificate(der::Input tbs_tlv,
                                       const ParseCertificateOptions& options,
                                       ParsedTbsCertificate* out,
                                       CertErrors* errors);

struct ParsedExtension {
  der::Input oid;
  bool critical = false;
  der::Input value;  // the extnValue OCTET STRING's content
};

// Extension OID contents.
inline constexpr uint8_t kSubjectKeyIdentifierOid[] = {0x55, 0x1d, 0x0e};
inline constexpr uint8_t kKeyUsageOid[] = {0x55, 0x1d, 0x0f};
inline constexpr uint8_t kSubjectAltNameOid[] = {0x55, 0x1d, 0x11};
inline constexpr uint8_t kBasicConstraintsOid[] = {0x55, 0x1d, 0x13};
inline constexpr uint8_t kNameConstraintsOid[] = {0x55, 0x1d, 0x1e};
inline constexpr uint8_t kCrlDistributionPointsOid[] = {0x55, 0x1d, 0x1f};
inline constexpr uint8_t kCertificatePoliciesOid[] = {0x55, 0x1d, 0x20};
inline constexpr uint8_t kAuthorityKeyIdentifierOid[] = {0x55, 0x1d, 0x23};
inline constexpr uint8_t kExtKeyUsageOid[] = {0x55, 0x1d, 0x25};
inline constexpr uint8_t kAuthorityInfoAccessOid[] = {
    0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
inline constexpr uint8_t kAdCaIssuersOid[] = {0x2b, 0x06, 0x01, 0x05,
                                              0x05, 0x07, 0x30, 0x02};
inline constexpr uint8_t kAdOcspOid[] = {0x2b, 0x06, 0x01, 0x05,
                                         0x05, 0x07, 0x30, 0x01};
inline constexpr uint8_t kAnyPolicyOid[] = {0x55, 0x1d, 0x20, 0x00};
inline constexpr uint8_t kServerAuthOid[] = {0x2b, 0x06, 0x01, 0x05,
                                             0x05, 0x07, 0x03, 0x01};
inline constexpr uint8_t kClientAuthOid[] = {0x2b, 0x06, 0x01, 0x05,
                                             0x05, 0x07, 0x03, 0x02};
inline constexpr uint8_t kAnyEkuOid[] = {0x55, 0x1d, 0x25, 0x00};
inline constexpr uint8_t kOcspSigningOid[] = {0x2b, 0x06, 0x01, 0x05,
                                              0x05, 0x07, 0x03, 0x09};
inline constexpr uint8_t kPolicyMappingsOid[] = {0x55, 0x1d, 0x21};
inline constexpr uint8_t kPolicyConstraintsOid[] = {0x55, 0x1d, 0x24};
inline constexpr uint8_t kInhibitAnyPolicyOid[] = {0x55, 0x1d, 0x36};

// Extensions keyed by OID; an OID that appears twice fails the parse.
[[nodiscard]] bool ParseExtensions(
    der::Input extensions_tlv,
    std::map<der::Input, ParsedExtension>* extensions);

struct ParsedBasicConstraints {
  bool is_ca = false;
  std::optional<uint8_t> path_len;
};
[[nodiscard]] bool ParseBasicConstraints(der::Input value,
                                         ParsedBasicConstraints* out);

// KeyUsage bit numbers.
enum KeyUsageBit {
  KEY_USAGE_BIT_DIGITAL_SIGNATURE = 0,
  KEY_USAGE_BIT_NON_REPUDIATION = 1,
  KEY_USAGE_BIT_KEY_ENCIPHERMENT = 2,
  KEY_USAGE_BIT_DATA_ENCIPHERMENT = 3,
  KEY_USAGE_BIT_KEY_AGREEMENT = 4,
  KEY_USAGE_BIT_KEY_CERT_SIGN = 5,
  KEY_USAGE_BIT_CRL_SIGN = 6,
  KEY_USAGE_BIT_ENCIPHER_ONLY = 7,
  KEY_USAGE_BIT_DECIPHER_ONLY = 8,
};
// At least one bit set. Trailing zero bits, which DER drops, are accepted.
[[nodiscard]] bool ParseKeyUsage(der::Input value, der::BitString* out);

// SEQUENCE SIZE (1..MAX) OF KeyPurposeId.
[[nodiscard]] bool ParseEKUExtension(der::Input value,
                                     std::vector<der::Input>* oids);

struct PolicyQualifierInfo {
  der::Input qualifier_oid;
  der::Input qualifier;  // the qualifier TLV
};
struct PolicyInformation {
  der::Input policy_oid;
  std::vector<PolicyQualifierInfo> policy_qualifiers;
};
// certificatePolicies; a policy OID that appears twice fails the parse.
[[nodiscard]] bool ParseCertificatePoliciesExtension(
    der::Input value, std::vector<PolicyInformation>* policies,
    CertErrors* errors);
[[nodiscard]] bool ParseCertificatePoliciesExtensionOids(
    der::Input value, std::vector<der::Input>* policy_oids,
    CertErrors* errors);

// policyConstraints: at least one of the two skip counts.
struct ParsedPolicyConstraints {
  std::optional<uint8_t> require_explicit_policy;
  std::optional<uint8_t> inhibit_policy_mapping;
};
[[nodiscard]] bool ParsePolicyConstraints(der::Input value,
                                          ParsedPolicyConstraints* out);

struct ParsedPolicyMapping {
  der::Input issuer_domain_policy;
  der::Input subject_domain_policy;
};
// policyMappings: SEQUENCE SIZE (1..MAX) of pairs of policy OIDs.
[[nodiscard]] bool ParsePolicyMappings(der::Input value,
                                       std::vector<ParsedPolicyMapping>* out);

// inhibitAnyPolicy: SkipCerts ::= INTEGER (0..MAX); values past 255 are
// refused, as no path is that long.
[[nodiscard]] bool ParseInhibitAnyPolicy(der::Input value, uint8_t* skip_certs);

struct AuthorityInfoAccessDescription {
  der::Input access_method_oid;
  der::Input access_location;  // GeneralName TLV
};
[[nodiscard]] bool ParseAuthorityInfoAccess(
    der::Input value, std::vector<AuthorityInfoAccessDescription>* out);
// The URIs of the caIssuers and OCSP descriptions; other locations are
// skipped.
[[nodiscard]] bool ParseAuthorityInfoAccessURIs(
    der::Input value, std::vector<std::string_view>* ca_issuers_uris,
    std::vector<std::string_view>* ocsp_uris);

struct ParsedDistributionPoint {
  // The fullName of the distributionPoint, when present.
  std::unique_ptr<GeneralNames> distribution_point_fullname;
  std::optional<der::BitString> reasons;
  std::optional<der::Input> crl_issuer;  // GeneralNames content
};
// cRLDistributionPoints. A point named relative to its CRL issuer is not
// supported and fails the parse, as does a point with neither a name nor
// an issuer.
[[nodiscard]] bool ParseCrlDistributionPoints(
    der::Input value, std::vector<ParsedDistributionPoint>* out);

// subjectKeyIdentifier: the OCTET STRING's content.
[[nodiscard]] bool ParseSubjectKeyIdentifier(der::Input value,
                                             der::Input* key_identifier);

struct ParsedAuthorityKeyIdentifier {
  std::optional<der::Input> key_identifier;
  std::optional<der::Input> authority_cert_issuer;  // GeneralNames content
  std::optional<der::Input> authority_cert_serial_number;  // INTEGER content
};
// The issuer and the serial must come together or not at all.
[[nodiscard]] bool ParseAuthorityKeyIdentifier(
    der::Input value, ParsedAuthorityKeyIdentifier* out);

}  // namespace net::pki

#endif  // NET_CERT_PKI_PARSE_CERTIFICATE_H_

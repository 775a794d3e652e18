/*
 * Defines the identifiers that CertErrors stores and prints. Each is an inline array, so all
 * translation units share one object and thus one address, which is what CertErrors::ContainsError
 * compares. A static array would have a separate address in each unit, and lookups across units
 * would miss. For the same reason an id has to be passed as the constant itself, not as a copy of
 * its text.
 */
#ifndef NET_CERT_PKI_COMMON_CERT_ERRORS_H_
#define NET_CERT_PKI_COMMON_CERT_ERRORS_H_

#include "net/cert/pki/cert_errors.h"

// Error identifiers. Callers above this layer match some of these texts
// (the verifier maps them to certificate status bits), so a text, once
// published, stays as it is.
namespace net::pki::cert_errors {

// Path validation and building.
inline constexpr char kCertificateRevoked[] = "Certificate is revoked";
// Separate from the next id: here the certificate offers no way to ask, there the check could not
// be made.
inline constexpr char kNoRevocationMechanism[] =
    "Certificate lacks a revocation mechanism";
inline constexpr char kUnableToCheckRevocation[] = "Unable to check revocation";
inline constexpr char kUnacceptablePublicKey[] = "Unacceptable public key";
// The validity period includes both its ends, so a time equal to notAfter is still inside it.
inline constexpr char kValidityFailedNotAfter[] = "Time is after notAfter";
inline constexpr char kValidityFailedNotBefore[] = "Time is before notBefore";
inline constexpr char kDistrustedByTrustStore[] = "Distrusted by trust store";
inline constexpr char kVerifySignedDataFailed[] = "VerifySignedData failed";
inline constexpr char kNoIssuersFound[] = "No matching issuer found";
// In a path, the issuer name of each certificate has to match the subject of the one that issued
// it.
inline constexpr char kSubjectDoesNotMatchIssuer[] =
    "subject does not match issuer";
inline constexpr char kDeadlineExceeded[] = "Deadline exceeded";
inline constexpr char kIterationLimitExceeded[] = "Iteration limit exceeded";
inline constexpr char kUnacceptableSignatureAlgorithm[] =
    "Unacceptable signature algorithm";
inline constexpr char kNotPermittedByNameConstraints[] =
    "Not permitted by name constraints";
// A constraint that cannot be evaluated must not pass as met, which is why this differs from a
// name found outside the permitted ones.
inline constexpr char kUnsupportedNameConstraintType[] =
    "Name constraint on a name type that cannot be checked";
inline constexpr char kFailedParsingSubjectForNameConstraints[] =
    "Failed parsing subject for name constraints";

inline constexpr char kChainIsEmpty[] = "Chain is empty";
// An unknown extension may be ignored only if it is not marked critical.
inline constexpr char kUnconsumedCriticalExtension[] =
    "Unconsumed critical extension";
inline constexpr char kTargetCertInconsistentCaBits[] =
    "Target certificate looks like a CA but does not set all CA properties";
inline constexpr char kKeyCertSignBitNotSet[] = "keyCertSign bit is not set";
// A path length counts the intermediates below a CA, without the target: 0 still allows the CA to
// issue end-entity certificates, but no further CA below it.
inline constexpr char kMaxPathLengthViolated[] = "max_path_length reached";
inline constexpr char kBasicConstraintsIndicatesNotCa[] =
    "Basic Constraints indicates not a CA";
inline constexpr char kTargetCertShouldNotBeCa[] =
    "Certificate has basic constraints indicating it is a CA";
// Here the extension is absent; kBasicConstraintsIndicatesNotCa is for one that is present and
// says the subject is no CA.
inline constexpr char kMissingBasicConstraints[] =
    "Does not have Basic Constraints";
inline constexpr char kNotPermittedByNameConstraintsOnAnchor[] =
    "Not permitted by name constraints of the trust anchor";
// The outer algorithm field lies outside the signed bytes, so it has to agree with the copy inside
// them.
inline constexpr char kSignatureAlgorithmMismatch[] =
    "Certificate.signatureAlgorithm != TBSCertificate.signature";
inline constexpr char kNoValidPolicy[] = "No valid policy";
// anyPolicy stands for every policy, so it may be neither side of a mapping.
inline constexpr char kPolicyMappingAnyPolicy[] =
    "PolicyMappings must not map anyPolicy";
inline constexpr char kFailedParsingPolicyConstraints[] =
    "Failed parsing policy constraints";
inline constexpr char kFailedParsingPolicyMappings[] =
    "Failed parsing policy mappings";
inline constexpr char kFailedParsingInhibitAnyPolicy[] =
    "Failed parsing inhibit any policy";
inline constexpr char kEkuLacksServerAuth[] =
    "The extended key usage does not include server auth";
inline constexpr char kEkuLacksClientAuth[] =
    "The extended key usage does not include client auth";
// Has its own id because anyExtendedKeyUsage does not name the purpose but can be read as covering
// it; a search for kEkuLacksServerAuth does not find this one.
inline constexpr char kEkuLacksServerAuthButHasAnyEKU[] =
    "The extended key usage does not include server auth but instead includes "
    "anyExtendedKeyUsage";
inline constexpr char kEkuLacksClientAuthButHasAnyEKU[] =
    "The extended key usage does not include client auth but instead includes "
    "anyExtendedKeyUsage";
inline constexpr char kEkuLacksOcspSigning[] =
    "The extended key usage does not include OCSP signing";
// Key usage and extended key usage are separate extensions, and either can rule a purpose out.
inline constexpr char kKeyUsageIncorrectForServerAuth[] =
    "The key usage does not allow server auth";
inline constexpr char kCertIsNotTrustAnchor[] =
    "Certificate is not a trust anchor";
// Despite the similar name, a search for kNoIssuersFound does not find this id.
inline constexpr char kNoIssuersFoundDepthLimit[] = "Depth limit reached";

// Parsing.
inline constexpr char kFailedParsingCertificate[] =
    "Failed parsing Certificate";
inline constexpr char kFailedParsingTbsCertificate[] =
    "Failed parsing TBSCertificate";
inline constexpr char kFailedParsingVersion[] = "Failed parsing version";
// Version 1 is the field's default value, and DER leaves defaults out; the encoded numbers are 0
// for v1, 1 for v2 and 2 for v3.
inline constexpr char kVersionExplicitlyV1[] =
    "Version explicitly V1 (should be omitted)";
inline constexpr char kUnexpectedUniqueIds[] =
    "Unique identifiers are only allowed in v2 and v3";
inline constexpr char kUnexpectedExtensions[] =
    "Extensions are only allowed in v3";
inline constexpr char kFailedParsingSerialNumber[] =
    "Failed parsing serialNumber";
inline constexpr char kSerialNumberNotValidInteger[] =
    "serialNumber is not a valid INTEGER";
// An INTEGER is signed: the single content byte 80 is -128, while 128 needs the two bytes 00 80.
inline constexpr char kSerialNumberIsNegative[] = "serialNumber is negative";
inline constexpr char kSerialNumberLengthOver20[] =
    "serialNumber is longer than 20 octets";
inline constexpr char kFailedParsingValidity[] = "Failed parsing validity";
inline constexpr char kFailedParsingName[] = "Failed parsing Name";
inline constexpr char kFailedNormalizingName[] = "Failed normalizing Name";
inline constexpr char kFailedNormalizingSubject[] =
    "Failed normalizing subject";
inline constexpr char kFailedNormalizingIssuer[] = "Failed normalizing issuer";
inline constexpr char kFailedParsingSpki[] =
    "Failed parsing SubjectPublicKeyInfo";
inline constexpr char kFailedParsingExtensions[] = "Failed parsing extensions";
inline constexpr char kFailedParsingBasicConstraints[] =
    "Failed parsing basic constraints";
inline constexpr char kFailedParsingKeyUsage[] = "Failed parsing key usage";
inline constexpr char kFailedParsingEku[] = "Failed parsing extended key usage";
inline constexpr char kFailedParsingSubjectAltName[] =
    "Failed parsing subjectAltName";
// With an empty subject the alternative names are the only identity, so a reader that does not
// understand them must not skip them.
inline constexpr char kSubjectAltNameNotCritical[] =
    "Empty subject and subjectAltName is not critical";
inline constexpr char kFailedParsingNameConstraints[] =
    "Failed parsing name constraints";
inline constexpr char kFailedParsingPolicies[] =
    "Failed parsing certificate policies";
inline constexpr char kFailedParsingAia[] = "Failed parsing authority info access";
inline constexpr char kFailedParsingCrlDistributionPoints[] =
    "Failed parsing CRL distribution points";
inline constexpr char kFailedParsingSubjectKeyIdentifier[] =
    "Failed parsing subject key identifier";
inline constexpr char kFailedParsingAuthorityKeyIdentifier[] =
    "Failed parsing authority key identifier";
// general_names.cc uses this id for all its failures, from a wrong tag to a bad netmask, so it
// does not tell them apart.
inline constexpr char kFailedParsingGeneralName[] =
    "Failed parsing GeneralName";
// The algorithm was not recognised, as against kUnacceptableSignatureAlgorithm, where it is
// refused.
inline constexpr char kUnknownSignatureAlgorithm[] =
    "Unknown signature algorithm";
inline constexpr char kFailedParsingSignatureValue[] =
    "Failed parsing signatureValue";

}  // namespace net::pki::cert_errors

#endif  // NET_CERT_PKI_COMMON_CERT_ERRORS_H_

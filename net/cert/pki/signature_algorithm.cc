/*
 * Turns a DER AlgorithmIdentifier into one of the supported signature or digest algorithms, or
 * into nullopt. ReadAlgorithmIdentifier splits it into OID and parameters; the OID is then looked
 * up in two tables that differ in which parameters they permit, and RSA-PSS goes to a parser of
 * its own, which reads the nested hash identifiers the same way. GetDigestAlgorithm maps a parsed
 * signature algorithm to the digest it uses.
 */
#include "net/cert/pki/signature_algorithm.h"

#include "net/cert/pki/parser.h"

namespace net::pki {

namespace {

// Object identifier contents.
constexpr uint8_t kOidSha1WithRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                 0x0d, 0x01, 0x01, 0x05};
constexpr uint8_t kOidSha1WithRsaSignature[] = {0x2b, 0x0e, 0x03, 0x02, 0x1d};
constexpr uint8_t kOidSha256WithRsaEncryption[] = {
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
constexpr uint8_t kOidSha384WithRsaEncryption[] = {
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c};
constexpr uint8_t kOidSha512WithRsaEncryption[] = {
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d};
constexpr uint8_t kOidRsaSsaPss[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                     0x0d, 0x01, 0x01, 0x0a};
constexpr uint8_t kOidMgf1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                0x0d, 0x01, 0x01, 0x08};
constexpr uint8_t kOidEcdsaWithSha1[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x01};
constexpr uint8_t kOidEcdsaWithSha256[] = {0x2a, 0x86, 0x48, 0xce,
                                           0x3d, 0x04, 0x03, 0x02};
constexpr uint8_t kOidEcdsaWithSha384[] = {0x2a, 0x86, 0x48, 0xce,
                                           0x3d, 0x04, 0x03, 0x03};
constexpr uint8_t kOidEcdsaWithSha512[] = {0x2a, 0x86, 0x48, 0xce,
                                           0x3d, 0x04, 0x03, 0x04};
constexpr uint8_t kOidEd25519[] = {0x2b, 0x65, 0x70};
constexpr uint8_t kOidSha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                  0x03, 0x04, 0x02, 0x03};

// Pairs the content bytes of an OID, without tag and length, with the algorithm it selects.
struct AlgorithmOid {
  der::Input oid;
  SignatureAlgorithm algorithm;
};

// Entries here accept a NULL or no parameters. Two OIDs select kRsaPkcs1Sha1, so the OID cannot be
// recovered from the algorithm.
constexpr AlgorithmOid kRsaPkcs1Algorithms[] = {
    {der::Input(kOidSha1WithRsaEncryption), SignatureAlgorithm::kRsaPkcs1Sha1},
    {der::Input(kOidSha1WithRsaSignature), SignatureAlgorithm::kRsaPkcs1Sha1},
    {der::Input(kOidSha256WithRsaEncryption),
     SignatureAlgorithm::kRsaPkcs1Sha256},
    {der::Input(kOidSha384WithRsaEncryption),
     SignatureAlgorithm::kRsaPkcs1Sha384},
    {der::Input(kOidSha512WithRsaEncryption),
     SignatureAlgorithm::kRsaPkcs1Sha512},
};

// Entries here must have no parameters at all; even an explicit NULL is refused.
constexpr AlgorithmOid kNoParameterAlgorithms[] = {
    {der::Input(kOidEcdsaWithSha1), SignatureAlgorithm::kEcdsaSha1},
    {der::Input(kOidEcdsaWithSha256), SignatureAlgorithm::kEcdsaSha256},
    {der::Input(kOidEcdsaWithSha384), SignatureAlgorithm::kEcdsaSha384},
    {der::Input(kOidEcdsaWithSha512), SignatureAlgorithm::kEcdsaSha512},
    {der::Input(kOidEd25519), SignatureAlgorithm::kEd25519},
};

// Fails on trailing data after the sequence and on more than one element after the OID. The
// outputs may already be partly written when it returns false, so callers must not use them then.
bool ReadAlgorithmIdentifier(der::Input tlv, der::Input* oid,
                             der::Input* params) {
  der::Parser outer(tlv);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.ReadTag(der::kOid, oid)) {
    return false;
  }
  // Whatever follows the OID is the parameters, kept whole.
  *params = der::Input();
  if (sequence.HasMore() && !sequence.ReadRawTLV(params)) return false;
  return !sequence.HasMore();
}

bool IsNullOrAbsent(der::Input params) {
  static constexpr uint8_t kNullTlv[] = {0x05, 0x00};
  return params.empty() || params == der::Input(kNullTlv);
}

// SHA-1 is a known digest but is refused for PSS, both as the message hash and inside MGF1.
std::optional<DigestAlgorithm> ParsePssHash(der::Input tlv) {
  const std::optional<DigestAlgorithm> digest = ParseHashAlgorithm(tlv);
  if (!digest || *digest == DigestAlgorithm::kSha1) return std::nullopt;
  return digest;
}

// In bytes; used to check the PSS salt length.
size_t DigestLength(DigestAlgorithm digest) {
  switch (digest) {
    case DigestAlgorithm::kSha256:
      return 32;
    case DigestAlgorithm::kSha384:
      return 48;
    case DigestAlgorithm::kSha512:
      return 64;
    case DigestAlgorithm::kSha1:
      return 20;
    case DigestAlgorithm::kNone:
      break;
  }
  return 0;
}

// RSASSA-PSS-params: the hash, MGF1 over the same hash and a salt of the
// hash's length, all stated; the trailer field takes its default.
std::optional<SignatureAlgorithm> ParseRsaPssParams(der::Input params) {
  der::Parser outer(params);
  der::Parser sequence;
  der::Parser hash_field, mgf_field, salt_field;
  der::Input hash_tlv, mgf_tlv, mgf_oid, mgf_params;
  uint64_t salt_length;
  // Each field must be present and in this order, and each wrapper must hold exactly one element.
  // The last HasMore() also refuses a trailer field that is written out, even with its default
  // value.
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.ReadConstructed(der::ContextSpecificConstructed(0),
                                &hash_field) ||
      !hash_field.ReadRawTLV(&hash_tlv) || hash_field.HasMore() ||
      !sequence.ReadConstructed(der::ContextSpecificConstructed(1),
                                &mgf_field) ||
      !mgf_field.ReadRawTLV(&mgf_tlv) || mgf_field.HasMore() ||
      !sequence.ReadConstructed(der::ContextSpecificConstructed(2),
                                &salt_field) ||
      !salt_field.ReadUint64(&salt_length) || salt_field.HasMore() ||
      sequence.HasMore()) {
    return std::nullopt;
  }
  const std::optional<DigestAlgorithm> digest = ParsePssHash(hash_tlv);
  // The digest is tested first because the later terms dereference it. An unusable MGF1 hash gives
  // nullopt, which differs from any digest and so is refused as well. For SHA-256 the MGF1 hash
  // must be SHA-256 and the salt 32 bytes; a salt of 20 is refused.
  if (!digest || !ReadAlgorithmIdentifier(mgf_tlv, &mgf_oid, &mgf_params) ||
      mgf_oid != der::Input(kOidMgf1) || ParsePssHash(mgf_params) != digest ||
      salt_length != DigestLength(*digest)) {
    return std::nullopt;
  }
  switch (*digest) {
    case DigestAlgorithm::kSha256:
      return SignatureAlgorithm::kRsaPssSha256;
    case DigestAlgorithm::kSha384:
      return SignatureAlgorithm::kRsaPssSha384;
    // Only SHA-512 gets here: ParsePssHash refuses SHA-1, and ParseHashAlgorithm does not return
    // kNone.
    default:
      return SignatureAlgorithm::kRsaPssSha512;
  }
}

}  // namespace

// Once an OID matches, its parameters decide the result: a wrong form returns nullopt and no later
// table is tried. A new algorithm therefore belongs in the table whose parameter rule it follows.
std::optional<SignatureAlgorithm> ParseSignatureAlgorithm(der::Input tlv) {
  der::Input oid, params;
  if (!ReadAlgorithmIdentifier(tlv, &oid, &params)) return std::nullopt;
  for (const AlgorithmOid& entry : kRsaPkcs1Algorithms) {
    if (oid == entry.oid) {
      if (!IsNullOrAbsent(params)) return std::nullopt;
      return entry.algorithm;
    }
  }
  for (const AlgorithmOid& entry : kNoParameterAlgorithms) {
    if (oid == entry.oid) {
      if (!params.empty()) return std::nullopt;
      return entry.algorithm;
    }
  }
  // Absent parameters fail in the parser, since it needs a sequence to read.
  if (oid == der::Input(kOidRsaSsaPss)) return ParseRsaPssParams(params);
  return std::nullopt;
}

// Accepts the hash with a NULL or without parameters, so both spellings give the same digest.
// SHA-1 is returned here; callers that do not want it must refuse it themselves, as ParsePssHash
// does.
std::optional<DigestAlgorithm> ParseHashAlgorithm(der::Input tlv) {
  der::Input oid, params;
  if (!ReadAlgorithmIdentifier(tlv, &oid, &params) || !IsNullOrAbsent(params)) {
    return std::nullopt;
  }
  if (oid == der::Input(kOidSha1)) return DigestAlgorithm::kSha1;
  if (oid == der::Input(kOidSha256)) return DigestAlgorithm::kSha256;
  if (oid == der::Input(kOidSha384)) return DigestAlgorithm::kSha384;
  if (oid == der::Input(kOidSha512)) return DigestAlgorithm::kSha512;
  return std::nullopt;
}

// The switch has no default, so compilers that warn about unhandled enumerators will point here
// when an algorithm is added.
DigestAlgorithm GetDigestAlgorithm(SignatureAlgorithm algorithm) {
  switch (algorithm) {
    case SignatureAlgorithm::kRsaPkcs1Sha1:
    case SignatureAlgorithm::kEcdsaSha1:
      return DigestAlgorithm::kSha1;
    case SignatureAlgorithm::kRsaPkcs1Sha256:
    case SignatureAlgorithm::kEcdsaSha256:
    case SignatureAlgorithm::kRsaPssSha256:
      return DigestAlgorithm::kSha256;
    case SignatureAlgorithm::kRsaPkcs1Sha384:
    case SignatureAlgorithm::kEcdsaSha384:
    case SignatureAlgorithm::kRsaPssSha384:
      return DigestAlgorithm::kSha384;
    case SignatureAlgorithm::kRsaPkcs1Sha512:
    case SignatureAlgorithm::kEcdsaSha512:
    case SignatureAlgorithm::kRsaPssSha512:
      return DigestAlgorithm::kSha512;
    // Ed25519 takes the whole message and does its hashing internally, so there is no separate
    // digest to name.
    case SignatureAlgorithm::kEd25519:
      break;
  }
  return DigestAlgorithm::kNone;
}

}  // namespace net::pki

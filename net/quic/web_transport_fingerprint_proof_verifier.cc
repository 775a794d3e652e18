/*
 * Turns configured fingerprint texts into 32-byte digests and judges a server's leaf certificate
 * against them. AddFingerprint fills the list that Verify later searches, so fingerprints must be
 * added before the first check that should accept them. Verify runs its tests in a fixed order,
 * and the first one that fails decides both the status and the details text. The key type is
 * tested last, through a virtual policy that the derived class narrows.
 */
#include "net/quic/web_transport_fingerprint_proof_verifier.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <span>

#include "net/cert/x509_certificate.h"

namespace net {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only ASCII letters, so the result does not depend on the locale. The size test leaves out
// the terminator of kName: 8 - 1 = 7 characters.
bool IsSha256Name(const std::string& name) {
  static constexpr char kName[] = "sha-256";
  if (name.size() != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

WebTransportFingerprintProofVerifier::WebTransportFingerprintProofVerifier(
    base::WallClockSource* clock, int max_validity_days)
    : clock_(clock), max_validity_(base::TimeDelta::FromDays(max_validity_days)) {}

WebTransportFingerprintProofVerifier::~WebTransportFingerprintProofVerifier() =
    default;

bool WebTransportFingerprintProofVerifier::AddFingerprint(
    const CertificateFingerprint& fingerprint) {
  if (!IsSha256Name(fingerprint.algorithm)) return false;
  const std::string& text = fingerprint.fingerprint;
  // "AB:CD:..." : 32 pairs and 31 colons.
  if (text.size() != 32 * 3 - 1) return false;
  std::array<uint8_t, 32> digest;
  for (size_t i = 0; i < 32; ++i) {
    // Each pair takes three characters with its colon: pair 2 starts at 6, and its colon is at 5.
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':') return false;
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    // "FA" gives 15 * 16 + 10 = 250.
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  fingerprints_.push_back(digest);
  return true;
}

WebTransportFingerprintProofVerifier::Status
WebTransportFingerprintProofVerifier::Verify(const std::vector<std::string>& certs,
                                             std::string* details) {
  // The details text is written on failure only; a valid certificate leaves it as it was.
  if (certs.empty()) {
    *details = "No certificates provided";
    return Status::kInternalError;
  }
  const std::string& leaf = certs.front();
  std::array<uint8_t, 32> digest;
  SHA256(reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size(),
         digest.data());
  bool known = false;
  // With no fingerprints added, this stays false and every leaf is unknown.
  for (const auto& fingerprint : fingerprints_) known |= fingerprint == digest;
  if (!known) {
    *details = "Certificate does not match any fingerprint";
    return Status::kUnknownFingerprint;
  }
  const std::span<const uint8_t> der(
      reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size());
  const std::span<const uint8_t> chain[] = {der};
  // The leaf is parsed twice: this form gives the validity times, the X509 below gives the public
  // key. d2i_X509 moves the pointer it is given, hence the separate cursor.
  X509CertificateRef parsed = X509Certificate::CreateFromDERCertChain(chain);
  const uint8_t* cursor = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
  if (!parsed || !x509) {
    *details = "Failed to parse the certificate";
    return Status::kCertificateParseFailure;
  }
  // A span of exactly the maximum passes. This comes before the clock test, so a certificate both
  // too long and expired reports kExpiryTooLong.
  if (parsed->valid_expiry() - parsed->valid_start() > max_validity_) {
    *details = "Certificate expiry exceeds the configured limit";
    return Status::kExpiryTooLong;
  }
  const base::WallTime now = clock_->Now();
  // Both ends of the validity are inclusive.
  if (now < parsed->valid_start() || now > parsed->valid_expiry()) {
    *details = "Certificate has expired or has validity listed in the future";
    return Status::kExpired;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      X509_get_pubkey(x509.get()), EVP_PKEY_free);
  // Keys that are not EC reach the policy with NID_undef as their curve.
  int curve = NID_undef;
  if (key && EVP_PKEY_id(key.get()) == EVP_PKEY_EC) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
    if (ec) curve = EC_GROUP_get_curve_name(EC_KEY_get0_group(ec));
  }
  if (!key || !IsKeyTypeAllowedByPolicy(EVP_PKEY_id(key.get()), curve)) {
    *details = "Certificate uses a disallowed public key type";
    return Status::kDisallowedKeyAlgorithm;
  }
  return Status::kValidCertificate;
}

bool WebTransportFingerprintProofVerifier::IsKeyTypeAllowedByPolicy(int,
                                                                    int) const {
  return true;
}

bool KeyPolicyFingerprintProofVerifier::IsKeyTypeAllowedByPolicy(
    int evp_pkey_type, int curve_nid) const {
  // Ed25519 is a key type of its own, so the curve is not looked at.
  if (evp_pkey_type == EVP_PKEY_ED25519) return true;
  return evp_pkey_type == EVP_PKEY_EC &&
         (curve_nid == NID_X9_62_prime256v1 || curve_nid == NID_secp384r1);
}

}  // namespace net

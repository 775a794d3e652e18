// CRLSet: a compact, immutable revocation set pushed to the program out of
// band: revoked serial numbers keyed by the issuer's public key, public
// keys blocked wherever they appear, subjects tied to a few keys, and keys
// known to belong to interception products. Shared by every verification
// of a procedure, so it is reference counted and never changes.
//
// All key hashes are SHA-256 digests (32 bytes) of a DER
// SubjectPublicKeyInfo; subject hashes are SHA-256 digests of a DER Name.

#ifndef NET_CERT_CRL_SET_H_
#define NET_CERT_CRL_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time/clock_source.h"
#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/cert_issuer_source.h"
#include "net/cert/pki/parsed_certificate.h"

namespace net {

class CRLSet {
 public:
  enum Result { REVOKED = 0, UNKNOWN = 1, GOOD = 2 };

  // The file form: a little-endian 16-bit header length, a JSON header,
  // then issuer entries. On success `*out` is replaced; on failure it is
  // left as it was.
  [[nodiscard]] static bool Parse(std::string_view data,
                                  std::shared_ptr<const CRLSet>* out);

  // A set with only the given key hashes, blocked and known interception
  // keys.
  static std::shared_ptr<const CRLSet> ForTesting(
      std::vector<std::string> blocked_spkis,
      std::vector<std::string> known_interception_spkis,
      uint64_t not_after = 0);
  // A set that revokes nothing.
  static std::shared_ptr<const CRLSet> Empty();

  // The sizes of the compiled-in lists every parsed set carries.
  static size_t CompiledBlockedSpkiCount();
  static size_t CompiledKnownInterceptionSpkiCount();

  int32_t sequence() const { return sequence_; }
  uint64_t not_after() const { return not_after_; }
  size_t blocked_spki_count() const { return blocked_spkis_.size(); }
  size_t known_interception_spki_count() const {
    return known_interception_spkis_.size();
  }
  // Past its not_after by `clock` (0 never expires); the system's clock
  // when null.
  bool IsExpired(base::WallClockSource* clock = nullptr) const;

  [[nodiscard]] Result CheckSPKI(std::string_view spki_hash) const;
  // GOOD unless the subject is limited to keys that exclude this one.
  [[nodiscard]] Result CheckSubject(std::string_view der_subject,
                                    std::string_view spki_hash) const;
  [[nodiscard]] Result CheckSerial(std::string_view serial,
                                   std::string_view issuer_spki_hash) const;
  bool IsKnownInterceptionKey(std::string_view spki_hash) const;

 private:
  CRLSet() = default;
  void AddCompiledLists();

  int32_t sequence_ = 0;
  uint64_t not_after_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> crls_;
  // Both sorted bytewise, for binary search.
  std::vector<std::string> blocked_spkis_;
  std::vector<std::string> known_interception_spkis_;
  std::unordered_map<std::string, std::vector<std::string>> limited_subjects_;
};

// The set every default chain starts with.
std::shared_ptr<const CRLSet> BuiltinCRLSet();

// Applies `crl_set` to a path (target first); adds "Certificate is
// revoked" to the first revoked certificate.
[[nodiscard]] CRLSet::Result CheckChainRevocationUsingCRLSet(
    const CRLSet& crl_set, const pki::ParsedCertificateList& certs,
    pki::CertPathErrors* errors, base::WallClockSource* clock = nullptr);

}  // namespace net

#endif  // NET_CERT_CRL_SET_H_

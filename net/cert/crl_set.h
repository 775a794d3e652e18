// CRLSet: a compact, immutable revocation set pushed to the program out of
// band: revoked serial numbers keyed by the issuer's public key, public
// keys blocked wherever they appear, subjects tied to a few keys, and keys
// known to belong to interception products. Shared by every verification
// of a procedure, so it is reference counted and never changes.

#ifndef NET_CERT_CRL_SET_H_
#define NET_CERT_CRL_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace net {

class CRLSet {
 public:
  enum Result { REVOKED = 0, UNKNOWN = 1, GOOD = 2 };

  // A set with only the given key hashes (32-byte SHA-256 of a
  // SubjectPublicKeyInfo), blocked and known interception keys.
  static std::shared_ptr<const CRLSet> ForTesting(
      std::vector<std::string> blocked_spkis,
      std::vector<std::string> known_interception_spkis,
      uint64_t not_after = 0);
  // A set that revokes nothing.
  static std::shared_ptr<const CRLSet> Empty();

  int32_t sequence() const { return sequence_; }
  uint64_t not_after() const { return not_after_; }
  // Past its not_after (0 never expires).
  bool IsExpired() const;

  Result CheckSPKI(std::string_view spki_hash) const;
  bool IsKnownInterceptionKey(std::string_view spki_hash) const;

 private:
  CRLSet() = default;

  int32_t sequence_ = 0;
  uint64_t not_after_ = 0;
  // Both sorted bytewise, for binary search.
  std::vector<std::string> blocked_spkis_;
  std::vector<std::string> known_interception_spkis_;
};

// The set every default chain starts with.
std::shared_ptr<const CRLSet> BuiltinCRLSet();

}  // namespace net

#endif  // NET_CERT_CRL_SET_H_

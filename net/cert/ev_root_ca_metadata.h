// EVRootCAMetadata: which roots may issue extended-validation certificates,
// and under which policy identifiers. Built once from a compiled table.
// The program ships no rows of its own: the list of EV-enabled roots is
// root-program data, and tests add theirs with ScopedTestEVPolicy.

#ifndef NET_CERT_EV_ROOT_CA_METADATA_H_
#define NET_CERT_EV_ROOT_CA_METADATA_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/cert/pki/input.h"

namespace net {

class EVRootCAMetadata {
 public:
  using Fingerprint = std::array<uint8_t, 32>;

  static EVRootCAMetadata* GetInstance();

  EVRootCAMetadata(const EVRootCAMetadata&) = delete;
  EVRootCAMetadata& operator=(const EVRootCAMetadata&) = delete;

  // `policy_oid` is the DER content of an object identifier.
  bool IsEVPolicyOID(pki::der::Input policy_oid) const;
  // The root with this SHA-256 certificate fingerprint lists the policy.
  bool HasEVPolicyOID(const Fingerprint& fingerprint,
                      pki::der::Input policy_oid) const;

 private:
  friend class ScopedTestEVPolicy;

  EVRootCAMetadata();
  // False (and logged) when the dotted text does not encode.
  [[nodiscard]] bool AddPolicy(const Fingerprint& fingerprint,
                               std::string_view dotted);
  void RemovePolicy(const Fingerprint& fingerprint, std::string_view dotted);

  // Tests change the table while verifications may run on workers.
  mutable std::mutex mutex_;
  std::map<Fingerprint, std::vector<std::string>> policies_;
  std::multiset<std::string, std::less<>> policy_set_;
};

// For tests: the root with `fingerprint` is EV-enabled for `dotted_oid`
// for the life of the scope.
class ScopedTestEVPolicy {
 public:
  ScopedTestEVPolicy(const EVRootCAMetadata::Fingerprint& fingerprint,
                     std::string dotted_oid);
  ScopedTestEVPolicy(const ScopedTestEVPolicy&) = delete;
  ScopedTestEVPolicy& operator=(const ScopedTestEVPolicy&) = delete;
  ~ScopedTestEVPolicy();

 private:
  const EVRootCAMetadata::Fingerprint fingerprint_;
  const std::string dotted_oid_;
};

}  // namespace net

#endif  // NET_CERT_EV_ROOT_CA_METADATA_H_

/*
 * Turns the tables compiled into the program into RootStoreData, and looks up a key hash directly
 * in the sorted key table, without loading the roots.
 */
#include "net/cert/internal/compiled_root_store.h"

#include <algorithm>

#include "base/check.h"
#include "net/cert/x509_certificate.h"

namespace net {

RootStoreData LoadCompiledRootStore() {
  RootStoreData data;
  for (size_t i = 0; i < compiled_roots::kRootCount; ++i) {
    const compiled_roots::CompiledRoot& root = compiled_roots::kRoots[i];
    pki::CertErrors errors;
    pki::ParseCertificateOptions options;
    // Tolerated because a root that does not parse stops the process at the CHECK below.
    options.allow_invalid_serial_numbers = true;
    auto cert = pki::ParsedCertificate::Create(
        WrapStaticCertBuffer({root.der, root.size}), options, &errors);
    CHECK(cert) << "compiled root " << i << " does not parse";
    RootStoreAnchor anchor;
    anchor.certificate = std::move(cert);
    anchor.histogram_id = root.histogram_id;
    data.anchors.push_back(std::move(anchor));
  }
  data.version = compiled_roots::kVersion;
  return data;
}

int32_t CompiledTrustAnchorIdForSpki(std::span<const uint8_t, 32> hash) {
  const auto* begin = compiled_roots::kAnchorKeys;
  const auto* end = begin + compiled_roots::kAnchorKeyCount;
  // Binary search, which relies on the table being sorted bytewise by hash; it finds the first
  // entry not below `hash`.
  const auto* it = std::lower_bound(
      begin, end, hash, [](const compiled_roots::CompiledAnchorKey& entry,
                           std::span<const uint8_t, 32> key) {
        return std::lexicographical_compare(entry.spki_sha256.begin(),
                                            entry.spki_sha256.end(),
                                            key.begin(), key.end());
      });
  // That entry may hold a larger hash or lie past the end, so equality is checked before its
  // identifier is used.
  if (it == end ||
      !std::equal(it->spki_sha256.begin(), it->spki_sha256.end(), hash.begin()))
    return 0;
  return it->histogram_id;
}

}  // namespace net

/*
 * Keeps certificates in a multimap keyed by normalized subject, which serves two lookups: a
 * certificate's own subject finds its entry, and its issuer name finds possible issuers.
 * Distrusted keys sit in a separate set that GetTrust checks first.
 */
#include "net/cert/pki/trust_store_in_memory.h"

namespace net::pki {

void TrustStoreInMemory::Clear() {
  entries_.clear();
  distrusted_spkis_.clear();
}

void TrustStoreInMemory::AddCertificate(
    std::shared_ptr<const ParsedCertificate> cert,
    const CertificateTrust& trust) {
  if (Find(cert.get())) return;
  // Copied out before cert is moved, as the order in which emplace's arguments are evaluated is
  // not fixed.
  std::string subject = cert->normalized_subject().AsString();
  entries_.emplace(std::move(subject), Entry{std::move(cert), trust});
}

const TrustStoreInMemory::Entry* TrustStoreInMemory::Find(
    const ParsedCertificate* cert) const {
  const auto [first, last] =
      entries_.equal_range(cert->normalized_subject().AsString());
  for (auto it = first; it != last; ++it) {
    // Different certificates may share a subject, so the DER bytes decide.
    if (it->second.cert->der_cert() == cert->der_cert()) return &it->second;
  }
  return nullptr;
}

bool TrustStoreInMemory::Contains(const ParsedCertificate* cert) const {
  return Find(cert) != nullptr;
}

void TrustStoreInMemory::SyncGetIssuersOf(const ParsedCertificate* cert,
                                          ParsedCertificateList* issuers) {
  const auto [first, last] =
      entries_.equal_range(cert->normalized_issuer().AsString());
  // Matches by name only; the trust of an entry is not looked at.
  for (auto it = first; it != last; ++it) issuers->push_back(it->second.cert);
}

CertificateTrust TrustStoreInMemory::GetTrust(const ParsedCertificate* cert) {
  // Applies even to certificates that were never added here.
  if (distrusted_spkis_.contains(cert->tbs().spki_tlv.AsString())) {
    return CertificateTrust::ForDistrusted();
  }
  const Entry* entry = Find(cert);
  return entry ? entry->trust : CertificateTrust::ForUnspecified();
}

}  // namespace net::pki

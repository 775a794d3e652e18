/*
 * Indexes certificates by the bytes of their normalised subject and answers an issuer lookup with
 * the entries under that key.
 */
#include "net/cert/pki/cert_issuer_source_static.h"

namespace net::pki {

void CertIssuerSourceStatic::AddCert(
    std::shared_ptr<const ParsedCertificate> cert) {
  // std::move only casts here, so the key is read from `cert` before emplace takes the pointer
  // over.
  by_subject_.emplace(cert->normalized_subject().AsString(), std::move(cert));
}

ParsedCertificateList CertIssuerSourceStatic::Certs() const {
  ParsedCertificateList certs;
  for (const auto& [subject, cert] : by_subject_) certs.push_back(cert);
  return certs;
}

void CertIssuerSourceStatic::SyncGetIssuersOf(const ParsedCertificate* cert,
                                              ParsedCertificateList* issuers) {
  // No match gives an empty range, and `issuers` stays as it was.
  const auto [first, last] =
      by_subject_.equal_range(cert->normalized_issuer().AsString());
  for (auto it = first; it != last; ++it) issuers->push_back(it->second);
}

}  // namespace net::pki

/*
 * Asks the added stores in turn, joining their issuers and settling on one trust.
 */
#include "net/cert/pki/trust_store_collection.h"

namespace net::pki {

void TrustStoreCollection::SyncGetIssuersOf(const ParsedCertificate* cert,
                                            ParsedCertificateList* issuers) {
  for (TrustStore* store : stores_) store->SyncGetIssuersOf(cert, issuers);
}

CertificateTrust TrustStoreCollection::GetTrust(const ParsedCertificate* cert) {
  CertificateTrust result = CertificateTrust::ForUnspecified();
  for (TrustStore* store : stores_) {
    const CertificateTrust trust = store->GetTrust(cert);
    if (trust.IsDistrusted()) return trust;
    // Keeps the first specified trust but does not stop, since a later store may still distrust
    // the certificate.
    if (result.HasUnspecifiedTrust()) result = trust;
  }
  return result;
}

}  // namespace net::pki

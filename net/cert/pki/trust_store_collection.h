#ifndef NET_CERT_PKI_TRUST_STORE_COLLECTION_H_
#define NET_CERT_PKI_TRUST_STORE_COLLECTION_H_

#include <vector>

#include "net/cert/pki/trust_store.h"

namespace net::pki {

// Several stores asked as one. Issuers are those of every store, in the
// order the stores were added. For trust, distrust by any store wins;
// otherwise the first store that knows the certificate decides.
class TrustStoreCollection : public TrustStore {
 public:
  // The store must outlive the collection.
  void AddTrustStore(TrustStore* store) { stores_.push_back(store); }

  void SyncGetIssuersOf(const ParsedCertificate* cert,
                        ParsedCertificateList* issuers) override;
  CertificateTrust GetTrust(const ParsedCertificate* cert) override;

 private:
  std::vector<TrustStore*> stores_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_TRUST_STORE_COLLECTION_H_

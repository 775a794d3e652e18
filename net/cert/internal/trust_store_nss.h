// TrustStoreNSS: the user's certificate databases as a source of issuers
// and of locally configured trust (certificates imported and marked
// trusted or distrusted). The roots the database library ships itself
// give no trust here: the compiled-in root store stands in for them. Every
// query reads the databases at that moment; the library starts on the
// first query, not when the store is made.

#ifndef NET_CERT_INTERNAL_TRUST_STORE_NSS_H_
#define NET_CERT_INTERNAL_TRUST_STORE_NSS_H_

#include <memory>
#include <string>
#include <vector>

#include "net/cert/pki/trust_store.h"

namespace net {

class TrustStoreNSS : public pki::TrustStore {
 public:
  // Over every slot of every module.
  TrustStoreNSS() = default;
  ~TrustStoreNSS() override = default;

  void SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                        pki::ParsedCertificateList* issuers) override;
  pki::CertificateTrust GetTrust(const pki::ParsedCertificate* cert) override;

  struct CertWithTrust {
    std::string der;
    pki::CertificateTrust trust;
  };
  // What the user or an administrator added: every certificate outside the
  // library's own roots module, except client certificates (with a private
  // key) that carry no trust setting. In listing order.
  std::vector<CertWithTrust> ListLocallyAddedCerts();
};

}  // namespace net

#endif  // NET_CERT_INTERNAL_TRUST_STORE_NSS_H_

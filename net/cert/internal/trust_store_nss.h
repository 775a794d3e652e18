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

typedef struct PK11SlotInfoStr PK11SlotInfo;
typedef struct CERTCertificateStr CERTCertificate;

namespace net {

class TrustStoreNSS : public pki::TrustStore {
 public:
  // Over every slot of every module (what the system trust store uses).
  TrustStoreNSS() = default;
  // Trust only from `user_slot`, a slot reference the store takes over;
  // must not be null.
  explicit TrustStoreNSS(PK11SlotInfo* user_slot);
  TrustStoreNSS(const TrustStoreNSS&) = delete;
  TrustStoreNSS& operator=(const TrustStoreNSS&) = delete;
  ~TrustStoreNSS() override;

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

 private:
  struct ListedCert {
    CERTCertificate* cert;  // one reference, released by the lister's caller
    pki::CertificateTrust trust;
  };
  // The certificates of the slot (or of every slot) that are not only the
  // library's own roots, with their trust.
  std::vector<ListedCert> ListNonBuiltinCerts();
  pki::CertificateTrust TrustFromNssCert(CERTCertificate* cert);

  // Null: every slot.
  PK11SlotInfo* user_slot_ = nullptr;
};

}  // namespace net

#endif  // NET_CERT_INTERNAL_TRUST_STORE_NSS_H_

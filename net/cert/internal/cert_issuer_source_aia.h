// CertIssuerSourceAia: the path builder's source of issuers fetched over
// the network from a certificate's CA Issuers URLs. At most
// five URLs of a certificate are fetched; their results are handed to the
// path builder one fetch at a time. Only made when a fetcher exists, which
// in this program it never does.

#ifndef NET_CERT_INTERNAL_CERT_ISSUER_SOURCE_AIA_H_
#define NET_CERT_INTERNAL_CERT_ISSUER_SOURCE_AIA_H_

#include <cstddef>
#include <memory>

#include "net/cert/cert_net_fetcher.h"
#include "net/cert/pki/cert_issuer_source.h"

namespace net {

class CertIssuerSourceAia : public pki::CertIssuerSource {
 public:
  static constexpr size_t kMaxFetchesPerCert = 5;
  static constexpr int kTimeoutMilliseconds = 15000;
  static constexpr int kMaxResponseBytes = 65536;

  // `fetcher` must outlive the source and its requests.
  explicit CertIssuerSourceAia(CertNetFetcher* fetcher);
  CertIssuerSourceAia(const CertIssuerSourceAia&) = delete;
  CertIssuerSourceAia& operator=(const CertIssuerSourceAia&) = delete;
  ~CertIssuerSourceAia() override;

  // Nothing is at hand without fetching.
  void SyncGetIssuersOf(const pki::ParsedCertificate* cert,
                        pki::ParsedCertificateList* issuers) override;
  // No request when the certificate has no usable CA Issuers URL.
  void AsyncGetIssuersOf(const pki::ParsedCertificate* cert,
                         std::unique_ptr<Request>* out_req) override;

 private:
  CertNetFetcher* const fetcher_;
};

}  // namespace net

#endif  // NET_CERT_INTERNAL_CERT_ISSUER_SOURCE_AIA_H_

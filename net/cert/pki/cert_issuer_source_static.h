#ifndef NET_CERT_PKI_CERT_ISSUER_SOURCE_STATIC_H_
#define NET_CERT_PKI_CERT_ISSUER_SOURCE_STATIC_H_

#include <map>
#include <string>

#include "net/cert/pki/cert_issuer_source.h"

namespace net::pki {

// Certificates held in memory (the intermediates a server sent), found by
// normalised subject. Order of insertion is kept among equal subjects, so
// the caller's order is the order issuers are first tried in.
class CertIssuerSourceStatic : public CertIssuerSource {
 public:
  void AddCert(std::shared_ptr<const ParsedCertificate> cert);
  void Clear() { by_subject_.clear(); }
  size_t size() const { return by_subject_.size(); }
  ParsedCertificateList Certs() const;

  void SyncGetIssuersOf(const ParsedCertificate* cert,
                        ParsedCertificateList* issuers) override;
  void AsyncGetIssuersOf(const ParsedCertificate*,
                         std::unique_ptr<Request>* out_req) override {
    out_req->reset();
  }

 private:
  std::multimap<std::string, std::shared_ptr<const ParsedCertificate>>
      by_subject_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_CERT_ISSUER_SOURCE_STATIC_H_

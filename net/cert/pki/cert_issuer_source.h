#ifndef NET_CERT_PKI_CERT_ISSUER_SOURCE_H_
#define NET_CERT_PKI_CERT_ISSUER_SOURCE_H_

#include <memory>
#include <vector>

#include "net/cert/pki/parsed_certificate.h"

namespace net::pki {

using ParsedCertificateList =
    std::vector<std::shared_ptr<const ParsedCertificate>>;

// Where the path builder looks for the possible issuers of a certificate.
class CertIssuerSource {
 public:
  // Issuers that take time to find (fetched ones) arrive through a
  // request, in batches; an empty batch means there are no more.
  class Request {
   public:
    virtual ~Request() = default;
    virtual void GetNext(ParsedCertificateList* issuers) = 0;
  };

  virtual ~CertIssuerSource() = default;

  // Appends the certificates at hand whose subject matches the issuer of
  // `cert`.
  virtual void SyncGetIssuersOf(const ParsedCertificate* cert,
                                ParsedCertificateList* issuers) = 0;
  // Starts a slow lookup; leaves `out_req` null when there is none to do.
  virtual void AsyncGetIssuersOf(const ParsedCertificate* cert,
                                 std::unique_ptr<Request>* out_req) = 0;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_CERT_ISSUER_SOURCE_H_

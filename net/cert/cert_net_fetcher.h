// CertNetFetcher: the certificate network fetcher, through which the
// verifier would fetch missing issuers (the CA Issuers URLs of a
// certificate's Authority Information Access extension). This program has
// no implementation: the default verifier chain runs without a fetcher,
// so nothing is ever fetched. The interface is what an
// issuer source over a fetcher needs.

#ifndef NET_CERT_CERT_NET_FETCHER_H_
#define NET_CERT_CERT_NET_FETCHER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "url/canonical_url.h"

namespace net {

class CertNetFetcher {
 public:
  // One fetch in flight. Destroying it cancels the fetch.
  class Request {
   public:
    virtual ~Request() = default;
    // Blocks until the fetch ends; `error` is OK or a network error.
    virtual void WaitForResult(int* error, std::vector<uint8_t>* bytes) = 0;
  };

  virtual ~CertNetFetcher() = default;

  // A certificate (or a collection of them) from a CA Issuers URL.
  virtual std::unique_ptr<Request> FetchCaIssuers(const url::CanonicalURL& url,
                                                  int timeout_milliseconds,
                                                  int max_response_bytes) = 0;
};

}  // namespace net

#endif  // NET_CERT_CERT_NET_FETCHER_H_

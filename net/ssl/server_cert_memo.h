// ServerCertMemo: the certificate and the verification request made for
// the chain a server sent last. A resumed session hands back the very
// buffers it kept, and the shared buffer pool gives a fresh copy of known
// bytes the buffer it already has, so the next connection to the same
// server usually receives the same buffers: it then takes the certificate
// already parsed and the request whose key is already hashed, instead of
// parsing and hashing the same bytes again. The verifier is still asked
// every time.
//
// Network thread only.

#ifndef NET_SSL_SERVER_CERT_MEMO_H_
#define NET_SSL_SERVER_CERT_MEMO_H_

#include <openssl/base.h>
#include <openssl/pool.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/cert/cert_verifier.h"
#include "net/cert/x509_certificate.h"

namespace net {

class ServerCertMemo {
 public:
  ServerCertMemo();
  ServerCertMemo(const ServerCertMemo&) = delete;
  ServerCertMemo& operator=(const ServerCertMemo&) = delete;
  ~ServerCertMemo();

  // The certificate of `chain` (leaf first): the remembered one when
  // `chain` holds the same buffers in the same order, else one parsed now
  // and remembered in its place. Null for an empty chain or a leaf that
  // does not parse (the memo then stays as it was).
  X509CertificateRef CertificateFor(const STACK_OF(CRYPTO_BUFFER)* chain);

  // The request to verify `certificate` with these inputs: a copy of the
  // remembered one when every input is the same (the certificate the same
  // object), else one made now and remembered in its place.
  CertVerifyRequestParams RequestFor(const X509CertificateRef& certificate,
                                     std::string_view hostname, int32_t flags,
                                     std::string_view ocsp_response,
                                     std::string_view sct_list);

 private:
  bool Holds(const STACK_OF(CRYPTO_BUFFER)* chain) const;

  // Holding the certificate holds its buffers, so a buffer that matches one
  // of them by address is that very buffer, never a later one at a reused
  // address.
  X509CertificateRef certificate_;
  std::optional<CertVerifyRequestParams> request_;
};

}  // namespace net

#endif  // NET_SSL_SERVER_CERT_MEMO_H_

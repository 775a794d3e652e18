/*
 * Remembers one parsed certificate and one verification request, comparing chains by buffer
 * address, not by content. A caller passes the received chain to CertificateFor and then its
 * result to RequestFor, which recognises the certificate by object identity; a hit in the first
 * step is thus what makes a hit in the second possible.
 */
#include "net/ssl/server_cert_memo.h"

#include <string>
#include <utility>
#include <vector>

namespace net {

ServerCertMemo::ServerCertMemo() = default;
ServerCertMemo::~ServerCertMemo() = default;

bool ServerCertMemo::Holds(const STACK_OF(CRYPTO_BUFFER)* chain) const {
  if (!certificate_) return false;
  const std::span<const CertBuffer> held = certificate_->buffers();
  // Equal lengths keep the indexing below in range and stop a chain that merely begins with the
  // held one from matching.
  if (held.size() != sk_CRYPTO_BUFFER_num(chain)) return false;
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].get() != sk_CRYPTO_BUFFER_value(chain, i)) return false;
  }
  return true;
}

X509CertificateRef ServerCertMemo::CertificateFor(
    const STACK_OF(CRYPTO_BUFFER)* chain) {
  if (!chain || sk_CRYPTO_BUFFER_num(chain) == 0) return nullptr;
  if (Holds(chain)) return certificate_;
  std::vector<CertBuffer> intermediates;
  for (size_t i = 1; i < sk_CRYPTO_BUFFER_num(chain); ++i) {
    CRYPTO_BUFFER* buffer = sk_CRYPTO_BUFFER_value(chain, i);
    // The chain keeps its own reference; this one is for the CertBuffer that adopts the pointer.
    CRYPTO_BUFFER_up_ref(buffer);
    intermediates.emplace_back(buffer);
  }
  CRYPTO_BUFFER* leaf = sk_CRYPTO_BUFFER_value(chain, 0);
  CRYPTO_BUFFER_up_ref(leaf);
  X509CertificateRef certificate = X509Certificate::CreateFromLeafBuffer(
      CertBuffer(leaf), std::move(intermediates));
  if (certificate) {
    certificate_ = certificate;
    // The old request names the replaced certificate, so it could not match the new one and would
    // only keep the old object in use.
    request_.reset();
  }
  return certificate;
}

CertVerifyRequestParams ServerCertMemo::RequestFor(
    const X509CertificateRef& certificate, std::string_view hostname,
    int32_t flags, std::string_view ocsp_response, std::string_view sct_list) {
  if (request_ && request_->certificate().get() == certificate.get() &&
      request_->hostname() == hostname && request_->flags() == flags &&
      request_->ocsp_response() == ocsp_response &&
      request_->sct_list() == sct_list) {
    return *request_;
  }
  request_.emplace(certificate, std::string(hostname), flags,
                   std::string(ocsp_response), std::string(sct_list));
  return *request_;
}

}  // namespace net

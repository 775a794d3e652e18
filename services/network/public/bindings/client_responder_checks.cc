/*
 * Decides whether a certificate answer can be used by trying to build a certificate from its DER
 * bytes, leaf first and then the intermediates in their given order.
 */
#include "services/network/public/bindings/client_responder_checks.h"

#include <cstdint>
#include <span>
#include <vector>

#include "net/cert/x509_certificate.h"
#include "services/network/public/bindings/client_responders.lumom.h"

namespace network::lumom {

bool HasParsableCertificateChain(
    const ClientCertificateResponderProceedWithCertificateParams& params) {
  std::vector<std::span<const uint8_t>> ders;
  // The spans borrow the bytes held in `params`; nothing is copied here.
  ders.reserve(params.certificate.intermediates_der.size() + 1);
  ders.emplace_back(params.certificate.leaf_der);
  for (const std::vector<uint8_t>& der : params.certificate.intermediates_der)
    ders.emplace_back(der);
  return net::X509Certificate::CreateFromDERCertChain(ders) != nullptr;
}

}  // namespace network::lumom

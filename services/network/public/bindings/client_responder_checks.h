#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_CLIENT_RESPONDER_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_CLIENT_RESPONDER_CHECKS_H_

// Checks that the readers of the client-certificate responder run on values
// their validators cannot judge; a value that fails one fails the read
// (error 17 at the stub).

namespace network::lumom {

struct ClientCertificateResponderProceedWithCertificateParams;

// The certificate chain, leaf first, makes a certificate: the leaf parses.
bool HasParsableCertificateChain(
    const ClientCertificateResponderProceedWithCertificateParams& params);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_CLIENT_RESPONDER_CHECKS_H_

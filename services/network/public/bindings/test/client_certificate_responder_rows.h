#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_CLIENT_CERTIFICATE_RESPONDER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_CLIENT_CERTIFICATE_RESPONDER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "net/cert/cert_test_files.h"
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// A chain that parses: the certificate library's test leaf and
// intermediate, made by the openssl command.
inline X509CertificateRecord TestCertificateChain() {
  return X509CertificateRecord{net::test::ReadTestBytes("leaf.der"),
                               {net::test::ReadTestBytes("intermediate.der")}};
}

// "network.lumom.ClientCertificateResponder" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct ClientCertificateResponderRows {
  using Interface = ClientCertificateResponder;
  using Remote = ClientCertificateResponderRemote;
  using Receiver = ClientCertificateResponderReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 1027565847, "ProceedWithCertificate", false},
      {1, 139543951, "ProceedWithoutCertificate", false},
      {2, 1133768863, "CancelLoad", false},
  };

  class Echoing : public ClientCertificateResponder, public EchoLog {
   public:
    void ProceedWithCertificate(const X509CertificateRecord& certificate, const std::string& provider_name, const std::vector<uint16_t>& algorithm_preferences, lumo::PendingRemoteHandle ssl_private_key) override {
      lumo::Message written(0, 0, 0);
      SerializeClientCertificateResponderProceedWithCertificateParams(&written, certificate, provider_name, algorithm_preferences, std::move(ssl_private_key));
      Keep(0, std::move(written));
    }
    void ProceedWithoutCertificate() override {
      lumo::Message written(0, 0, 0);
      SerializeClientCertificateResponderProceedWithoutCertificateParams(&written);
      Keep(1, std::move(written));
    }
    void CancelLoad() override {
      lumo::Message written(0, 0, 0);
      SerializeClientCertificateResponderCancelLoadParams(&written);
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, ClientCertificateResponder& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto certificate = TestCertificateChain();
        auto provider_name = Sample<std::string>();
        auto algorithm_preferences = Sample<std::vector<uint16_t>>();
        auto ssl_private_key = Sample<lumo::PendingRemoteHandle>();
        callee.ProceedWithCertificate(certificate, provider_name, algorithm_preferences, std::move(ssl_private_key));
        return;
      }
      case 1: {
        callee.ProceedWithoutCertificate();
        return;
      }
      case 2: {
        callee.CancelLoad();
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto certificate = TestCertificateChain();
        auto provider_name = Sample<std::string>();
        auto algorithm_preferences = Sample<std::vector<uint16_t>>();
        auto ssl_private_key = Sample<lumo::PendingRemoteHandle>();
        SerializeClientCertificateResponderProceedWithCertificateParams(message, certificate, provider_name, algorithm_preferences, std::move(ssl_private_key));
        return;
      }
      case 1: {
        SerializeClientCertificateResponderProceedWithoutCertificateParams(message);
        return;
      }
      case 2: {
        SerializeClientCertificateResponderCancelLoadParams(message);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_CLIENT_CERTIFICATE_RESPONDER_ROWS_H_

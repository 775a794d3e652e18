#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SSL_PRIVATE_KEY_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SSL_PRIVATE_KEY_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/ssl_private_key.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.SSLPrivateKey" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct SSLPrivateKeyRows {
  using Interface = SSLPrivateKey;
  using Remote = SSLPrivateKeyRemote;
  using Receiver = SSLPrivateKeyReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 1893272519, "Sign", true},
  };

  class Echoing : public SSLPrivateKey, public EchoLog {
   public:
    void Sign(uint16_t algorithm, const std::vector<uint8_t>& input, SignCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeSSLPrivateKeySignParams(&written, algorithm, input);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<int32_t>(), Sample<std::vector<uint8_t>>());
    }
  };

  static void Call(int row, SSLPrivateKey& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto algorithm = Sample<uint16_t>();
        auto input = Sample<std::vector<uint8_t>>();
        callee.Sign(algorithm, input, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const std::vector<uint8_t>& signature) { lumo::Message reply(0, 0, 0); SerializeSSLPrivateKeySignResponseParams(&reply, net_error, signature); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto algorithm = Sample<uint16_t>();
        auto input = Sample<std::vector<uint8_t>>();
        SerializeSSLPrivateKeySignParams(message, algorithm, input);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto net_error = Sample<int32_t>();
        auto signature = Sample<std::vector<uint8_t>>();
        SerializeSSLPrivateKeySignResponseParams(message, net_error, signature);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_SSL_PRIVATE_KEY_ROWS_H_

#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_AUTHENTICATION_HANDLER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_AUTHENTICATION_HANDLER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebSocketAuthenticationHandler" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebSocketAuthenticationHandlerRows {
  using Interface = WebSocketAuthenticationHandler;
  using Remote = WebSocketAuthenticationHandlerRemote;
  using Receiver = WebSocketAuthenticationHandlerReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x4A682FCA, "OnAuthRequired", true},
  };

  class Echoing : public WebSocketAuthenticationHandler, public EchoLog {
   public:
    void OnAuthRequired(const ::network::lumom::AuthChallengeRecord& challenge, const ::network::lumom::ResponseHeadersRecord& headers, const ::network::lumom::IPEndPointRecord& remote_endpoint, OnAuthRequiredCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketAuthenticationHandlerOnAuthRequiredParams(&written, challenge, headers, remote_endpoint);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<std::optional<::network::lumom::AuthCredentialsRecord>>());
    }
  };

  static void Call(int row, WebSocketAuthenticationHandler& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto challenge = Sample<::network::lumom::AuthChallengeRecord>();
        auto headers = Sample<::network::lumom::ResponseHeadersRecord>();
        auto remote_endpoint = Sample<::network::lumom::IPEndPointRecord>();
        auto callback = base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::optional<::network::lumom::AuthCredentialsRecord>& result) { lumo::Message reply(0, 0, 0); SerializeWebSocketAuthenticationHandlerOnAuthRequiredResponseParams(&reply, result); (*replies)[0] = std::move(reply); }, replies);
        callee.OnAuthRequired(challenge, headers, remote_endpoint, std::move(callback));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto challenge = Sample<::network::lumom::AuthChallengeRecord>();
        auto headers = Sample<::network::lumom::ResponseHeadersRecord>();
        auto remote_endpoint = Sample<::network::lumom::IPEndPointRecord>();
        SerializeWebSocketAuthenticationHandlerOnAuthRequiredParams(message, challenge, headers, remote_endpoint);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto result = Sample<std::optional<::network::lumom::AuthCredentialsRecord>>();
        SerializeWebSocketAuthenticationHandlerOnAuthRequiredResponseParams(message, result);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_AUTHENTICATION_HANDLER_ROWS_H_

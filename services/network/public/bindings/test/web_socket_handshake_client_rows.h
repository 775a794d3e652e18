#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_HANDSHAKE_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_HANDSHAKE_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebSocketHandshakeClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebSocketHandshakeClientRows {
  using Interface = WebSocketHandshakeClient;
  using Remote = WebSocketHandshakeClientRemote;
  using Receiver = WebSocketHandshakeClientReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x2F4477B5, "OnHandshakeStarted", false},
      {1, 0x2B089280, "OnHandshakeFailure", false},
      {2, 0x1D2BAFCA, "OnConnectionEstablished", false},
  };

  class Echoing : public WebSocketHandshakeClient, public EchoLog {
   public:
    void OnHandshakeStarted(const std::optional<WebSocketHandshakeRequest>& request) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketHandshakeClientOnHandshakeStartedParams(&written, request);
      Keep(0, std::move(written));
    }
    void OnHandshakeFailure(const std::string& failure_message, int32_t net_error, int32_t response_code) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketHandshakeClientOnHandshakeFailureParams(&written, failure_message, net_error, response_code);
      Keep(1, std::move(written));
    }
    void OnConnectionEstablished(lumo::PendingRemoteHandle socket, lumo::PendingReceiverHandle client_receiver, const std::optional<WebSocketHandshakeResponse>& response, lumo::ScopedHandle readable, lumo::ScopedHandle writable) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketHandshakeClientOnConnectionEstablishedParams(&written, std::move(socket), std::move(client_receiver), response, std::move(readable), std::move(writable));
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, WebSocketHandshakeClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto request = Sample<std::optional<WebSocketHandshakeRequest>>();
        callee.OnHandshakeStarted(request);
        return;
      }
      case 1: {
        auto failure_message = Sample<std::string>();
        auto net_error = Sample<int32_t>();
        auto response_code = Sample<int32_t>();
        callee.OnHandshakeFailure(failure_message, net_error, response_code);
        return;
      }
      case 2: {
        auto socket = Sample<lumo::PendingRemoteHandle>();
        auto client_receiver = Sample<lumo::PendingReceiverHandle>();
        auto response = Sample<std::optional<WebSocketHandshakeResponse>>();
        auto readable = Sample<lumo::ScopedHandle>();
        auto writable = Sample<lumo::ScopedHandle>();
        callee.OnConnectionEstablished(std::move(socket), std::move(client_receiver), response, std::move(readable), std::move(writable));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto request = Sample<std::optional<WebSocketHandshakeRequest>>();
        SerializeWebSocketHandshakeClientOnHandshakeStartedParams(message, request);
        return;
      }
      case 1: {
        auto failure_message = Sample<std::string>();
        auto net_error = Sample<int32_t>();
        auto response_code = Sample<int32_t>();
        SerializeWebSocketHandshakeClientOnHandshakeFailureParams(message, failure_message, net_error, response_code);
        return;
      }
      case 2: {
        auto socket = Sample<lumo::PendingRemoteHandle>();
        auto client_receiver = Sample<lumo::PendingReceiverHandle>();
        auto response = Sample<std::optional<WebSocketHandshakeResponse>>();
        auto readable = Sample<lumo::ScopedHandle>();
        auto writable = Sample<lumo::ScopedHandle>();
        SerializeWebSocketHandshakeClientOnConnectionEstablishedParams(message, std::move(socket), std::move(client_receiver), response, std::move(readable), std::move(writable));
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_HANDSHAKE_CLIENT_ROWS_H_

#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_HANDSHAKE_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_HANDSHAKE_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebTransportHandshakeClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebTransportHandshakeClientRows {
  using Interface = WebTransportHandshakeClient;
  using Remote = WebTransportHandshakeClientRemote;
  using Receiver = WebTransportHandshakeClientReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x2493F6AB, "ConnectingTo", false},
      {1, 0x5F8E0C27, "HandshakeSucceeded", false},
      {2, 0x0C6A7D95, "HandshakeFailed", false},
  };

  class Echoing : public WebTransportHandshakeClient, public EchoLog {
   public:
    void ConnectingTo(const IPEndPointRecord& server_address) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportHandshakeClientConnectingToParams(&written, server_address);
      Keep(0, std::move(written));
    }
    void HandshakeSucceeded(lumo::PendingRemoteHandle transport, lumo::PendingReceiverHandle client, const ResponseHeadersRecord& response_headers, const std::optional<std::string>& selected_application_protocol, const WebTransportStats& initial_stats) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportHandshakeClientHandshakeSucceededParams(&written, std::move(transport), std::move(client), response_headers, selected_application_protocol, initial_stats);
      Keep(1, std::move(written));
    }
    void HandshakeFailed(const std::optional<WebTransportHandshakeError>& error) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportHandshakeClientHandshakeFailedParams(&written, error);
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, WebTransportHandshakeClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto server_address = Sample<IPEndPointRecord>();
        callee.ConnectingTo(server_address);
        return;
      }
      case 1: {
        auto transport = Sample<lumo::PendingRemoteHandle>();
        auto client = Sample<lumo::PendingReceiverHandle>();
        auto response_headers = Sample<ResponseHeadersRecord>();
        auto selected_application_protocol = Sample<std::optional<std::string>>();
        auto initial_stats = Sample<WebTransportStats>();
        callee.HandshakeSucceeded(std::move(transport), std::move(client), response_headers, selected_application_protocol, initial_stats);
        return;
      }
      case 2: {
        auto error = Sample<std::optional<WebTransportHandshakeError>>();
        callee.HandshakeFailed(error);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto server_address = Sample<IPEndPointRecord>();
        SerializeWebTransportHandshakeClientConnectingToParams(message, server_address);
        return;
      }
      case 1: {
        auto transport = Sample<lumo::PendingRemoteHandle>();
        auto client = Sample<lumo::PendingReceiverHandle>();
        auto response_headers = Sample<ResponseHeadersRecord>();
        auto selected_application_protocol = Sample<std::optional<std::string>>();
        auto initial_stats = Sample<WebTransportStats>();
        SerializeWebTransportHandshakeClientHandshakeSucceededParams(message, std::move(transport), std::move(client), response_headers, selected_application_protocol, initial_stats);
        return;
      }
      case 2: {
        auto error = Sample<std::optional<WebTransportHandshakeError>>();
        SerializeWebTransportHandshakeClientHandshakeFailedParams(message, error);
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_HANDSHAKE_CLIENT_ROWS_H_

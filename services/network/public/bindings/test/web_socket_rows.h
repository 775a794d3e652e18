#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebSocket" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebSocketRows {
  using Interface = WebSocket;
  using Remote = WebSocketRemote;
  using Receiver = WebSocketReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x131E606C, "SendMessage", false},
      {1, 0x30CCC7A5, "StartReceiving", false},
      {2, 0x383CE4EB, "StartClosingHandshake", false},
  };

  class Echoing : public WebSocket, public EchoLog {
   public:
    void SendMessage(int32_t type, uint64_t data_length) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketSendMessageParams(&written, type, data_length);
      Keep(0, std::move(written));
    }
    void StartReceiving() override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketStartReceivingParams(&written);
      Keep(1, std::move(written));
    }
    void StartClosingHandshake(uint16_t code, const std::string& reason) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketStartClosingHandshakeParams(&written, code, reason);
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, WebSocket& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto type = Sample<int32_t>();
        auto data_length = Sample<uint64_t>();
        callee.SendMessage(type, data_length);
        return;
      }
      case 1: {
        callee.StartReceiving();
        return;
      }
      case 2: {
        auto code = Sample<uint16_t>();
        auto reason = Sample<std::string>();
        callee.StartClosingHandshake(code, reason);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto type = Sample<int32_t>();
        auto data_length = Sample<uint64_t>();
        SerializeWebSocketSendMessageParams(message, type, data_length);
        return;
      }
      case 1: {
        SerializeWebSocketStartReceivingParams(message);
        return;
      }
      case 2: {
        auto code = Sample<uint16_t>();
        auto reason = Sample<std::string>();
        SerializeWebSocketStartClosingHandshakeParams(message, code, reason);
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_ROWS_H_

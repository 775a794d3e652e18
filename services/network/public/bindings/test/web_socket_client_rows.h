#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebSocketClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebSocketClientRows {
  using Interface = WebSocketClient;
  using Remote = WebSocketClientRemote;
  using Receiver = WebSocketClientReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x735D3A45, "OnDataFrame", false},
      {1, 0x6BDCE247, "OnChannelDropped", false},
      {2, 0x14C24F6D, "OnClosingHandshake", false},
  };

  class Echoing : public WebSocketClient, public EchoLog {
   public:
    void OnDataFrame(bool fin, int32_t type, uint64_t data_length) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketClientOnDataFrameParams(&written, fin, type, data_length);
      Keep(0, std::move(written));
    }
    void OnChannelDropped(bool was_clean, uint16_t code, const std::string& reason) override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketClientOnChannelDroppedParams(&written, was_clean, code, reason);
      Keep(1, std::move(written));
    }
    void OnClosingHandshake() override {
      lumo::Message written(0, 0, 0);
      SerializeWebSocketClientOnClosingHandshakeParams(&written);
      Keep(2, std::move(written));
    }
  };

  static void Call(int row, WebSocketClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto fin = Sample<bool>();
        auto type = Sample<int32_t>();
        auto data_length = Sample<uint64_t>();
        callee.OnDataFrame(fin, type, data_length);
        return;
      }
      case 1: {
        auto was_clean = Sample<bool>();
        auto code = Sample<uint16_t>();
        auto reason = Sample<std::string>();
        callee.OnChannelDropped(was_clean, code, reason);
        return;
      }
      case 2: {
        callee.OnClosingHandshake();
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto fin = Sample<bool>();
        auto type = Sample<int32_t>();
        auto data_length = Sample<uint64_t>();
        SerializeWebSocketClientOnDataFrameParams(message, fin, type, data_length);
        return;
      }
      case 1: {
        auto was_clean = Sample<bool>();
        auto code = Sample<uint16_t>();
        auto reason = Sample<std::string>();
        SerializeWebSocketClientOnChannelDroppedParams(message, was_clean, code, reason);
        return;
      }
      case 2: {
        SerializeWebSocketClientOnClosingHandshakeParams(message);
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_SOCKET_CLIENT_ROWS_H_

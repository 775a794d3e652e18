#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.WebTransportClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct WebTransportClientRows {
  using Interface = WebTransportClient;
  using Remote = WebTransportClientRemote;
  using Receiver = WebTransportClientReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x1A73E5C2, "DatagramArrived", false},
      {1, 0x64C90B3E, "IncomingStreamClosed", false},
      {2, 0x0B4D26F1, "OutgoingStreamClosed", false},
      {3, 0x38F1A957, "StopSendingReceived", false},
      {4, 0x4E26C81D, "StreamResetReceived", false},
      {5, 0x7D053A64, "SessionClosed", false},
  };

  class Echoing : public WebTransportClient, public EchoLog {
   public:
    void DatagramArrived(const std::vector<uint8_t>& data) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientDatagramArrivedParams(&written, data);
      Keep(0, std::move(written));
    }
    void IncomingStreamClosed(uint32_t stream_id, bool fin_received) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientIncomingStreamClosedParams(&written, stream_id, fin_received);
      Keep(1, std::move(written));
    }
    void OutgoingStreamClosed(uint32_t stream_id) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientOutgoingStreamClosedParams(&written, stream_id);
      Keep(2, std::move(written));
    }
    void StopSendingReceived(uint32_t stream_id, uint32_t code) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientStopSendingReceivedParams(&written, stream_id, code);
      Keep(3, std::move(written));
    }
    void StreamResetReceived(uint32_t stream_id, uint32_t code) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientStreamResetReceivedParams(&written, stream_id, code);
      Keep(4, std::move(written));
    }
    void SessionClosed(const std::optional<WebTransportCloseInfo>& close_info, const WebTransportStats& final_stats) override {
      lumo::Message written(0, 0, 0);
      SerializeWebTransportClientSessionClosedParams(&written, close_info, final_stats);
      Keep(5, std::move(written));
    }
  };

  static void Call(int row, WebTransportClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        callee.DatagramArrived(data);
        return;
      }
      case 1: {
        auto stream_id = Sample<uint32_t>();
        auto fin_received = Sample<bool>();
        callee.IncomingStreamClosed(stream_id, fin_received);
        return;
      }
      case 2: {
        auto stream_id = Sample<uint32_t>();
        callee.OutgoingStreamClosed(stream_id);
        return;
      }
      case 3: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint32_t>();
        callee.StopSendingReceived(stream_id, code);
        return;
      }
      case 4: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint32_t>();
        callee.StreamResetReceived(stream_id, code);
        return;
      }
      case 5: {
        auto close_info = Sample<std::optional<WebTransportCloseInfo>>();
        auto final_stats = Sample<WebTransportStats>();
        callee.SessionClosed(close_info, final_stats);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        SerializeWebTransportClientDatagramArrivedParams(message, data);
        return;
      }
      case 1: {
        auto stream_id = Sample<uint32_t>();
        auto fin_received = Sample<bool>();
        SerializeWebTransportClientIncomingStreamClosedParams(message, stream_id, fin_received);
        return;
      }
      case 2: {
        auto stream_id = Sample<uint32_t>();
        SerializeWebTransportClientOutgoingStreamClosedParams(message, stream_id);
        return;
      }
      case 3: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint32_t>();
        SerializeWebTransportClientStopSendingReceivedParams(message, stream_id, code);
        return;
      }
      case 4: {
        auto stream_id = Sample<uint32_t>();
        auto code = Sample<uint32_t>();
        SerializeWebTransportClientStreamResetReceivedParams(message, stream_id, code);
        return;
      }
      case 5: {
        auto close_info = Sample<std::optional<WebTransportCloseInfo>>();
        auto final_stats = Sample<WebTransportStats>();
        SerializeWebTransportClientSessionClosedParams(message, close_info, final_stats);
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

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_WEB_TRANSPORT_CLIENT_ROWS_H_

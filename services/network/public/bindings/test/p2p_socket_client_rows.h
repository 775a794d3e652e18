/*
 * Gives the four P2PSocketClient notifications row numbers by which they can be called, recorded
 * and written without naming the method. Call builds sample arguments and makes the row's call; an
 * Echoing on the receiving side writes the arguments back into a message and keeps it under that
 * row. WriteParams skips the call and serializes samples of the same types directly, so both ways
 * lead through the same serializer for a row.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PSocketClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PSocketClientRows {
  using Interface = P2PSocketClient;
  using Remote = P2PSocketClientRemote;
  using Receiver = P2PSocketClientReceiver;

  // Rows run from 0 in the order of the cases below. A new method needs its row here, an override
  // in Echoing that keeps the same number, and a case in both Call and WriteParams.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x512E33BE, "SocketCreated", false},
      {1, 0x73CF706F, "SendComplete", false},
      {2, 0x4FE03B06, "SendBatchComplete", false},
      {3, 0x673E7BAC, "DataReceived", false},
  };

  // Each override starts from a new message built with zeros, not with the id from kRows, so what
  // is kept stands for the arguments and not for the method id.
  class Echoing : public P2PSocketClient, public EchoLog {
   public:
    void SocketCreated(const IPEndPointRecord& local_address, const IPEndPointRecord& remote_address) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketClientSocketCreatedParams(&written, local_address, remote_address);
      Keep(0, std::move(written));
    }
    void SendComplete(const P2PSendPacketMetrics& send_metrics) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketClientSendCompleteParams(&written, send_metrics);
      Keep(1, std::move(written));
    }
    // The batch is written whole: three metrics in one call give one message under row 2, not
    // three under row 1.
    void SendBatchComplete(const std::vector<P2PSendPacketMetrics>& send_metrics_batch) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketClientSendBatchCompleteParams(&written, send_metrics_batch);
      Keep(2, std::move(written));
    }
    // As with the batch above, one call gives one kept message however many packets the vector
    // holds, none included.
    void DataReceived(const std::vector<P2PReceivedPacket>& packets) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketClientDataReceivedParams(&written, packets);
      Keep(3, std::move(written));
    }
  };

  // The arguments are locals of the case and end when it returns, so a callee that wants them
  // later has to copy them.
  static void Call(int row, P2PSocketClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto local_address = Sample<IPEndPointRecord>();
        auto remote_address = Sample<IPEndPointRecord>();
        callee.SocketCreated(local_address, remote_address);
        return;
      }
      case 1: {
        auto send_metrics = Sample<P2PSendPacketMetrics>();
        callee.SendComplete(send_metrics);
        return;
      }
      case 2: {
        auto send_metrics_batch = Sample<std::vector<P2PSendPacketMetrics>>();
        callee.SendBatchComplete(send_metrics_batch);
        return;
      }
      case 3: {
        auto packets = Sample<std::vector<P2PReceivedPacket>>();
        callee.DataReceived(packets);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Sample types and their order follow the matching case in Call; if one side changes alone, the
  // two messages for that row no longer describe the same call. An unknown row leaves message
  // untouched.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto local_address = Sample<IPEndPointRecord>();
        auto remote_address = Sample<IPEndPointRecord>();
        SerializeP2PSocketClientSocketCreatedParams(message, local_address, remote_address);
        return;
      }
      case 1: {
        auto send_metrics = Sample<P2PSendPacketMetrics>();
        SerializeP2PSocketClientSendCompleteParams(message, send_metrics);
        return;
      }
      case 2: {
        auto send_metrics_batch = Sample<std::vector<P2PSendPacketMetrics>>();
        SerializeP2PSocketClientSendBatchCompleteParams(message, send_metrics_batch);
        return;
      }
      case 3: {
        auto packets = Sample<std::vector<P2PReceivedPacket>>();
        SerializeP2PSocketClientDataReceivedParams(message, packets);
        return;
      }
    }
  }

  // All four rows are marked as having no reply, so the switch is empty and false is the only
  // result.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_CLIENT_ROWS_H_

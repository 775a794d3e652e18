/*
 * Lets the three P2PSocket operations be picked by row number. Call makes the row's call with
 * sample arguments, Echoing turns a received call back into a params message kept under that row,
 * and WriteParams writes such a message from samples without a call. No operation here answers, so
 * the data flows one way and replies stays unused.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PSocket" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PSocketRows {
  using Interface = P2PSocket;
  using Remote = P2PSocketRemote;
  using Receiver = P2PSocketReceiver;

  // The numbers 0, 1 and 2 reappear as case labels and as the first argument of Keep; reordering
  // the rows means changing those as well.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x1F5F1E2D, "Send", false},
      {1, 0x6E0FBAFF, "SendBatch", false},
      {2, 0x5FCBA3B6, "SetOption", false},
  };

  class Echoing : public P2PSocket, public EchoLog {
   public:
    void Send(const std::vector<uint8_t>& data, const P2PPacketInfo& packet_info) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketSendParams(&written, data, packet_info);
      Keep(0, std::move(written));
    }
    // A batch of two packets is kept as one message under row 1 and adds nothing under row 0.
    void SendBatch(const std::vector<P2PSendPacket>& packet_batch) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketSendBatchParams(&written, packet_batch);
      Keep(1, std::move(written));
    }
    // Both arguments are int32_t, so the compiler accepts them swapped. The order option, value
    // has to be the same here, in Call and in WriteParams.
    void SetOption(int32_t option, int32_t value) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketSetOptionParams(&written, option, value);
      Keep(2, std::move(written));
    }
  };

  // A number outside 0 to 2 falls through the switch and returns without calling anything.
  static void Call(int row, P2PSocket& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        auto packet_info = Sample<P2PPacketInfo>();
        callee.Send(data, packet_info);
        return;
      }
      case 1: {
        auto packet_batch = Sample<std::vector<P2PSendPacket>>();
        callee.SendBatch(packet_batch);
        return;
      }
      case 2: {
        auto option = Sample<int32_t>();
        auto value = Sample<int32_t>();
        callee.SetOption(option, value);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Uses the same serializer as the matching override in Echoing, so a difference between the two
  // messages comes from the values and not from the way they are written.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto data = Sample<std::vector<uint8_t>>();
        auto packet_info = Sample<P2PPacketInfo>();
        SerializeP2PSocketSendParams(message, data, packet_info);
        return;
      }
      case 1: {
        auto packet_batch = Sample<std::vector<P2PSendPacket>>();
        SerializeP2PSocketSendBatchParams(message, packet_batch);
        return;
      }
      case 2: {
        auto option = Sample<int32_t>();
        auto value = Sample<int32_t>();
        SerializeP2PSocketSetOptionParams(message, option, value);
        return;
      }
    }
  }

  // False for every row, as kRows marks none of them with a reply.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_ROWS_H_

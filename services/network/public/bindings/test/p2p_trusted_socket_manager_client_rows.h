/*
 * Addresses the two P2PTrustedSocketManagerClient notifications by row, one without arguments and
 * one with three. Call delivers a notification with sample values, and Echoing serializes what it
 * was given and keeps the message under the row. WriteParams makes the corresponding message
 * directly, so a delivered notification can be compared with one that was only written.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PTrustedSocketManagerClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PTrustedSocketManagerClientRows {
  using Interface = P2PTrustedSocketManagerClient;
  using Remote = P2PTrustedSocketManagerClientRemote;
  using Receiver = P2PTrustedSocketManagerClientReceiver;

  // The false at the end of both rows matches the empty switch in WriteReply; the leading numbers
  // match the cases in Call and WriteParams.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x68494D76, "InvalidSocketPortRangeRequested", false},
      {1, 0x692A3F1A, "DumpPacket", false},
  };

  class Echoing : public P2PTrustedSocketManagerClient, public EchoLog {
   public:
    // There is nothing to copy, yet a params struct is still written, so this call leaves a
    // message under row 0 like a call with arguments does.
    void InvalidSocketPortRangeRequested() override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerClientInvalidSocketPortRangeRequestedParams(&written);
      Keep(0, std::move(written));
    }
    // packet_length is a value of its own and is written as received; it is not worked out from
    // the size of packet_header.
    void DumpPacket(const std::vector<uint8_t>& packet_header, uint64_t packet_length, bool incoming) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerClientDumpPacketParams(&written, packet_header, packet_length, incoming);
      Keep(1, std::move(written));
    }
  };

  // Row 0 needs no samples. Neither row touches replies, and another number calls nothing.
  static void Call(int row, P2PTrustedSocketManagerClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        callee.InvalidSocketPortRangeRequested();
        return;
      }
      case 1: {
        auto packet_header = Sample<std::vector<uint8_t>>();
        auto packet_length = Sample<uint64_t>();
        auto incoming = Sample<bool>();
        callee.DumpPacket(packet_header, packet_length, incoming);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Row 0 writes a params struct without values, so message changes even though the method has no
  // arguments.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        SerializeP2PTrustedSocketManagerClientInvalidSocketPortRangeRequestedParams(message);
        return;
      }
      case 1: {
        auto packet_header = Sample<std::vector<uint8_t>>();
        auto packet_length = Sample<uint64_t>();
        auto incoming = Sample<bool>();
        SerializeP2PTrustedSocketManagerClientDumpPacketParams(message, packet_header, packet_length, incoming);
        return;
      }
    }
  }

  // Neither notification has an answer to write, so message is left alone and the caller gets
  // false.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_CLIENT_ROWS_H_

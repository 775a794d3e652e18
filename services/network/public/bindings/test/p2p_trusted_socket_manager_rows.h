/*
 * Numbers the four P2PTrustedSocketManager operations 0 to 3 and offers what is needed to handle
 * them by number. Call invokes the operation of a row on a given implementation, with sample flags
 * where it takes any. Echoing writes the arguments of a received call into a message kept under a
 * row, and WriteParams fills a message from samples with no implementation involved. None of the
 * operations replies.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PTrustedSocketManager" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PTrustedSocketManagerRows {
  using Interface = P2PTrustedSocketManager;
  using Remote = P2PTrustedSocketManagerRemote;
  using Receiver = P2PTrustedSocketManagerReceiver;

  // The position of a row equals its first value, and the case labels below count the same way, so
  // a row put in the middle shifts all the numbers after it.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x6B00C0E6, "StartRtpDump", false},
      {1, 0x55C3E4D5, "StopRtpDump", false},
      {2, 0x66524EE0, "PauseNetworkChangeNotifications", false},
      {3, 0x030464A4, "ResumeNetworkChangeNotifications", false},
  };

  class Echoing : public P2PTrustedSocketManager, public EchoLog {
   public:
    void StartRtpDump(bool incoming, bool outgoing) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerStartPacketDumpParams(&written, incoming, outgoing);
      Keep(0, std::move(written));
    }
    void StopRtpDump(bool incoming, bool outgoing) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerStopPacketDumpParams(&written, incoming, outgoing);
      Keep(1, std::move(written));
    }
    // Written even though there are no arguments. Since the struct has no values to tell a pause
    // from a resume, the row number 2 given to Keep is what marks it as a pause.
    void PauseNetworkChangeNotifications() override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerPauseNetworkChangeNotificationsParams(&written);
      Keep(2, std::move(written));
    }
    // The counterpart of the pause above, kept under 3. Echoing has no paused state: a resume
    // without an earlier pause is recorded like any other.
    void ResumeNetworkChangeNotifications() override {
      lumo::Message written(0, 0, 0);
      SerializeP2PTrustedSocketManagerResumeNetworkChangeNotificationsParams(&written);
      Keep(3, std::move(written));
    }
  };

  static void Call(int row, P2PTrustedSocketManager& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto incoming = Sample<bool>();
        auto outgoing = Sample<bool>();
        callee.StartPacketDump(incoming, outgoing);
        return;
      }
      case 1: {
        auto incoming = Sample<bool>();
        auto outgoing = Sample<bool>();
        callee.StopPacketDump(incoming, outgoing);
        return;
      }
      // Rows 2 and 3 take no samples; the call itself is all that reaches the callee.
      case 2: {
        callee.PauseNetworkChangeNotifications();
        return;
      }
      case 3: {
        callee.ResumeNetworkChangeNotifications();
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Rows 0 and 1 pass two bools, which the compiler would accept in either order, so incoming has
  // to stay before outgoing. A number outside 0 to 3 writes nothing.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto incoming = Sample<bool>();
        auto outgoing = Sample<bool>();
        SerializeP2PTrustedSocketManagerStartPacketDumpParams(message, incoming, outgoing);
        return;
      }
      case 1: {
        auto incoming = Sample<bool>();
        auto outgoing = Sample<bool>();
        SerializeP2PTrustedSocketManagerStopPacketDumpParams(message, incoming, outgoing);
        return;
      }
      // Rows 2 and 3 each have their own serializer although neither has arguments, so the cases
      // cannot be merged without losing the tie between method and struct.
      case 2: {
        SerializeP2PTrustedSocketManagerPauseNetworkChangeNotificationsParams(message);
        return;
      }
      case 3: {
        SerializeP2PTrustedSocketManagerResumeNetworkChangeNotificationsParams(message);
        return;
      }
    }
  }

  // No row has a reply struct, so the answer is false and message keeps its content.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_TRUSTED_SOCKET_MANAGER_ROWS_H_

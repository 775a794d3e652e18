/*
 * Ties the single method of P2PNetworkNotificationClient to row 0, so code that holds only a row
 * number can make the call, record it or write its params. Call passes sample arguments to
 * whichever implementation it is given. When that is Echoing, the arguments that arrive are
 * serialized again and kept under the same row. WriteParams puts the same sample types through the
 * same serializer, which gives a message to hold against the kept one.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_NETWORK_NOTIFICATION_CLIENT_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_NETWORK_NOTIFICATION_CLIENT_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PNetworkNotificationClient" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PNetworkNotificationClientRows {
  using Interface = P2PNetworkNotificationClient;
  using Remote = P2PNetworkNotificationClientRemote;
  using Receiver = P2PNetworkNotificationClientReceiver;

  // The first value is the number that Keep and the switches below use, so the three must change
  // together; the last one says whether WriteReply has a case for the row.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x6CF31537, "NetworkListChanged", false},
  };

  class Echoing : public P2PNetworkNotificationClient, public EchoLog {
   public:
    void NetworkListChanged(const std::vector<NetworkInterfaceRecord>& networks, const IPAddressRecord& default_ipv4_local_address, const IPAddressRecord& default_ipv6_local_address) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PNetworkNotificationClientNetworkListChangedParams(&written, networks, default_ipv4_local_address, default_ipv6_local_address);
      Keep(0, std::move(written));
    }
  };

  // A row other than 0 makes no call. Nothing is put in replies, because the method takes no
  // callback that could deliver one.
  static void Call(int row, P2PNetworkNotificationClient& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto networks = Sample<std::vector<NetworkInterfaceRecord>>();
        auto default_ipv4_local_address = Sample<IPAddressRecord>();
        auto default_ipv6_local_address = Sample<IPAddressRecord>();
        callee.NetworkListChanged(networks, default_ipv4_local_address, default_ipv6_local_address);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto networks = Sample<std::vector<NetworkInterfaceRecord>>();
        auto default_ipv4_local_address = Sample<IPAddressRecord>();
        auto default_ipv6_local_address = Sample<IPAddressRecord>();
        SerializeP2PNetworkNotificationClientNetworkListChangedParams(message, networks, default_ipv4_local_address, default_ipv6_local_address);
        return;
      }
    }
  }

  // With no replying method there is no case to match, so the result is false for whatever row is
  // asked and message stays as it was.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {

    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_NETWORK_NOTIFICATION_CLIENT_ROWS_H_

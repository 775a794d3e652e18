/*
 * Maps the three P2PSocketManager methods to rows for calling, recording and writing them by
 * number. Call sends samples into an implementation, and Echoing serializes what it receives and
 * keeps it under the row. Row 1 is the one with an answer: Echoing runs the callback with sample
 * addresses, and the callback bound in Call writes them into replies. WriteParams and WriteReply
 * produce the request and the answer straight from samples, without any call.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_MANAGER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_MANAGER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.P2PSocketManager" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct P2PSocketManagerRows {
  using Interface = P2PSocketManager;
  using Remote = P2PSocketManagerRemote;
  using Receiver = P2PSocketManagerReceiver;

  // The true in row 1 goes with three other places: the callback of GetHostAddress, the reply
  // stored by Call and the case in WriteReply.
  static constexpr InterfaceRow kRows[] = {
      {0, 0x2A4D59F2, "StartNetworkNotifications", false},
      {1, 0x0FB9EE5D, "GetHostAddress", true},
      {2, 0x166D71DF, "CreateSocket", false},
  };

  class Echoing : public P2PSocketManager, public EchoLog {
   public:
    // The handle is moved on into the serializer, so the pipe end travels with the written message
    // and is not left behind in this parameter.
    void StartNetworkNotifications(lumo::PendingRemoteHandle client) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketManagerStartNetworkNotificationsParams(&written, std::move(client));
      Keep(0, std::move(written));
    }
    // The callback is not part of the params struct; only the three arguments before it are
    // written.
    void GetHostAddress(const std::string& host_name, std::optional<int32_t> address_family, bool enable_mdns, GetHostAddressCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketManagerGetHostAddressParams(&written, host_name, address_family, enable_mdns);
      // Kept before the callback runs, so code started by the reply already finds the request
      // recorded.
      Keep(1, std::move(written));
      // Run consumes a single-use callback, hence the move. The sample type is the one WriteReply
      // uses for row 1, so both answers have the same source.
      std::move(callback).Run(Sample<std::vector<IPAddressRecord>>());
    }
    // Both handles are given up to the serializer along with the plain values, which leaves client
    // and receiver spent after that line.
    void CreateSocket(int32_t type, const IPEndPointRecord& local_address, const P2PPortRange& port_range, const P2PHostAndEndpoint& remote_address, const TrafficAnnotation& traffic_annotation, const std::optional<TokenRecord>& throttling_token, lumo::PendingRemoteHandle client, lumo::PendingReceiverHandle receiver) override {
      lumo::Message written(0, 0, 0);
      SerializeP2PSocketManagerCreateSocketParams(&written, type, local_address, port_range, remote_address, traffic_annotation, throttling_token, std::move(client), std::move(receiver));
      Keep(2, std::move(written));
    }
  };

  // Rows 0 and 2 leave replies alone. Row 1 fills it only once the callee runs the callback, which
  // may be after this function has returned.
  static void Call(int row, P2PSocketManager& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto client = Sample<lumo::PendingRemoteHandle>();
        callee.StartNetworkNotifications(std::move(client));
        return;
      }
      case 1: {
        auto host_name = Sample<std::string>();
        auto address_family = Sample<std::optional<int32_t>>();
        auto enable_mdns = Sample<bool>();
        // The lambda captures nothing, and the map is bound as a raw pointer, so the map must
        // outlive the callback. The answer is stored under key 1, the row's number; a later answer
        // for the row replaces the earlier one, and a callee that never answers leaves the key
        // absent.
        callee.GetHostAddress(host_name, address_family, enable_mdns, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<IPAddressRecord>& addresses) { lumo::Message reply(0, 0, 0); SerializeP2PSocketManagerGetHostAddressResponseParams(&reply, addresses); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
      case 2: {
        auto type = Sample<int32_t>();
        auto local_address = Sample<IPEndPointRecord>();
        auto port_range = Sample<P2PPortRange>();
        auto remote_address = Sample<P2PHostAndEndpoint>();
        auto traffic_annotation = Sample<TrafficAnnotation>();
        auto throttling_token = Sample<std::optional<TokenRecord>>();
        auto client = Sample<lumo::PendingRemoteHandle>();
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        callee.CreateSocket(type, local_address, port_range, remote_address, traffic_annotation, throttling_token, std::move(client), std::move(receiver));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  // Handles are sampled anew here and moved into message, so each written message has its own and
  // shares none with a call made by Call.
  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto client = Sample<lumo::PendingRemoteHandle>();
        SerializeP2PSocketManagerStartNetworkNotificationsParams(message, std::move(client));
        return;
      }
      case 1: {
        auto host_name = Sample<std::string>();
        auto address_family = Sample<std::optional<int32_t>>();
        auto enable_mdns = Sample<bool>();
        SerializeP2PSocketManagerGetHostAddressParams(message, host_name, address_family, enable_mdns);
        return;
      }
      case 2: {
        auto type = Sample<int32_t>();
        auto local_address = Sample<IPEndPointRecord>();
        auto port_range = Sample<P2PPortRange>();
        auto remote_address = Sample<P2PHostAndEndpoint>();
        auto traffic_annotation = Sample<TrafficAnnotation>();
        auto throttling_token = Sample<std::optional<TokenRecord>>();
        auto client = Sample<lumo::PendingRemoteHandle>();
        auto receiver = Sample<lumo::PendingReceiverHandle>();
        SerializeP2PSocketManagerCreateSocketParams(message, type, local_address, port_range, remote_address, traffic_annotation, throttling_token, std::move(client), std::move(receiver));
        return;
      }
    }
  }

  // True means that message now holds the answer of row 1. For rows 0 and 2, and for numbers
  // outside the table, message is not touched.
  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 1: {
        auto addresses = Sample<std::vector<IPAddressRecord>>();
        SerializeP2PSocketManagerGetHostAddressResponseParams(message, addresses);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_P2P_SOCKET_MANAGER_ROWS_H_

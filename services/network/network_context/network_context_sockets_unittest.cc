// The network context's TCP rows over a real "NetworkContext" pipe: a
// listening socket on 127.0.0.1, a connection to it and a bound socket,
// each answered by the context's socket factory.

#include <optional>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {
namespace {

using NetworkContextSocketsTest = NetworkContextOverServerStackTest;

// The steps build on each other: the address the listener answers with is what the connection
// dials. All three `Pipe` objects live to the end of the test, so our ends are still open when the
// factory's counts are read.
TEST_F(NetworkContextSocketsTest, TcpSocketsComeFromTheSocketFactory) {
  Pipe server;
  lumom::TcpServerSocketOptions options;
  // Nothing here accepts the connection. The system completes the handshake into the listener's
  // backlog, so the connect can still succeed.
  options.backlog = 4;
  // `net::OK` is 0, so the optional keeps "no reply yet" apart from success.
  std::optional<int32_t> listen_error;
  std::optional<lumom::IPEndPointRecord> listening;
  (*remote_)->CreateTCPServerSocket(
      LoopbackRecord(0), options, {},
      lumo::PendingReceiverHandle(std::move(server.theirs)),
      base::BindSingleUse(
          [](std::optional<int32_t>* error,
             std::optional<lumom::IPEndPointRecord>* local, int32_t net_error,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *error = net_error;
            *local = address;
          },
          &listen_error, &listening));
  // `Settle` returns once the loop is idle, which can be before the socket work has answered, so
  // it is repeated. After 200 rounds without a reply the assertion below fails on the empty
  // optional instead of the test hanging.
  for (int i = 0; i < 200 && !listen_error; ++i) Settle();
  ASSERT_EQ(listen_error, net::OK);
  // Fatal, because the address is dereferenced here and again as the connection's target.
  ASSERT_TRUE(listening);
  // The request named port 0, so the reply must carry the port the system chose, not an echo of
  // the request.
  EXPECT_NE(listening->port, 0);

  Pipe socket;
  lumom::AddressListRecord remote;
  remote.endpoints.push_back(*listening);
  std::optional<int32_t> connect_error;
  std::optional<lumom::IPEndPointRecord> peer;
  bool streams = false;
  (*remote_)->CreateTCPConnectedSocket(
      std::nullopt, remote, std::nullopt, {},
      lumo::PendingReceiverHandle(std::move(socket.theirs)),
      lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](std::optional<int32_t>* error,
             std::optional<lumom::IPEndPointRecord>* peer, bool* streams,
             int32_t net_error, lumo::ScopedHandle receive,
             const std::optional<lumom::IPEndPointRecord>&,
             const std::optional<lumom::IPEndPointRecord>& peer_address,
             lumo::ScopedHandle send) {
            *error = net_error;
            *peer = peer_address;
            *streams = receive.is_valid() && send.is_valid();
          },
          &connect_error, &peer, &streams));
  for (int i = 0; i < 400 && !connect_error; ++i) Settle();
  ASSERT_EQ(connect_error, net::OK);
  ASSERT_TRUE(peer);
  // The second address in the reply is the remote end, so its port must be the listener's.
  EXPECT_EQ(peer->port, listening->port);
  // True only if the reply carried both the receive and the send handle.
  EXPECT_TRUE(streams);

  Pipe bound;
  std::optional<int32_t> bind_error;
  std::optional<lumom::IPEndPointRecord> bound_address;
  (*remote_)->CreateTCPBoundSocket(
      LoopbackRecord(0), {},
      lumo::PendingReceiverHandle(std::move(bound.theirs)),
      base::BindSingleUse(
          [](std::optional<int32_t>* error,
             std::optional<lumom::IPEndPointRecord>* local, int32_t net_error,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *error = net_error;
            *local = address;
          },
          &bind_error, &bound_address));
  for (int i = 0; i < 200 && !bind_error; ++i) Settle();
  ASSERT_EQ(bind_error, net::OK);
  ASSERT_TRUE(bound_address);
  // Binding alone already settles the port: this socket asked for 0 too and never listens.
  EXPECT_NE(bound_address->port, 0);
  // The connection made in between shows up in neither of these counts.
  EXPECT_EQ(context_->socket_factory()->tcp_server_socket_count(), 1u);
  EXPECT_EQ(context_->socket_factory()->tcp_bound_socket_count(), 1u);
}

TEST_F(NetworkContextSocketsTest, AnAddressOfNoFamilyIsRefused) {
  std::vector<int32_t> errors;
  // A single-use callback is spent by its one run, so each request needs a fresh one from this
  // lambda. The server and bound calls share it because their replies have the same signature.
  auto local_reply = [&errors] {
    return base::BindSingleUse(
        [](std::vector<int32_t>* errors, int32_t net_error,
           const std::optional<lumom::IPEndPointRecord>& address) {
          errors->push_back(net_error);
          EXPECT_FALSE(address.has_value());
        },
        &errors);
  };
  lumom::IPEndPointRecord empty;
  Pipe server, bound, connected;
  (*remote_)->CreateTCPServerSocket(
      empty, {}, {}, lumo::PendingReceiverHandle(std::move(server.theirs)),
      local_reply());
  (*remote_)->CreateTCPBoundSocket(
      empty, {}, lumo::PendingReceiverHandle(std::move(bound.theirs)),
      local_reply());
  // A usable endpoint comes first and the empty one second: one bad entry must refuse the whole
  // list, not just be skipped.
  lumom::AddressListRecord remote;
  // The wire refuses other lengths; the empty address reaches the context.
  remote.endpoints = {LoopbackRecord(80), empty};
  (*remote_)->CreateTCPConnectedSocket(
      std::nullopt, remote, std::nullopt, {},
      lumo::PendingReceiverHandle(std::move(connected.theirs)),
      lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](std::vector<int32_t>* errors, int32_t net_error,
             lumo::ScopedHandle receive,
             const std::optional<lumom::IPEndPointRecord>&,
             const std::optional<lumom::IPEndPointRecord>&,
             lumo::ScopedHandle send) {
            errors->push_back(net_error);
            EXPECT_FALSE(receive.is_valid() || send.is_valid());
          },
          &errors));
  for (int i = 0; i < 200 && errors.size() < 3; ++i) Settle();
  // Comparing whole vectors checks the number of replies as well as their value; a lost reply
  // leaves fewer than three entries. The order of the replies does not matter, as all three errors
  // are equal.
  EXPECT_EQ(errors, std::vector<int32_t>(3, net::ERR_ADDRESS_INVALID));
  EXPECT_EQ(context_->socket_factory()->tcp_connected_socket_count(), 0u);
}

TEST_F(NetworkContextSocketsTest, AnAddressInUseIsTheFactorysError) {
  // Two listeners on one port: the second reply is the factory's error.
  std::vector<std::optional<int32_t>> errors(2);
  std::optional<lumom::IPEndPointRecord> first_address;
  // `first` keeps our end of the first listener's pipe open while the second listener tries the
  // same port.
  Pipe first, second;
  lumom::TcpServerSocketOptions options;
  options.backlog = 1;
  (*remote_)->CreateTCPServerSocket(
      LoopbackRecord(0), options, {},
      lumo::PendingReceiverHandle(std::move(first.theirs)),
      base::BindSingleUse(
          [](std::optional<int32_t>* error,
             std::optional<lumom::IPEndPointRecord>* local, int32_t net_error,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *error = net_error;
            *local = address;
          },
          &errors[0], &first_address));
  for (int i = 0; i < 200 && !errors[0]; ++i) Settle();
  // The second request reuses the address from this reply, so there is no point in going on
  // without success.
  ASSERT_EQ(errors[0], net::OK);
  (*remote_)->CreateTCPServerSocket(
      *first_address, options, {},
      lumo::PendingReceiverHandle(std::move(second.theirs)),
      base::BindSingleUse(
          [](std::optional<int32_t>* error, int32_t net_error,
             const std::optional<lumom::IPEndPointRecord>& address) {
            *error = net_error;
            // A failed listen reports no local address, not even the one that was asked for.
            EXPECT_FALSE(address.has_value());
          },
          &errors[1]));
  for (int i = 0; i < 200 && !errors[1]; ++i) Settle();
  EXPECT_EQ(errors[1], net::ERR_ADDRESS_IN_USE);
}

}  // namespace
}  // namespace network

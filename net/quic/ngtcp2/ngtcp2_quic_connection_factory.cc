/*
 * Turns a connected UDP socket and a set of connection parameters into a QUIC connection run by
 * ngtcp2. CreateConnection translates the parameters into an Ngtcp2ConnectionConfig and joins it
 * with a packet writer, the factory's clock and its alarm factory. Work is posted to the calling
 * sequence's task runner, and a null result is the only sign of failure.
 */
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"

#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_argentor_packet_writer.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_tag.h"
#include "net/socket/datagram_client_socket.h"

namespace net {

std::unique_ptr<QuicConnection> Ngtcp2QuicConnectionFactory::CreateConnection(
    DatagramClientSocket* socket, QuicVersion version,
    QuicConnectionParams params) {
  if (version != kQuicVersionRfcV1 || !params.crypto_config) return nullptr;
  IPEndPoint self, peer;
  if (socket->GetLocalAddress(&self) != OK || socket->GetPeerAddress(&peer) != OK)
    return nullptr;
  Ngtcp2ConnectionConfig config;
  config.server_name = params.server_id.host();
  config.server_port = params.server_id.port();
  config.idle_timeout = params.config.idle_network_timeout;
  config.handshake_timeout = params.config.max_time_before_crypto_handshake;
  // Zero means unset here and for the two windows below: the config then keeps its own default.
  if (params.config.initial_round_trip_time_to_send.ToMicroseconds() > 0)
    config.initial_rtt = params.config.initial_round_trip_time_to_send;
  if (params.config.initial_session_flow_control_window_to_send > 0)
    config.max_data = params.config.initial_session_flow_control_window_to_send;
  if (params.config.initial_stream_flow_control_window_to_send > 0) {
    config.max_stream_data =
        params.config.initial_stream_flow_control_window_to_send;
  }
  config.max_packet_length = params.max_packet_length;
  config.cert_verify_flags = params.cert_verify_flags;
  config.connection_id = std::move(params.connection_id);
  config.web_transport = params.web_transport;
  config.http_datagram_support = params.http_datagram_support;
  // Tests for presence, not value: 0 is a real choice and is passed on.
  if (params.congestion_control) config.congestion_control = *params.congestion_control;
  // The multi-port option, as the client asks for it.
  constexpr QuicTag kMultiPort = MakeQuicTag('M', 'P', 'Q', 'C');
  for (QuicTag tag : params.config.client_connection_options)
    if (tag == kMultiPort) config.multi_port = true;
  QuicCryptoClientConfig* crypto_config = params.crypto_config->GetConfig();
  std::unique_ptr<Ngtcp2QuicConnection> connection = Ngtcp2QuicConnection::Create(
      config, QuicSocketAddress::FromIPEndPoint(self),
      QuicSocketAddress::FromIPEndPoint(peer),
      CreatePacketWriter(socket), clock_, crypto_config,
      base::GetCurrentSequencedTaskRunner(), alarm_factory());
  if (!connection) return nullptr;
  // The raw pointer from GetConfig() was used above while params still held the handle; from here
  // the connection holds it.
  connection->set_crypto_config_handle(std::move(params.crypto_config));
  ++connections_made_;
  // Weak, since the caller owns the connection: last_connection() turns null once that is
  // destroyed.
  last_connection_ = connection->GetWeakHandle();
  return connection;
}

std::unique_ptr<QuicPacketWriter> Ngtcp2QuicConnectionFactory::CreatePacketWriter(
    DatagramClientSocket* socket) {
  // Retry timers read tick_clock_, which follows clock_, so a mock clock drives them too.
  return std::make_unique<QuicArgentorPacketWriter>(
      socket, &tick_clock_, base::GetCurrentSequencedTaskRunner());
}

QuicAlarmFactory* Ngtcp2QuicConnectionFactory::alarm_factory() {
  // The first call fixes the task runner for all later alarms.
  if (!alarm_factory_) {
    alarm_factory_ = std::make_unique<QuicArgentorAlarmFactory>(
        base::GetCurrentSequencedTaskRunner(), clock_);
  }
  return alarm_factory_.get();
}

}  // namespace net

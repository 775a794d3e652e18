// Where the pool gets the library's half of a new session: the connection
// over a connected UDP socket and the packet writer on that socket. The
// transport backend provides it; the tests give the scripted library's.

#ifndef NET_QUIC_QUIC_CONNECTION_FACTORY_H_
#define NET_QUIC_QUIC_CONNECTION_FACTORY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/quic/quic_connection.h"
#include "net/quic/quic_server_id.h"
#include "net/quic/quic_time.h"
#include "net/quic/quic_version.h"

namespace net {

class DatagramClientSocket;
class QuicCryptoClientConfigHandle;

// The library's connection configuration, as the pool builds it once from
// its parameters and copies it into every connection.
struct QuicConfig {
  QuicTimeDelta idle_network_timeout = QuicTimeDelta::FromMilliseconds(30000);
  QuicTimeDelta max_time_before_crypto_handshake =
      QuicTimeDelta::FromMilliseconds(10000);
  QuicTimeDelta max_idle_time_before_crypto_handshake =
      QuicTimeDelta::FromMilliseconds(5000);
  std::vector<uint32_t> connection_options;
  std::vector<uint32_t> client_connection_options;
  size_t max_undecryptable_packets = 10;
  uint64_t initial_session_flow_control_window_to_send = 0;
  uint64_t initial_stream_flow_control_window_to_send = 0;
  size_t bytes_of_connection_id_to_send = 8;
  // Zero: the library's own estimate.
  QuicTimeDelta initial_round_trip_time_to_send;
};

// What one new connection is for.
struct QuicConnectionParams {
  QuicConnectionParams();
  QuicConnectionParams(QuicConnectionParams&&);
  QuicConnectionParams& operator=(QuicConnectionParams&&);
  ~QuicConnectionParams();

  // The name sent and verified against the certificate, and the port.
  QuicServerId server_id;
  QuicConfig config;
  size_t max_packet_length = 1250;
  int32_t cert_verify_flags = 0;
  // The client's first destination connection ID, from the pool's random
  // source; the backend picks its own when empty.
  std::vector<uint8_t> connection_id;
  // How long an open stream may wait without traffic before a PING keeps
  // the connection alive. Backend: ngtcp2 0.12 has no keep-alive that
  // minds open streams, so it is not applied there.
  QuicTimeDelta ping_timeout;
  // The partition's crypto configuration: proof verifier and TLS session
  // cache. Kept by the connection while it lives; may be null for the
  // scripted library.
  std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config;
  // The connection carries a WebTransport session: our SETTINGS offer
  // WebTransport (draft-02's SETTINGS_ENABLE_WEBTRANSPORT).
  bool web_transport = false;
  // The HTTP/3 datagram settings our SETTINGS frame carries.
  HttpDatagramSupport http_datagram_support = HttpDatagramSupport::kRfc;
  // The send algorithm the connection runs, in the library's numbering
  // (0 CUBIC, 1 Reno, 2 BBRv1, 5 BBRv2); none leaves the backend's own.
  std::optional<int> congestion_control;
};

class QuicConnectionFactory {
 public:
  virtual ~QuicConnectionFactory() = default;
  // A client connection of `version` writing to `socket` (connected to
  // the peer), or null when the library cannot make one.
  virtual std::unique_ptr<QuicConnection> CreateConnection(
      DatagramClientSocket* socket, QuicVersion version,
      QuicConnectionParams params) = 0;
  virtual std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_FACTORY_H_

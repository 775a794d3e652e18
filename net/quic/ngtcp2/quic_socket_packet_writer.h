// The packet writer over a connected UDP socket: one datagram per write.
// A write the socket cannot take at once leaves the writer blocked until
// it completes; the delegate then hears that it may write again.

#ifndef NET_QUIC_NGTCP2_QUIC_SOCKET_PACKET_WRITER_H_
#define NET_QUIC_NGTCP2_QUIC_SOCKET_PACKET_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/quic/quic_connection.h"
#include "net/socket/datagram_client_socket.h"

namespace net {

class QuicSocketPacketWriter : public QuicPacketWriter {
 public:
  // `socket` outlives the writer or is reported through OnSocketClosed.
  explicit QuicSocketPacketWriter(DatagramClientSocket* socket);
  ~QuicSocketPacketWriter() override;

  // QuicPacketWriter:
  [[nodiscard]] int WritePacket(const uint8_t* data, size_t length,
                                int ecn_codepoint) override;
  void set_delegate(Delegate* delegate) override { delegate_ = delegate; }
  void SetForceWriteBlocked(bool blocked) override;
  bool IsWriteBlocked() const override {
    return force_write_blocked_ || write_pending_;
  }
  bool OnSocketClosed(DatagramClientSocket* socket) override;
  void RegisterConnectionClosePayload(std::string payload) override {
    close_payload_ = std::move(payload);
  }
  void UnregisterConnectionClosePayload() override { close_payload_.clear(); }
  const std::string& connection_close_payload() const { return close_payload_; }

 private:
  void OnWriteComplete(int result);

  DatagramClientSocket* socket_;
  Delegate* delegate_ = nullptr;
  bool force_write_blocked_ = false;
  bool write_pending_ = false;
  int last_ecn_ = -1;
  std::string close_payload_;
  base::WeakHandleFactory<QuicSocketPacketWriter> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_SOCKET_PACKET_WRITER_H_

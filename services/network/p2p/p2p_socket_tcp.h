// The TCP kinds of peer-to-peer socket: one outgoing connection (plain,
// behind a pseudo-TLS handshake, or TLS) to a relay or peer, over which
// nothing but STUN passes until a STUN binding or allocate request or
// response arrived. P2PSocketTcp puts a 2-byte length before every packet
// (RTP over TCP); P2PSocketStunTcp sends STUN messages and TURN channel
// data as they are, channel data padded to a multiple of 4.

#ifndef SERVICES_NETWORK_P2P_P2P_SOCKET_TCP_H_
#define SERVICES_NETWORK_P2P_P2P_SOCKET_TCP_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/socket/stream_socket.h"
#include "services/network/p2p/p2p_socket.h"

namespace network {

// Makes the unconnected stream socket of a TCP kind. The network context
// adapts its proxy-resolving client socket factory to this: the socket
// resolves proxies for `url` and connects through them, with TLS when
// asked.
class P2PStreamSocketFactory {
 public:
  virtual ~P2PStreamSocketFactory() = default;
  virtual std::unique_ptr<net::StreamSocket> CreateSocket(
      const std::string& url, const net::NetworkAnonymizationKey& key,
      bool use_tls) = 0;
};

class P2PSocketTcpBase : public P2PSocket {
 public:
  static constexpr int kReadStep = 4096;
  static constexpr int32_t kSocketBufferSize = 131072;
  static constexpr size_t kMaxPacketSize = 32768;

  // `factory` and the clock must outlive the socket; a null clock reads
  // the system's.
  P2PSocketTcpBase(Delegate* delegate, lumo::PendingRemoteHandle client,
                   lumo::PendingReceiverHandle receiver, P2PSocketType type,
                   uint32_t traffic_annotation,
                   P2PStreamSocketFactory* factory,
                   base::MonotonicClockSource* clock = nullptr);
  ~P2PSocketTcpBase() override;

  // P2PSocket: the local address and port range play no part.
  void Init(const net::IPEndPoint& local_address, uint16_t min_port,
            uint16_t max_port, const P2PHostAndIPEndPoint& remote_address,
            const net::NetworkAnonymizationKey& key) override;
  void Send(const std::vector<uint8_t>& data,
            const P2PPacketInfo& packet_info) override;
  void SendBatch(const std::vector<P2PSendPacket>& packet_batch) override;
  void SetOption(int32_t option, int32_t value) override;

 protected:
  // One framed packet and how much of it was written.
  struct SendBuffer {
    int32_t rtc_packet_id = -1;
    net::NetBufferRef<net::ConsumableNetBuffer> buffer;
  };

  // Consumes one whole packet of `bytes` (setting `*consumed`) or nothing
  // while it is incomplete; false when the socket was destroyed.
  [[nodiscard]] virtual bool ProcessInput(std::span<const uint8_t> bytes,
                                          size_t* consumed) = 0;
  // Frames and queues one packet; false when the socket was destroyed.
  [[nodiscard]] virtual bool DoSend(const net::IPEndPoint& to,
                                    std::span<const uint8_t> data,
                                    const lumom::P2PSendOptions& options) = 0;

  // The STUN-before-data rule, then delivery; false when destroyed.
  [[nodiscard]] bool OnPacket(std::span<const uint8_t> packet);
  // False when the socket was destroyed.
  [[nodiscard]] bool WriteOrQueue(std::vector<uint8_t> framed,
                                  int32_t rtc_packet_id);

 private:
  void OnConnected(int result);
  // Reports the addresses to the client and starts reading; false when
  // the socket was destroyed.
  [[nodiscard]] bool OnOpen();
  // False when the socket was destroyed.
  [[nodiscard]] bool DoRead();
  void OnRead(int result);
  [[nodiscard]] bool HandleReadResult(int result);
  [[nodiscard]] bool SendPacket(std::span<const uint8_t> data,
                                const P2PPacketInfo& packet_info);
  [[nodiscard]] bool DoWrite();
  void OnWritten(int result);
  [[nodiscard]] bool HandleWriteResult(int result);

  base::MonotonicClockSource* const clock_;
  P2PHostAndIPEndPoint remote_address_;
  net::IPEndPoint remote_endpoint_;
  std::unique_ptr<net::StreamSocket> socket_;
  net::NetBufferRef<net::ResizableNetBuffer> read_buffer_;
  std::deque<SendBuffer> write_queue_;
  std::optional<SendBuffer> write_buffer_;
  bool write_pending_ = false;
  bool connected_ = false;
  const P2PSocketType type_;
  const uint32_t traffic_annotation_;
  P2PStreamSocketFactory* const factory_;
};

// RTP over TCP: a 2-byte big-endian length before every packet.
class P2PSocketTcp : public P2PSocketTcpBase {
 public:
  using P2PSocketTcpBase::P2PSocketTcpBase;

 protected:
  [[nodiscard]] bool ProcessInput(std::span<const uint8_t> bytes,
                                  size_t* consumed) override;
  [[nodiscard]] bool DoSend(const net::IPEndPoint& to,
                            std::span<const uint8_t> data,
                            const lumom::P2PSendOptions& options) override;
};

// STUN framing: packets as they are, channel data padded to 4 bytes.
class P2PSocketStunTcp : public P2PSocketTcpBase {
 public:
  using P2PSocketTcpBase::P2PSocketTcpBase;

 protected:
  [[nodiscard]] bool ProcessInput(std::span<const uint8_t> bytes,
                                  size_t* consumed) override;
  [[nodiscard]] bool DoSend(const net::IPEndPoint& to,
                            std::span<const uint8_t> data,
                            const lumom::P2PSendOptions& options) override;
};

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_P2P_SOCKET_TCP_H_

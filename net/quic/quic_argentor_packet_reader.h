// QuicPacketReader: keeps one read outstanding on a connected UDP socket
// and hands each datagram, stamped with its receive time on the QUIC
// clock, to its visitor. A burst of synchronous reads yields to the task
// queue after a number of packets or an amount of time.

#ifndef NET_QUIC_QUIC_ARGENTOR_PACKET_READER_H_
#define NET_QUIC_QUIC_ARGENTOR_PACKET_READER_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_received_packet.h"
#include "net/quic/quic_socket_address.h"
#include "net/quic/quic_time.h"
#include "net/socket/datagram_client_socket.h"

namespace net {

class QuicPacketReader {
 public:
  // The largest datagram a read takes; a larger one is dropped.
  static constexpr int kReadBufferSize = 1473;
  // Datagrams the socket may take off the wire at once for the reads of a
  // burst (which yields after 32 by default).
  static constexpr int kReceiveBatchDatagrams = 32;

  class Visitor {
   public:
    virtual ~Visitor() = default;
    // A read failed; false stops reading (the reader may be gone).
    [[nodiscard]] virtual bool OnReadError(
        int result, const DatagramClientSocket* socket) = 0;
    // One datagram; its bytes are valid only during the call. False stops
    // reading (the reader may be gone).
    [[nodiscard]] virtual bool OnPacket(
        const QuicReceivedPacket& packet,
        const QuicSocketAddress& local_address,
        const QuicSocketAddress& peer_address) = 0;
  };

  QuicPacketReader(std::unique_ptr<DatagramClientSocket> socket,
                   const QuicClock* clock, Visitor* visitor,
                   int yield_after_packets, QuicTimeDelta yield_after_duration,
                   const SourcedNetLog& net_log);
  QuicPacketReader(const QuicPacketReader&) = delete;
  QuicPacketReader& operator=(const QuicPacketReader&) = delete;
  virtual ~QuicPacketReader();

  // Starts or continues the read loop; nothing while a read is pending.
  void StartReading();
  // Closes the socket; the reader stays and issues no more reads.
  void CloseSocket();
  DatagramClientSocket* socket() const { return socket_.get(); }

 private:
  void OnReadComplete(int result);
  // Whether to go on reading.
  [[nodiscard]] bool ProcessReadResult(int result);

  std::unique_ptr<DatagramClientSocket> socket_;
  Visitor* const visitor_;
  bool read_pending_ = false;
  // CloseSocket ran: no read starts any more, and a result still posted is
  // dropped.
  bool closed_ = false;
  int num_packets_read_ = 0;
  const QuicClock* const clock_;
  const int yield_after_packets_;
  const QuicTimeDelta yield_after_duration_;
  QuicTime yield_after_ = QuicTime::Infinite();
  NetBufferRef<SizedNetBuffer> read_buffer_;
  SourcedNetLog net_log_;
  // The read completion, bound once to the weak handle: each read shares
  // it instead of binding (and allocating) a callback of its own.
  base::ReusableCallback<void(int)> read_done_;
  base::WeakHandleFactory<QuicPacketReader> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ARGENTOR_PACKET_READER_H_

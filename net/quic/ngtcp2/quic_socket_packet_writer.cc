/*
 * Sends packets through the socket and keeps track of whether another may follow. WritePacket
 * copies the bytes and writes them; a pending result sets a flag that OnWriteComplete clears, and
 * a forced block set from outside has the same effect on callers. The delegate is told once
 * neither holds.
 */
#include "net/quic/ngtcp2/quic_socket_packet_writer.h"

#include <cstring>

#include "base/functional/bind.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/traffic_annotation.h"

namespace net {

QuicSocketPacketWriter::QuicSocketPacketWriter(DatagramClientSocket* socket)
    : socket_(socket) {}

QuicSocketPacketWriter::~QuicSocketPacketWriter() = default;

int QuicSocketPacketWriter::WritePacket(const uint8_t* data, size_t length,
                                        int ecn_codepoint) {
  if (IsWriteBlocked()) return ERR_IO_PENDING;
  if (!socket_) return ERR_SOCKET_NOT_CONNECTED;
  if (ecn_codepoint != last_ecn_) {
    // The traffic class is per socket: set it only when the mark changes.
    // A socket that cannot mark still sends.
    socket_->SetTos(-1, ecn_codepoint);
    last_ecn_ = ecn_codepoint;
  }
  // The socket may finish after the caller has reused `data`, so it gets a copy.
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(length);
  std::memcpy(buffer->data(), data, length);
  int result = socket_->Write(
      buffer.get(), static_cast<int>(length),
      base::BindSingleUse(&QuicSocketPacketWriter::OnWriteComplete,
                          weak_factory_.GetWeakHandle()),
      TrafficAnnotation());
  if (result == ERR_IO_PENDING) {
    write_pending_ = true;
    return result;
  }
  if (result < 0 && delegate_) {
    // The delegate's answer replaces the error; if it is pending, the writer counts as blocked.
    result = delegate_->HandleWriteError(result);
    if (result == ERR_IO_PENDING) write_pending_ = true;
  }
  return result;
}

void QuicSocketPacketWriter::OnWriteComplete(int result) {
  write_pending_ = false;
  if (result < 0) {
    if (delegate_) delegate_->OnWriteError(result);
    return;
  }
  // Under a forced block the signal waits for SetForceWriteBlocked(false).
  if (!IsWriteBlocked() && delegate_) delegate_->OnWriteUnblocked();
}

void QuicSocketPacketWriter::SetForceWriteBlocked(bool blocked) {
  force_write_blocked_ = blocked;
  if (!IsWriteBlocked() && delegate_) delegate_->OnWriteUnblocked();
}

bool QuicSocketPacketWriter::OnSocketClosed(DatagramClientSocket* socket) {
  if (socket != socket_) return false;
  socket_ = nullptr;
  return true;
}

}  // namespace net

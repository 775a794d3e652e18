#include "net/quic/quic_argentor_packet_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "net/base/net_errors.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net {

namespace {

// Why the packet buffer had to be allocated again.
enum class NotReusableReason : int32_t {
  kNullptr = 0,
  kTooSmall = 1,
  // An earlier write's holder (the socket, or a session rewriting a packet
  // after migration) still references the buffer.
  kShared = 2,
  kMax = 3,
};

void RecordNotReusable(NotReusableReason reason) {
  base::RecordHistogramExactLinear("Net.QuicSession.WritePacketNotReusable",
                                   static_cast<int32_t>(reason),
                                   static_cast<int32_t>(NotReusableReason::kMax));
}

}  // namespace

QuicArgentorPacketWriter::PacketBuffer::PacketBuffer(size_t capacity)
    : block_(new char[capacity]), capacity_(capacity) {
  SetData(block_.get(), capacity_);
}

QuicArgentorPacketWriter::PacketBuffer::~PacketBuffer() { ClearData(); }

void QuicArgentorPacketWriter::PacketBuffer::Assign(const char* data,
                                                    size_t length) {
  CHECK(length <= capacity_) << "a packet fits its buffer";
  std::memcpy(block_.get(), data, length);
  SetData(block_.get(), length);
}

QuicArgentorPacketWriter::QuicArgentorPacketWriter(
    DatagramClientSocket* socket, base::MonotonicClockSource* tick_clock,
    base::TaskRunnerRef<base::SequencedTaskRunner> runner)
    : socket_(socket),
      tick_clock_(tick_clock),
      packet_(MakeNetBuffer<PacketBuffer>(kMaxOutgoingPacketSize)),
      retry_timer_(tick_clock) {
  retry_timer_.SetTaskRunner(std::move(runner));
}

QuicArgentorPacketWriter::~QuicArgentorPacketWriter() {
  base::RecordHistogramExactLinear("Net.QuicSession.OutgoingEcn",
                                   outgoing_ecn_history_, 16);
}

int QuicArgentorPacketWriter::MessageTooBigErrorCode() const {
  return ERR_MSG_TOO_BIG;
}

void QuicArgentorPacketWriter::SetForceWriteBlocked(bool blocked) {
  force_write_blocked_ = blocked;
  if (!IsWriteBlocked() && delegate_) delegate_->OnWriteUnblocked();
}

bool QuicArgentorPacketWriter::OnSocketClosed(DatagramClientSocket* socket) {
  if (socket != socket_) return false;
  socket_ = nullptr;
  return true;
}

void QuicArgentorPacketWriter::CopyPacket(const char* data, size_t length) {
  if (!packet_) {
    packet_ = MakeNetBuffer<PacketBuffer>(std::max(length, kMaxOutgoingPacketSize));
    RecordNotReusable(NotReusableReason::kNullptr);
  } else if (packet_->capacity() < length) {
    packet_ = MakeNetBuffer<PacketBuffer>(length);
    RecordNotReusable(NotReusableReason::kTooSmall);
  } else if (!packet_->HasOneReference()) {
    packet_ = MakeNetBuffer<PacketBuffer>(std::max(length, kMaxOutgoingPacketSize));
    RecordNotReusable(NotReusableReason::kShared);
  }
  CHECK(packet_->HasOneReference()) << "a shared packet is never rewritten";
  packet_->Assign(data, length);
}

WriteResult QuicArgentorPacketWriter::WritePacket(const char* data,
                                                  size_t length,
                                                  QuicEcnCodepoint ecn) {
  CHECK(!IsWriteBlocked()) << "no write while blocked";
  CHECK(ecn < 4) << "an ECN codepoint has two bits";
  CopyPacket(data, length);
  outgoing_ecn_history_ |= static_cast<uint8_t>(1u << ecn);
  if (ecn != current_ecn_ && socket_) {
    // A socket that refuses the marking still sends the packet unmarked;
    // the marking is asked for again only when it changes.
    static_cast<void>(socket_->SetTos(/*dscp=*/-1, ecn));
    current_ecn_ = ecn;
  }
  return WriteToSocket();
}

int QuicArgentorPacketWriter::WritePacket(const uint8_t* data, size_t length,
                                          int ecn_codepoint) {
  if (IsWriteBlocked()) return ERR_IO_PENDING;
  // A connection may still write on a path whose socket the session has
  // closed (a probe, a close packet): that write fails, it does not crash.
  if (!socket_) return ERR_SOCKET_NOT_CONNECTED;
  const WriteResult result =
      WritePacket(reinterpret_cast<const char*>(data), length,
                  static_cast<QuicEcnCodepoint>(ecn_codepoint & 3));
  switch (result.status) {
    case WriteStatus::kBlocked:
    case WriteStatus::kBlockedDataBuffered:
      return ERR_IO_PENDING;
    case WriteStatus::kOk:
    case WriteStatus::kError:
      break;
  }
  return result.result;
}

void QuicArgentorPacketWriter::WritePacketToSocket(
    NetBufferRef<PacketBuffer> packet) {
  CHECK(!force_write_blocked_ && !IsWriteBlocked());
  packet_ = std::move(packet);
  WriteAgain();
}

void QuicArgentorPacketWriter::WriteAgain() {
  // The raw result goes to OnWriteComplete alone, so that a failed packet
  // reaches the delegate's HandleWriteError once, not twice.
  const int rv = WriteRaw();
  if (rv == ERR_IO_PENDING) {
    write_in_progress_ = true;
    return;
  }
  OnWriteComplete(rv);
}

int QuicArgentorPacketWriter::WriteRaw() {
  CHECK(socket_) << "a writer writes only to its socket";
  return socket_->Write(packet_.get(), packet_->size(),
                        base::BindSingleUse(&QuicArgentorPacketWriter::OnWriteComplete,
                                            weak_factory_.GetWeakHandle()),
                        TrafficAnnotation());
}

WriteResult QuicArgentorPacketWriter::WriteToSocket() {
  const base::MonotonicTime start = tick_clock_->Now();
  int rv = WriteRaw();
  if (MaybeRetryAfterWriteError(rv))
    return {WriteStatus::kBlockedDataBuffered, ERR_IO_PENDING};
  if (rv < 0 && rv != ERR_IO_PENDING && delegate_)
    rv = delegate_->HandleWriteError(rv);
  WriteResult result;
  result.result = rv;
  if (rv >= 0) {
    result.status = WriteStatus::kOk;
  } else if (rv == ERR_IO_PENDING) {
    result.status = WriteStatus::kBlockedDataBuffered;
    write_in_progress_ = true;
  } else {
    result.status = WriteStatus::kError;
    return result;
  }
  // Every packet records: each histogram is found once, not by name.
  static base::HistogramHandle synchronous_time, asynchronous_time;
  const bool synchronous = result.status == WriteStatus::kOk;
  base::RecordHistogramTimes(synchronous ? synchronous_time : asynchronous_time,
                             synchronous
                                 ? "Net.QuicSession.PacketWriteTime.Synchronous"
                                 : "Net.QuicSession.PacketWriteTime.Asynchronous",
                             tick_clock_->Now() - start);
  return result;
}

bool QuicArgentorPacketWriter::MaybeRetryAfterWriteError(int rv) {
  if (rv != ERR_NO_BUFFER_SPACE) return false;
  if (retry_count_ >= kMaxRetries) {
    // Giving up: the count is recorded here and reset, so the completion
    // that follows does not count the same give-up again, and a later
    // refusal starts its own retries instead of failing at once.
    RecordRetryCount();
    return false;
  }
  retry_timer_.Start(
      FROM_HERE, base::TimeDelta::FromMilliseconds(int64_t{1} << retry_count_),
      base::BindSingleUse(&QuicArgentorPacketWriter::RetryWrite,
                          weak_factory_.GetWeakHandle()));
  ++retry_count_;
  write_in_progress_ = true;
  return true;
}

void QuicArgentorPacketWriter::RecordRetryCount() {
  base::RecordHistogramExactLinear("Net.QuicSession.RetryAfterWriteErrorCount2",
                                   retry_count_, 13);
  retry_count_ = 0;
}

void QuicArgentorPacketWriter::RetryWrite() {
  if (!socket_) return;
  WriteAgain();
}

void QuicArgentorPacketWriter::OnWriteComplete(int rv) {
  write_in_progress_ = false;
  if (!delegate_) return;
  if (rv < 0) {
    if (MaybeRetryAfterWriteError(rv)) return;
    rv = delegate_->HandleWriteError(rv);
    if (rv == ERR_IO_PENDING) {
      // The delegate writes the packet elsewhere; this writer takes no more.
      write_in_progress_ = true;
      return;
    }
  }
  if (retry_count_ != 0) RecordRetryCount();
  if (rv < 0) {
    delegate_->OnWriteError(rv);
  } else if (!force_write_blocked_) {
    delegate_->OnWriteUnblocked();
  }
}

}  // namespace net

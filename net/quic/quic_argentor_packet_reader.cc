/*
 * StartReading issues reads in a loop, and ProcessReadResult turns each result into a visitor call
 * or a skip and says whether to go round again. Results that come later, from the socket or from
 * the task posted at a yield, enter through OnReadComplete, which processes them and restarts the
 * loop. read_pending_ stays set from issuing a read until its result is processed, so the single
 * read buffer holds at most one result awaiting processing.
 */
#include "net/quic/quic_argentor_packet_reader.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"

namespace net {

QuicPacketReader::QuicPacketReader(std::unique_ptr<DatagramClientSocket> socket,
                                   const QuicClock* clock, Visitor* visitor,
                                   int yield_after_packets,
                                   QuicTimeDelta yield_after_duration,
                                   const SourcedNetLog& net_log)
    : socket_(std::move(socket)),
      visitor_(visitor),
      clock_(clock),
      yield_after_packets_(yield_after_packets),
      yield_after_duration_(yield_after_duration),
      read_buffer_(SizedNetBuffer::Create(kReadBufferSize)),
      net_log_(net_log) {
  // The reads of a burst then cost one system call together.
  if (socket_)
    socket_->EnableReceiveBatching(kReceiveBatchDatagrams, kReadBufferSize);
}

QuicPacketReader::~QuicPacketReader() = default;

void QuicPacketReader::StartReading() {
  // Synchronous results loop here rather than recurse.
  for (;;) {
    if (read_pending_ || closed_) return;
    // A zero count marks a new burst, and its time budget starts here. Going pending and yielding
    // both set the count back to zero.
    if (num_packets_read_ == 0)
      yield_after_ = clock_->Now() + yield_after_duration_;
    CHECK(socket_);
    read_pending_ = true;
    if (!read_done_) {
      read_done_ = base::BindReusable(&QuicPacketReader::OnReadComplete,
                                      weak_factory_.GetWeakHandle());
    }
    const int rv = socket_->Read(read_buffer_.get(), read_buffer_->size(),
                                 base::SingleUseCallback<void(int)>(read_done_));
    // Every datagram records: the histogram is found once, not by name.
    static base::HistogramHandle async_read;
    base::RecordHistogramBoolean(async_read, "Net.QuicSession.AsyncRead",
                                 rv == ERR_IO_PENDING);
    if (rv == ERR_IO_PENDING) {
      num_packets_read_ = 0;
      return;
    }
    // With a limit of 32, results 1 to 32 are processed in this loop and the 33rd is posted. That
    // read has already filled the buffer, so rv travels with the task and its datagram is not
    // lost.
    if (++num_packets_read_ > yield_after_packets_ ||
        clock_->Now() > yield_after_) {
      num_packets_read_ = 0;
      // read_pending_ stays set, so nothing else reads meanwhile.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          base::SourceLocation("StartReading", "net/quic/quic_argentor_packet_reader", 71),
          base::BindSingleUse(&QuicPacketReader::OnReadComplete,
                              weak_factory_.GetWeakHandle(), rv));
      return;
    }
    if (!ProcessReadResult(rv)) return;
  }
}

void QuicPacketReader::CloseSocket() {
  closed_ = true;
  socket_->Close();
}

void QuicPacketReader::OnReadComplete(int result) {
  // The result of a burst's last read waits in a posted task, which may
  // come after the socket closed.
  if (closed_) {
    read_pending_ = false;
    return;
  }
  if (ProcessReadResult(result)) StartReading();
}

bool QuicPacketReader::ProcessReadResult(int result) {
  read_pending_ = false;
  if (result <= 0 && net_log_.IsCapturing())
    net_log_.AddEventWithIntParams(NetLogEventType::QUIC_READ_ERROR,
                                   "net_error", result);
  // An empty or oversized datagram is skipped and reading goes on. For other errors the visitor
  // decides, and no member is touched after its call because the reader may be gone.
  if (result == 0 || result == ERR_MSG_TOO_BIG) return true;
  if (result < 0) return visitor_->OnReadError(result, socket_.get());

  const DscpAndEcn tos = socket_->LastReceivedTos();
  QuicReceivedPacket packet(read_buffer_->data(), static_cast<size_t>(result),
                            clock_->Now(), /*ttl=*/0, /*ttl_valid=*/true,
                            tos.ecn);
  IPEndPoint local;
  IPEndPoint peer;
  if (socket_->GetLocalAddress(&local) != OK) local = IPEndPoint();
  if (socket_->GetPeerAddress(&peer) != OK) peer = IPEndPoint();
  // The visitor may destroy this reader.
  base::WeakHandle<QuicPacketReader> self = weak_factory_.GetWeakHandle();
  const bool go_on = visitor_->OnPacket(packet,
                                        QuicSocketAddress::FromIPEndPoint(local),
                                        QuicSocketAddress::FromIPEndPoint(peer));
  // self is a local, so it can be tested after the reader is destroyed. A visitor that destroys
  // the reader and returns true still ends the loop.
  return go_on && self;
}

}  // namespace net

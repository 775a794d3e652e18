// The I/O half of the ngtcp2 connection: datagrams in and out, the one
// alarm that drives the library's expiry, and the ways a connection ends.

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <algorithm>
#include <vector>

#include <utility>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"
#include "net/quic/ngtcp2/quic_frame_scan.h"
#include "net/quic/ngtcp2/quic_packet_header.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"

namespace net {

using namespace ngtcp2_internal;

void Ngtcp2QuicConnection::WriteSoon() {
  if (write_posted_) return;
  write_posted_ = true;
  // Bound once: every burst read posts one.
  if (!write_task_) {
    write_task_ = base::BindReusable(
        [](base::WeakHandle<Ngtcp2QuicConnection> self) {
          if (!self) return;
          self->write_posted_ = false;
          self->WritePackets();
        },
        weak_factory_.GetWeakHandle());
  }
  task_runner_->PostTask(FROM_HERE, write_task_);
}

void Ngtcp2QuicConnection::CountSentDatagram(int64_t length) {
  ++packets_sent_;
  bytes_sent_ += static_cast<uint64_t>(length);
  if (datagram_retransmits_) ++packets_retransmitted_;
}

QuicConnectionStats Ngtcp2QuicConnection::GetStats() const {
  QuicConnectionStats stats;
  if (!conn_) return stats;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  stats.bytes_sent = bytes_sent_;
  stats.bytes_received = bytes_received_;
  stats.server_preferred_address_validated = server_preferred_address_validated_;
  stats.packets_sent = packets_sent_;
  stats.packets_received = packets_received_;
  stats.packets_retransmitted = packets_retransmitted_;
  stats.crypto_retransmit_count = crypto_retransmits_;
  // UINT64_MAX until the first sample.
  if (stat.min_rtt != UINT64_MAX)
    stats.min_rtt_us = static_cast<int64_t>(stat.min_rtt / 1000);
  // The largest packet the library sends: the configured length, or
  // less when the peer's max_udp_payload_size is smaller.
  stats.egress_mtu = stat.max_tx_udp_payload_size;
  stats.ingress_mtu = max_received_packet_size_;
  stats.max_consecutive_rto_with_forward_progress = max_pto_run_with_progress_;
  stats.key_update_count = key_updates_;
  stats.last_key_update_by_peer = last_key_update_by_peer_;
  stats.packets_sent_in_current_key_phase = packets_in_tx_key_phase_;
  // The peer sealing with the keys we seal with has read our packets of
  // the phase, and its acknowledgements of them ride in its own.
  stats.current_key_phase_acknowledged = rx_key_generation_ >= tx_key_generation_;
  stats.potential_peer_key_update_attempt_count = potential_peer_key_update_attempts_;
  stats.undecryptable_packets_received = undecryptable_packets_;
  stats.smoothed_rtt_us = static_cast<int64_t>(stat.smoothed_rtt / 1000);
  stats.rtt_variation_us = static_cast<int64_t>(stat.rttvar / 1000);
  stats.datagrams_expired_outgoing = datagrams_expired_;
  stats.datagrams_lost_outgoing = datagrams_lost_;
  stats.consecutive_pto_count = stat.pto_count;
  stats.has_packets_in_flight = stat.bytes_in_flight > 0;
  // The library stamps the last ack-eliciting packet it sent.
  const ngtcp2_tstamp last_sent = stat.last_tx_pkt_ts[NGTCP2_PKTNS_ID_APPLICATION];
  if (stats.has_packets_in_flight && last_sent != UINT64_MAX && last_sent != 0)
    stats.last_in_flight_packet_sent_time_us = static_cast<int64_t>(last_sent / 1000);
  stats.bandwidth_estimate_bps = static_cast<int64_t>(stat.delivery_rate_sec * 8);
  stats.ping_frames_sent = pings_sent_;
  stats.num_path_degrading = num_path_degrading_;
  stats.num_forward_progress_after_path_degrading =
      num_forward_progress_after_path_degrading_;
  if (config_.multi_port) {
    QuicConnectionStats::MultiPortStats multi_port;
    multi_port.num_client_probing_attempts = multi_port_probe_attempts_;
    multi_port.num_successful_probes = multi_port_successful_probes_;
    multi_port.num_multi_port_probe_failures_when_path_degrading =
        multi_port_failures_when_degrading_;
    multi_port.num_multi_port_probe_failures_when_path_not_degrading =
        multi_port_failures_when_not_degrading_;
    multi_port.rtt_us = multi_port_rtt_us_;
    multi_port.rtt_us_when_default_path_degrading = multi_port_rtt_when_degrading_us_;
    stats.multi_port_stats = multi_port;
  }
  return stats;
}

namespace {

std::string HexText(const ngtcp2_cid& cid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < cid.datalen; ++i) {
    text += kDigits[cid.data[i] >> 4];
    text += kDigits[cid.data[i] & 0xf];
  }
  return text;
}

}  // namespace

std::string Ngtcp2QuicConnection::ServerConnectionIdText() const {
  return conn_ ? HexText(*ngtcp2_conn_get_dcid(conn_)) : std::string();
}

std::string Ngtcp2QuicConnection::ClientConnectionIdText() const {
  if (!conn_ || ngtcp2_conn_get_num_scid(conn_) == 0) return std::string();
  std::vector<ngtcp2_cid> ids(ngtcp2_conn_get_num_scid(conn_));
  ngtcp2_conn_get_scid(conn_, ids.data());
  return HexText(ids.front());
}

void Ngtcp2QuicConnection::ProcessUdpPacket(const QuicSocketAddress& self,
                                            const QuicSocketAddress& peer,
                                            const QuicReceivedPacket& packet) {
  if (!connected_) return;
  // Nearly every datagram comes on the path of the one before: its
  // addresses are converted once for the run.
  if (!received_path_valid_ || !(self == received_self_) || !(peer == received_peer_)) {
    if (!received_path_) received_path_ = std::make_unique<ngtcp2_path_storage>();
    received_path_valid_ = ToNgtcp2Path(self, peer, received_path_.get());
    if (!received_path_valid_) return;
    received_self_ = self;
    received_peer_ = peer;
  }
  const ngtcp2_path_storage& path = *received_path_;
  ngtcp2_pkt_info info = {};
  info.ecn = static_cast<uint32_t>(packet.ecn_codepoint());
  ++packets_received_;
  bytes_received_ += packet.length();
  max_received_packet_size_ =
      std::max<uint64_t>(max_received_packet_size_, packet.length());
  const int rv = ngtcp2_conn_read_pkt(
      conn_, &path.path, &info, reinterpret_cast<const uint8_t*>(packet.data().data()),
      packet.length(), NowNs());
  if (rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  // The reader hands over a burst of datagrams one at a time; writing
  // after each would send an acknowledgement for every second packet and
  // re-arm the alarm every time. One write after the burst acknowledges
  // it all at once.
  WriteSoon();
  AfterLibraryCall();
}

uint64_t Ngtcp2QuicConnection::BytesInFlight() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return stat.bytes_in_flight;
}

void Ngtcp2QuicConnection::AfterLibraryCall() {
  if (!connected_) return;
  // The library's figures, read once for every step below. A session that
  // was told something may have called the library in answer (moved the
  // connection, closed it), so they are read again after each such step.
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  const auto read_again = [&](bool told) {
    if (told && alive && connected_) ngtcp2_conn_get_conn_stat(conn_, &stat);
  };
  TrackProbeTimeouts(stat);
  read_again(DeliverIncomingStreams());
  if (!alive || !connected_) return;
  read_again(DeliverStopSending());
  if (!alive || !connected_) return;
  read_again(NotifyPathDegrading(stat));
  if (alive) read_again(MaybeCreateMultiPortPath());
  if (alive) MaybeProbeMultiPortPath(stat);
}

void Ngtcp2QuicConnection::WritePackets() {
  if (!connected_ || writing_) return;
  writing_ = true;
  // One buffer for the connection's life: every packet is written whole
  // into it and copied out by the writer before the next one.
  const size_t buffer_size =
      std::max<size_t>(max_packet_length_, NGTCP2_MAX_UDP_PAYLOAD_SIZE);
  if (write_buffer_.size() < buffer_size) write_buffer_.resize(buffer_size);
  uint8_t* const buffer = write_buffer_.data();
  // The library paces what it sends: the bytes of one turn count together
  // and take their transmission time once, after the turn, so that a burst
  // up to the send quantum goes out at once and the rest waits for the
  // pacing time the alarm wakes at.
  // At least one packet a turn, whatever the library's figure.
  const size_t send_quantum =
      std::max<size_t>(ngtcp2_conn_get_send_quantum(conn_), max_packet_length_);
  size_t bytes_this_turn = 0;
  const uint64_t in_flight_before = BytesInFlight();
  // Raw streams whose buffer emptied, or that found their sending
  // direction shut, told once the writing is over.
  std::vector<QuicStreamId> drained, shut;
  DropExpiredDatagrams();
  while (connected_ && !writer_->IsWriteBlocked() && bytes_this_turn < send_quantum) {
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info = {};
    ngtcp2_ssize n = 0;
    if (!datagrams_.empty() && handshake_reported_) {
      // A datagram first: it does not wait behind stream data.
      const std::string& payload = datagrams_.front().payload;
      ngtcp2_vec vec = {reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data())),
                        payload.size()};
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(conn_, &storage.path, &info, buffer,
                                      max_packet_length_, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                      next_datagram_id_, &vec, 1, NowNs());
      if (accepted) {
        ++next_datagram_id_;
        datagrams_.pop_front();
      }
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
        // Larger than the peer takes, or the peer takes none: dropped.
        if (!accepted) datagrams_.pop_front();
        ++datagrams_lost_;
        continue;
      }
      if (n < 0) {
        writing_ = false;
        HandleLibraryError(static_cast<int>(n));
        return;
      }
      if (n == 0) break;
    } else {
      int64_t stream_id = -1;
      int fin = 0;
      nghttp3_vec vec[16];
      nghttp3_ssize vec_count = 0;
      RawStream* raw = nullptr;
      for (auto& [id, candidate] : raw_streams_) {
        if (candidate.blocked || candidate.write_shut) continue;
        if (candidate.sent < candidate.end || (candidate.fin && !candidate.fin_sent)) {
          stream_id = id;
          raw = &candidate;
          break;
        }
      }
      if (raw) {
        // The unsent bytes from the chunk that holds the next one.
        uint64_t chunk_start = raw->front_offset;
        bool all_offered = true;
        for (const std::string& chunk : raw->chunks) {
          const uint64_t chunk_end = chunk_start + chunk.size();
          if (chunk_end > raw->sent && vec_count == 16) all_offered = false;
          if (chunk_end > raw->sent && vec_count < 16) {
            const size_t skip = static_cast<size_t>(
                raw->sent > chunk_start ? raw->sent - chunk_start : 0);
            vec[vec_count].base =
                reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.data())) + skip;
            vec[vec_count].len = chunk.size() - skip;
            ++vec_count;
          }
          chunk_start = chunk_end;
        }
        // The FIN goes with the last byte only.
        fin = raw->fin && all_offered ? 1 : 0;
      } else if (h3_ && ngtcp2_conn_get_max_data_left(conn_)) {
        vec_count = nghttp3_conn_writev_stream(h3_, &stream_id, &fin, vec, 16);
        if (vec_count < 0) {
          writing_ = false;
          HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
          return;
        }
        if (stream_id >= 0 && stream_id == control_stream_id_) {
          // Our control stream goes out from its copy.
          std::string bytes;
          for (nghttp3_ssize i = 0; i < vec_count; ++i)
            bytes.append(reinterpret_cast<const char*>(vec[i].base), vec[i].len);
          const size_t taken = bytes.size();
          bytes = CaptureControlStream(std::move(bytes));
          RawStream& control = raw_streams_[control_stream_id_];
          control.end += bytes.size();
          control.chunks.push_back(std::move(bytes));
          if (nghttp3_conn_add_write_offset(h3_, stream_id, taken) != 0 ||
              nghttp3_conn_add_ack_offset(h3_, stream_id, taken) != 0) {
            writing_ = false;
            HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
            return;
          }
          continue;
        }
      }
      ngtcp2_ssize stream_bytes = -1;
      uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      n = ngtcp2_conn_writev_stream(
          conn_, &storage.path, &info, buffer, max_packet_length_,
          &stream_bytes, flags, stream_id, reinterpret_cast<const ngtcp2_vec*>(vec),
          static_cast<size_t>(vec_count), NowNs());
      if (raw && stream_bytes >= 0) {
        raw->sent += static_cast<uint64_t>(stream_bytes);
        if (raw->fin && raw->sent == raw->end) raw->fin_sent = true;
        if (raw->sent == raw->end && stream_id != control_stream_id_)
          drained.push_back(static_cast<QuicStreamId>(stream_id));
      }
      if (n < 0) {
        if (raw && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          raw->blocked = true;
          continue;
        }
        if (raw && n == NGTCP2_ERR_STREAM_SHUT_WR) {
          // The peer's STOP_SENDING made the library reset the stream.
          raw->write_shut = true;
          shut.push_back(static_cast<QuicStreamId>(stream_id));
          continue;
        }
        if (raw && n == NGTCP2_ERR_WRITE_MORE) continue;
        // A stream that cannot take more, or a packet with room for more
        // streams: go on with the next.
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          nghttp3_conn_block_stream(h3_, stream_id);
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
          nghttp3_conn_shutdown_stream_write(h3_, stream_id);
          continue;
        }
        if (n == NGTCP2_ERR_WRITE_MORE) {
          if (nghttp3_conn_add_write_offset(h3_, stream_id,
                                            static_cast<size_t>(stream_bytes)) == 0)
            continue;
        }
        writing_ = false;
        HandleLibraryError(static_cast<int>(n));
        return;
      }
      if (!raw && stream_bytes >= 0 && stream_id >= 0 &&
          nghttp3_conn_add_write_offset(h3_, stream_id,
                                        static_cast<size_t>(stream_bytes)) != 0) {
        writing_ = false;
        HandleLibraryError(NGTCP2_ERR_CALLBACK_FAILURE);
        return;
      }
    }
    if (n == 0) break;
    QuicPacketWriter* writer = WriterForPath(FromNgtcp2Addr(storage.path.local),
                                             FromNgtcp2Addr(storage.path.remote));
    if (writer != writer_.get()) {
      // A probe of another path. Its writer's failures fail the probe
      // (through the writer's delegate), never the connection.
      if (writer) {
        const int probe_rv = writer->WritePacket(buffer, static_cast<size_t>(n),
                                                 static_cast<int>(info.ecn));
        if (probe_rv >= 0 || probe_rv == ERR_IO_PENDING) CountSentDatagram(n);
      }
      datagram_retransmits_ = false;
      bytes_this_turn += static_cast<size_t>(n);
      continue;
    }
    const int rv = writer_->WritePacket(buffer, static_cast<size_t>(n),
                                        static_cast<int>(info.ecn));
    if (rv >= 0 || rv == ERR_IO_PENDING) CountSentDatagram(n);
    datagram_retransmits_ = false;
    bytes_this_turn += static_cast<size_t>(n);
    if (rv == ERR_IO_PENDING) break;
    if (rv < 0) {
      writing_ = false;
      Closed(QUIC_PACKET_WRITE_ERROR, "Write failed",
             ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport,
             NGTCP2_INTERNAL_ERROR);
      return;
    }
  }
  // A turn of acknowledgements alone (nothing the peer must answer, so
  // nothing in flight grew) is not paced: a pacing time after it would
  // only wake the alarm to find nothing to send.
  if (bytes_this_turn > 0 && connected_ && BytesInFlight() > in_flight_before)
    ngtcp2_conn_update_pkt_tx_time(conn_, NowNs());
  writing_ = false;
  if (session_ && (!drained.empty() || !shut.empty())) {
    base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
    for (QuicStreamId id : shut) {
      // Told already when its STOP_SENDING was read; a STOP_SENDING in a
      // packet the scan could not read through is told here, its code
      // unknown (0).
      if (!alive || !session_) break;
      auto it = raw_streams_.find(static_cast<int64_t>(id));
      if (it == raw_streams_.end() || it->second.stop_sending_reported) continue;
      it->second.stop_sending_reported = true;
      session_->OnRawStreamStopSending(id, it->second.stop_sending_code.value_or(0));
    }
    for (QuicStreamId id : drained) {
      if (alive && session_) session_->OnRawStreamCanWrite(id);
    }
    if (!alive) return;
  }
  // The library does not run its handshake_completed callback when the
  // handshake ends outside a read (a verification that finished later).
  if (connected_ && !handshake_completed_ &&
      ngtcp2_conn_get_handshake_completed(conn_)) {
    OnHandshakeCompleted();
  }
  if (zero_rtt_key_pending_) {
    zero_rtt_key_pending_ = false;
    OnZeroRttKeyReady();
    if (!connected_) return;
  }
  ArmAlarm();
}

void Ngtcp2QuicConnection::SetRetransmittableOnWireTimeout(int64_t timeout_us) {
  // Applied at the next arming of the alarm, which follows every call
  // into the library.
  retransmittable_on_wire_timeout_us_ = std::max<int64_t>(0, timeout_us);
}

void Ngtcp2QuicConnection::UpdateKeepAlive() {
  const int64_t wanted_us =
      session_ && session_->ShouldKeepConnectionAlive()
          ? retransmittable_on_wire_timeout_us_
          : 0;
  if (wanted_us == applied_keep_alive_us_) return;
  applied_keep_alive_us_ = wanted_us;
  // The library's keep-alive sends a PING once nothing was sent or
  // received for the timeout; 0 turns it off.
  ngtcp2_conn_set_keep_alive_timeout(
      conn_, static_cast<ngtcp2_duration>(wanted_us) * NGTCP2_MICROSECONDS);
}

void Ngtcp2QuicConnection::ArmAlarm() {
  if (!connected_) return;
  UpdateKeepAlive();
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // The alarm also wakes the multi-port path's next probe.
  if (const int64_t probe_us = NextMultiPortProbeUs(); probe_us > 0)
    expiry = std::min<ngtcp2_tstamp>(expiry, static_cast<uint64_t>(probe_us) * 1000);
  if (expiry == UINT64_MAX) {
    alarm_->Cancel();
    return;
  }
  // Rounded up to the alarm's microseconds, so that it never fires before
  // the expiry; never zero, which an alarm reads as unset.
  const QuicTime deadline = QuicTime::FromMicroseconds(
      std::max<int64_t>(1, static_cast<int64_t>((expiry + 999) / 1000)));
  // Every write of a burst asks again, mostly for a later time (each packet
  // read pushes the idle expiry on): a pending alarm that is due no later
  // stays. Waking before the expiry finds nothing expired and arms again.
  if (alarm_->IsSet() && alarm_->deadline() <= deadline) return;
  alarm_->Cancel();
  alarm_->Set(deadline);
}

void Ngtcp2QuicConnection::OnAlarm() {
  if (!connected_) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, NowNs());
  if (rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WritePackets();
  AfterLibraryCall();
}

void Ngtcp2QuicConnection::HandleLibraryError(int error) {
  if (!connected_) return;
  if (early_data_rejected_) {
    SendConnectionClose(NGTCP2_NO_ERROR, /*application=*/false,
                        "0-RTT rejected");
    Closed(QUIC_INTERNAL_ERROR, "The server rejected early data",
           ConnectionCloseSource::kFromSelf,
           QuicConnectionCloseFrame::Type::kIetfTransport, NGTCP2_NO_ERROR);
    return;
  }
  if (error == NGTCP2_ERR_CALLBACK_FAILURE && control_stream_frame_error_) {
    // HTTP/3's connection error for a malformed frame, a close of the
    // application's.
    const std::string details = "Malformed frame on the control stream";
    SendConnectionClose(NGHTTP3_H3_FRAME_ERROR, /*application=*/true, details);
    Closed(QUIC_INTERNAL_ERROR, details, ConnectionCloseSource::kFromSelf,
           QuicConnectionCloseFrame::Type::kIetfApplication, NGHTTP3_H3_FRAME_ERROR);
    return;
  }
  switch (error) {
    case NGTCP2_ERR_IDLE_CLOSE:
      // Our own idle timer ran out (the shorter of the two sides' idle
      // timeouts): this side closes, silently, as the peer does on its own.
      Closed(QUIC_NETWORK_IDLE_TIMEOUT, "No recent network activity",
             ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport, NGTCP2_NO_ERROR);
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      Closed(QUIC_HANDSHAKE_TIMEOUT, "Handshake timed out",
             ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport, NGTCP2_NO_ERROR);
      return;
    case NGTCP2_ERR_DRAINING: {
      if (stateless_reset_received_) {
        // The peer no longer knows the connection: the public reset of
        // QUIC, not a close the peer chose.
        Closed(QUIC_PUBLIC_RESET, "Received stateless reset",
               ConnectionCloseSource::kFromPeer,
               QuicConnectionCloseFrame::Type::kIetfTransport, NGTCP2_NO_ERROR);
        return;
      }
      // The peer's CONNECTION_CLOSE.
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
      const bool application =
          ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
      const std::string reason(reinterpret_cast<const char*>(ccerr.reason),
                               ccerr.reason ? ccerr.reasonlen : 0);
      Closed(ccerr.error_code == 0 ? QUIC_NO_ERROR : QUIC_IETF_QUIC_ERROR_CODE_MISSING,
             reason, ConnectionCloseSource::kFromPeer,
             application ? QuicConnectionCloseFrame::Type::kIetfApplication
                         : QuicConnectionCloseFrame::Type::kIetfTransport,
             ccerr.error_code);
      return;
    }
    case NGTCP2_ERR_CRYPTO: {
      const uint8_t alert = tls_alert_ ? tls_alert_ : SSL_AD_INTERNAL_ERROR;
      const std::string details =
          "TLS handshake failed: alert " + std::to_string(alert);
      SendConnectionClose(NGTCP2_CRYPTO_ERROR + alert, false, details);
      // A chain the verifier refused is an invalid proof, which the
      // session attempt reports as a failed handshake; other TLS failures
      // are the library's.
      const bool proof_refused =
          cert_verify_error_ != OK && cert_verify_error_ != ERR_IO_PENDING;
      Closed(proof_refused ? QUIC_PROOF_INVALID : QUIC_INTERNAL_ERROR, details,
             ConnectionCloseSource::kFromSelf,
             QuicConnectionCloseFrame::Type::kIetfTransport,
             NGTCP2_CRYPTO_ERROR + alert);
      return;
    }
  }
  const std::string details = std::string("QUIC library error: ") +
                              ngtcp2_strerror(error);
  SendConnectionClose(ngtcp2_err_infer_quic_transport_error_code(error), false,
                      details);
  Closed(QUIC_INTERNAL_ERROR, details, ConnectionCloseSource::kFromSelf,
         QuicConnectionCloseFrame::Type::kIetfTransport,
         ngtcp2_err_infer_quic_transport_error_code(error));
}

void Ngtcp2QuicConnection::SendConnectionClose(uint64_t wire_error,
                                               bool application,
                                               const std::string& details) {
  const std::string packet = [&] {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    const auto* reason = reinterpret_cast<const uint8_t*>(details.data());
    if (application) {
      ngtcp2_connection_close_error_set_application_error(&ccerr, wire_error,
                                                          reason, details.size());
    } else {
      ngtcp2_connection_close_error_set_transport_error(&ccerr, wire_error,
                                                        reason, details.size());
    }
    std::string out(std::max<size_t>(max_packet_length_,
                                      NGTCP2_MAX_UDP_PAYLOAD_SIZE), '\0');
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info = {};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
        conn_, &storage.path, &info, reinterpret_cast<uint8_t*>(out.data()),
        out.size(), &ccerr, NowNs());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }();
  if (!packet.empty()) {
    // The connection is closing either way: a close packet the socket
    // refuses leaves the peer to its idle timeout.
    static_cast<void>(writer_->WritePacket(
        reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), 0));
  }
}

void Ngtcp2QuicConnection::Closed(QuicErrorCode error, const std::string& details,
                                  ConnectionCloseSource source,
                                  QuicConnectionCloseFrame::Type type,
                                  uint64_t wire_error) {
  if (!connected_) return;
  connected_ = false;
  error_ = error;
  alarm_->Cancel();
  QuicConnectionCloseFrame frame;
  frame.type = type;
  frame.quic_error = error;
  frame.wire_error = wire_error;
  frame.details = details;
  if (visitor_) visitor_->OnConnectionClosed(frame, source);
}

void Ngtcp2QuicConnection::CloseConnection(QuicErrorCode error,
                                           const std::string& details,
                                           ConnectionCloseBehavior behavior) {
  if (!connected_) return;
  // A stream the peer may not open is HTTP/3's stream-creation error, a
  // close of the application's; everything else is the transport's.
  const bool application = error == QUIC_INVALID_STREAM_ID && h3_;
  const uint64_t wire_error = application ? NGHTTP3_H3_STREAM_CREATION_ERROR
                              : error == QUIC_NO_ERROR ? NGTCP2_NO_ERROR
                                                       : NGTCP2_INTERNAL_ERROR;
  if (behavior == ConnectionCloseBehavior::kSendConnectionClosePacket)
    SendConnectionClose(wire_error, application, details);
  Closed(error, details, ConnectionCloseSource::kFromSelf,
         application ? QuicConnectionCloseFrame::Type::kIetfApplication
                     : QuicConnectionCloseFrame::Type::kIetfTransport,
         wire_error);
}

void Ngtcp2QuicConnection::TrackProbeTimeouts(const ngtcp2_conn_stat& stat) {
  // The count drops to 0 when an acknowledgement ends the run.
  if (stat.pto_count > 0) {
    pto_run_ = std::max<uint64_t>(pto_run_, stat.pto_count);
    return;
  }
  max_pto_run_with_progress_ = std::max(max_pto_run_with_progress_, pto_run_);
  pto_run_ = 0;
}

void Ngtcp2QuicConnection::TrackRetransmissions(QuicEncryptionLevel level,
                                                std::string_view plaintext) {
  bool data_again = false;
  bool crypto_again = false;
  for (const QuicDataRange& range : FindDataRanges(plaintext)) {
    uint64_t& sent_end =
        range.crypto ? crypto_sent_end_[static_cast<size_t>(level) % 4]
                     : stream_sent_end_[static_cast<int64_t>(range.stream_id)];
    if (range.length > 0 && range.offset < sent_end) {
      data_again = true;
      crypto_again |= range.crypto;
    }
    sent_end = std::max(sent_end, range.offset + range.length);
  }
  if (data_again) datagram_retransmits_ = true;
  if (crypto_again) ++crypto_retransmits_;
}

void Ngtcp2QuicConnection::OnPacketSealed(const PacketKey& key, uint64_t number,
                                          size_t size) {
  // Every packet is a new transmission: lost frames go again in new ones.
  if (QuicConnectionDebugVisitor* debug = debug_visitor()) {
    debug->OnPacketSent(number, size, key.level, "NOT_RETRANSMISSION",
                        clock_->Now().ToMicroseconds());
  }
  const int generation = key.generation;
  if (generation < 0) return;
  if (generation > tx_key_generation_) {
    tx_key_generation_ = generation;
    packets_in_tx_key_phase_ = 0;
    // Ahead of the peer: the update is ours.
    if (generation > rx_key_generation_) OnKeyUpdate(/*by_peer=*/false);
  }
  if (generation == tx_key_generation_) ++packets_in_tx_key_phase_;
}

void Ngtcp2QuicConnection::OnPacketArriving(uint64_t number,
                                            std::span<const uint8_t> header) {
  QuicConnectionDebugVisitor* debug = debug_visitor();
  if (!debug || !debug->RecordsUnauthenticatedHeaders()) return;
  if (std::optional<QuicPacketHeaderInfo> info =
          ParseQuicPacketHeader(header, kClientConnectionIdLength, number)) {
    debug->OnUnauthenticatedHeader(*info);
  }
}

void Ngtcp2QuicConnection::OnPacketOpened(const PacketKey& key, uint64_t number,
                                          bool ok, std::string_view plaintext) {
  const int generation = key.generation;
  if (QuicConnectionDebugVisitor* debug = debug_visitor()) {
    if (ok) {
      debug->OnPacketHeader(number);
    } else {
      // The library drops a packet that does not open.
      debug->OnUndecryptablePacket(key.level, /*dropped=*/true);
    }
  }
  if (!ok) {
    ++undecryptable_packets_;
    // A packet that claimed the next key phase but that the next keys do
    // not open.
    if (generation > 0 && generation > rx_key_generation_)
      ++potential_peer_key_update_attempts_;
    return;
  }
  CountStreamFrames(plaintext);
  // Only a 1-RTT packet while a raw stream of the session's is open: a
  // STOP_SENDING for any other stream is the library's or nghttp3's. A
  // raw stream this very packet opens is not yet one, as the packet opens
  // before its frames are read.
  if (generation >= 0 && HasSessionRawStreams()) {
    for (const QuicStopSendingFrame& frame : FindStopSendingFrames(plaintext)) {
      auto it = raw_streams_.find(static_cast<int64_t>(frame.stream_id));
      // Our control stream is written from a copy too, but is no stream of
      // the session's.
      if (it == raw_streams_.end() || it->first == control_stream_id_ ||
          it->second.stop_sending_code) {
        continue;
      }
      it->second.stop_sending_code = frame.error_code;
      stop_sending_pending_.push_back(it->first);
    }
  }
  if (generation <= rx_key_generation_) return;
  rx_key_generation_ = generation;
  if (generation > tx_key_generation_) OnKeyUpdate(/*by_peer=*/true);
}

void Ngtcp2QuicConnection::CountStreamFrames(std::string_view plaintext) {
  // The library takes duplicates in silence: the streams see each frame
  // here. A stream this very packet opens is not yet one and misses its
  // first.
  if (!session_ || session_->GetNumActiveStreams() == 0) return;
  for (const QuicDataRange& range : FindDataRanges(plaintext)) {
    if (range.crypto) continue;
    if (QuicSpdyStream* stream = ActiveStream(static_cast<int64_t>(range.stream_id)))
      stream->OnStreamFrameReceived(range.offset, range.length);
  }
}

bool Ngtcp2QuicConnection::HasSessionRawStreams() const {
  // Our control stream is the only raw stream that is not the session's.
  if (raw_streams_.empty()) return false;
  return raw_streams_.size() > 1 || raw_streams_.begin()->first != control_stream_id_;
}

bool Ngtcp2QuicConnection::DeliverStopSending() {
  if (stop_sending_pending_.empty()) return false;
  std::vector<int64_t> pending = std::move(stop_sending_pending_);
  stop_sending_pending_.clear();
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  bool told = false;
  for (int64_t id : pending) {
    if (!alive || !connected_ || !session_) return told;
    auto it = raw_streams_.find(id);
    if (it == raw_streams_.end() || it->second.stop_sending_reported) continue;
    // The library has reset our side of the stream in answer.
    it->second.write_shut = true;
    it->second.stop_sending_reported = true;
    told = true;
    session_->OnRawStreamStopSending(static_cast<QuicStreamId>(id),
                                     *it->second.stop_sending_code);
  }
  return told;
}

void Ngtcp2QuicConnection::OnKeyUpdate(bool by_peer) {
  ++key_updates_;
  last_key_update_by_peer_ = by_peer;
  // The reasons' numbers: 1 the peer's, 2 a test's, 4 the AEAD's
  // confidentiality limit.
  const int reason = by_peer ? 1 : local_key_update_reason_;
  local_key_update_reason_ = 4;
  if (session_) session_->OnKeyUpdated(reason);
}

bool Ngtcp2QuicConnection::InitiateKeyUpdateForTesting() {
  if (!connected_ || !conn_ || ngtcp2_conn_initiate_key_update(conn_, NowNs()) != 0)
    return false;
  local_key_update_reason_ = 2;
  WriteSoon();
  return true;
}

void Ngtcp2QuicConnection::SendPing() {
  if (!connected_ || !conn_) return;
  // ngtcp2 0.12 has no call that queues a PING frame, and its keep-alive
  // pings only a connection with nothing in flight. A MAX_STREAMS frame
  // is ack-eliciting as well: granting the server one more unidirectional
  // stream puts one in the next 1-RTT packet, which the server
  // acknowledges as it would a PING. HTTP/3 servers open only their
  // control and QPACK streams without a push ID, so the grant goes unused.
  ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  ++pings_sent_;
  // The logger measures the gap to the next packet from the ping.
  if (QuicConnectionDebugVisitor* visitor = debug_visitor()) visitor->OnPingSent();
  WriteSoon();
}

int64_t Ngtcp2QuicConnection::GetProbeTimeoutUs() const {
  if (!conn_) return QuicConnection::GetProbeTimeoutUs();
  return static_cast<int64_t>(ngtcp2_conn_get_pto(conn_) / NGTCP2_MICROSECONDS);
}

bool Ngtcp2QuicConnection::IsPathDegrading() const {
  if (!conn_ || !connected_) return false;
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return PathDegradingIn(stat);
}

bool Ngtcp2QuicConnection::PathDegradingIn(const ngtcp2_conn_stat& stat) {
  // Two probe timeouts in a row without an acknowledgement.
  return stat.pto_count >= 2;
}

std::string Ngtcp2QuicConnection::SerializeConnectionClosePacket(
    QuicErrorCode, const std::string&) {
  // ngtcp2 0.12 lacks a call that writes a 1-RTT CONNECTION_CLOSE and keeps
  // the connection open: ngtcp2_conn_write_connection_close closes it as it
  // writes, so none is made ahead of time.
  return std::string();
}

std::unique_ptr<QuicPacketBundler> Ngtcp2QuicConnection::CreatePacketBundler() {
  // ngtcp2 coalesces the packets of one write on its own.
  return std::make_unique<QuicPacketBundler>();
}

void Ngtcp2QuicConnection::OnWriteError(int) {
  Closed(QUIC_PACKET_WRITE_ERROR, "Write failed",
         ConnectionCloseSource::kFromSelf,
         QuicConnectionCloseFrame::Type::kIetfTransport, NGTCP2_INTERNAL_ERROR);
}

void Ngtcp2QuicConnection::OnCanWrite() { WritePackets(); }

}  // namespace net

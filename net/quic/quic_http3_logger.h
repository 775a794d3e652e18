// QuicHttp3Logger: the HTTP/3 debug visitor every client session installs.
// It writes one network-log entry per HTTP/3 control event (streams
// created, SETTINGS, GOAWAY, PRIORITY_UPDATE, frames and headers received
// and sent) while the log captures, and records histograms of the
// server's SETTINGS always.
//
// The ngtcp2 backend reports GOAWAY through the session; the other
// notifications (nghttp3 keeps the control streams and SETTINGS to
// itself) are never called by it.

#ifndef NET_QUIC_QUIC_HTTP3_LOGGER_H_
#define NET_QUIC_QUIC_HTTP3_LOGGER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/log/sourced_net_log.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_spdy_stream.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

// (identifier, value) pairs of one SETTINGS frame, in frame order.
using Http3Settings = std::vector<std::pair<uint64_t, uint64_t>>;

struct Http3PriorityUpdate {
  uint64_t prioritized_element_id = 0;
  std::string priority_field_value;
};

// The library's text of a SETTINGS identifier.
std::string Http3SettingsIdentifierToString(uint64_t identifier);

class QuicHttp3Logger {
 public:
  explicit QuicHttp3Logger(const SourcedNetLog& net_log);
  ~QuicHttp3Logger();

  void OnControlStreamCreated(QuicStreamId id);
  void OnQpackEncoderStreamCreated(QuicStreamId id);
  void OnQpackDecoderStreamCreated(QuicStreamId id);
  void OnPeerControlStreamCreated(QuicStreamId id);
  void OnPeerQpackEncoderStreamCreated(QuicStreamId id);
  void OnPeerQpackDecoderStreamCreated(QuicStreamId id);
  void OnSettingsFrameReceived(const Http3Settings& settings);
  void OnGoAwayFrameReceived(QuicStreamId id);
  void OnPriorityUpdateFrameReceived(const Http3PriorityUpdate& frame);
  void OnDataFrameReceived(QuicStreamId id, uint64_t payload_length);
  void OnHeadersFrameReceived(QuicStreamId id, uint64_t compressed_length);
  void OnHeadersDecoded(QuicStreamId id, const QuicHeaderList& headers);
  void OnUnknownFrameReceived(QuicStreamId id, uint64_t frame_type,
                              uint64_t payload_length);
  void OnSettingsFrameSent(const Http3Settings& settings);
  void OnGoAwayFrameSent(QuicStreamId id);
  void OnPriorityUpdateFrameSent(const Http3PriorityUpdate& frame);
  void OnDataFrameSent(QuicStreamId id, uint64_t payload_length);
  void OnHeadersFrameSent(QuicStreamId id, const Http2HeaderBlock& headers);
  void OnSettingsFrameResumed(const Http3Settings& settings);

 private:
  void StreamCreated(NetLogEventType type, QuicStreamId id);
  void Settings(NetLogEventType type, const Http3Settings& settings);
  void PriorityUpdate(NetLogEventType type, const Http3PriorityUpdate& frame);
  void StreamAndLength(NetLogEventType type, QuicStreamId id,
                       std::string_view length_name, uint64_t length);
  template <typename Headers>
  void HeadersEvent(NetLogEventType type, QuicStreamId id,
                    const Headers& headers);

  SourcedNetLog net_log_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_HTTP3_LOGGER_H_

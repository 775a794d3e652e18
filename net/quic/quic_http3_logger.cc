/*
 * Turns the HTTP/3 events of a session into network-log entries and samples the peer's SETTINGS
 * into histograms. The public callbacks are thin: each picks an event type and hands its arguments
 * to a shared helper or straight to the log. Code that builds a dictionary returns first when
 * nothing captures, so an idle log costs little. Received SETTINGS differ in that their histograms
 * are recorded before that check. Nothing is remembered between events except the log handle, so
 * the callbacks need no particular order.
 */
#include "net/quic/quic_http3_logger.h"

#include "base/metrics/histogram_functions.h"
#include "net/http/http_log_util.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

// Identifiers of the settings whose values get a histogram of their own in
// OnSettingsFrameReceived; the name table below knows more.
constexpr uint64_t kSettingsQpackMaxTableCapacity = 1;
constexpr uint64_t kSettingsMaxFieldSectionSize = 6;
constexpr uint64_t kSettingsQpackBlockedStreams = 7;

// Reserved identifiers are 0x1f * N + 0x21.
bool IsReservedSetting(uint64_t identifier) {
  // The lower bound is needed because 2 also leaves remainder 2 without being of that form. The
  // first matches are 33 (N = 0) and 64 (N = 1), while 32 fails both tests.
  return identifier > 32 && identifier % 31 == 2;
}

}  // namespace

// An identifier without a case still gets a distinct log key, because the fallback text carries
// its decimal number: 0x21 becomes UNSUPPORTED_SETTINGS_TYPE(33). Reserved identifiers take this
// path too.
std::string Http3SettingsIdentifierToString(uint64_t identifier) {
  switch (identifier) {
    case 1: return "SETTINGS_QPACK_MAX_TABLE_CAPACITY";
    case 6: return "SETTINGS_MAX_FIELD_SECTION_SIZE";
    case 7: return "SETTINGS_QPACK_BLOCKED_STREAMS";
    case 8: return "SETTINGS_ENABLE_CONNECT_PROTOCOL";
    case 51: return "SETTINGS_H3_DATAGRAM";
    case 16765559: return "SETTINGS_H3_DATAGRAM_DRAFT04";
    case 0x2b603742: return "SETTINGS_WEBTRANS_DRAFT00";
    case 0xc671706a: return "SETTINGS_WEBTRANS_MAX_SESSIONS_DRAFT07";
    case 0x4d44: return "SETTINGS_ENABLE_METADATA";
  }
  return "UNSUPPORTED_SETTINGS_TYPE(" + std::to_string(identifier) + ")";
}

QuicHttp3Logger::QuicHttp3Logger(const SourcedNetLog& net_log)
    : net_log_(net_log) {}

QuicHttp3Logger::~QuicHttp3Logger() = default;

// The sole parameter is one integer, so the log's own helper serves and no dictionary is built
// here.
void QuicHttp3Logger::StreamCreated(NetLogEventType type, QuicStreamId id) {
  net_log_.AddEventWithIntParams(type, "stream_id", static_cast<int32_t>(id));
}

// The whole frame becomes one entry, keyed by setting name rather than by position. An empty frame
// still yields an entry, with no parameters.
void QuicHttp3Logger::Settings(NetLogEventType type,
                               const Http3Settings& settings) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  for (const auto& [identifier, value] : settings) {
    dict.SetInt(Http3SettingsIdentifierToString(identifier),
                static_cast<int32_t>(value));
  }
  net_log_.net_log()->AddEntryNow(type, net_log_.source(),
                                  NetLogEventPhase::NONE, std::move(dict));
}

void QuicHttp3Logger::PriorityUpdate(NetLogEventType type,
                                     const Http3PriorityUpdate& frame) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  // The identifier is 64 bits wide, more than an int parameter could hold.
  dict.Set("prioritized_element_id",
           NetLogNumberValue(frame.prioritized_element_id));
  dict.SetString("priority_field_value", frame.priority_field_value);
  net_log_.net_log()->AddEntryNow(type, net_log_.source(),
                                  NetLogEventPhase::NONE, std::move(dict));
}

// length_name becomes the dictionary key, which lets DATA frames log payload_length and received
// HEADERS frames log compressed_headers_length through the same code.
void QuicHttp3Logger::StreamAndLength(NetLogEventType type, QuicStreamId id,
                                      std::string_view length_name,
                                      uint64_t length) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.Set("stream_id", NetLogNumberValue(uint64_t{id}));
  dict.Set(length_name, NetLogNumberValue(length));
  net_log_.net_log()->AddEntryNow(type, net_log_.source(),
                                  NetLogEventPhase::NONE, std::move(dict));
}

// A template because decoded headers arrive as a QuicHeaderList and sent ones as an
// Http2HeaderBlock; the type just has to iterate as name and value pairs. The definition can stay
// in this source file because both callers are here too.
template <typename Headers>
void QuicHttp3Logger::HeadersEvent(NetLogEventType type, QuicStreamId id,
                                   const Headers& headers) {
  if (!net_log_.IsCapturing()) return;
  // Built once per capture mode, so credentials are stripped unless the
  // mode asks for them.
  net_log_.net_log()->AddEntry(
      type, net_log_.source(), NetLogEventPhase::NONE,
      [&](NetLogCaptureMode mode) {
        // The lambda holds id and headers by reference, so it is valid only while HeadersEvent is
        // still running.
        base::DictValue dict;
        dict.Set("stream_id", NetLogNumberValue(uint64_t{id}));
        base::ListValue list;
        // Lines keep the order of the headers, and redaction is applied to the value alone, so the
        // name stays readable in the log.
        for (const auto& [name, value] : headers)
          list.AppendString(name + ": " +
                            RedactHeaderForNetLog(mode, name, value));
        dict.SetList("headers", std::move(list));
        return dict;
      });
}

void QuicHttp3Logger::OnControlStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_LOCAL_CONTROL_STREAM_CREATED, id);
}
void QuicHttp3Logger::OnQpackEncoderStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_LOCAL_QPACK_ENCODER_STREAM_CREATED, id);
}
void QuicHttp3Logger::OnQpackDecoderStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_LOCAL_QPACK_DECODER_STREAM_CREATED, id);
}
void QuicHttp3Logger::OnPeerControlStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_PEER_CONTROL_STREAM_CREATED, id);
}
void QuicHttp3Logger::OnPeerQpackEncoderStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_PEER_QPACK_ENCODER_STREAM_CREATED, id);
}
void QuicHttp3Logger::OnPeerQpackDecoderStreamCreated(QuicStreamId id) {
  StreamCreated(NetLogEventType::HTTP3_PEER_QPACK_DECODER_STREAM_CREATED, id);
}

// Sampling does not depend on capture, which is why it precedes the call to Settings. For the
// settings 0x21, 0x40 and 1 with value 4096, the samples are 4 for the count, 4096 for the table
// capacity and 3 for the reserved count.
void QuicHttp3Logger::OnSettingsFrameReceived(const Http3Settings& settings) {
  // One is added so that an empty frame is sampled as 1, the lowest value of the range, and not as
  // 0 below it.
  base::RecordHistogramCustomCounts("Net.QuicSession.ReceivedSettings.CountPlusOne",
                                    static_cast<int32_t>(settings.size() + 1),
                                    1, 10, 10);
  int reserved = 0;
  for (const auto& [identifier, value] : settings) {
    const int32_t sample = static_cast<int32_t>(value);
    // The three identifiers tested by value are below 33, so none of them can also be reserved. A
    // setting that matches no branch shows up in the total count alone, and one absent from the
    // frame gives its histogram no sample.
    if (identifier == kSettingsQpackMaxTableCapacity) {
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.ReceivedSettings.MaxTableCapacity2", sample, 1,
          1000000, 50);
    } else if (identifier == kSettingsMaxFieldSectionSize) {
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.ReceivedSettings.MaxHeaderListSize2", sample, 1,
          1000000, 50);
    } else if (identifier == kSettingsQpackBlockedStreams) {
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.ReceivedSettings.BlockedStreams", sample, 1, 1000,
          50);
    } else if (IsReservedSetting(identifier)) {
      ++reserved;
    }
  }
  base::RecordHistogramCustomCounts(
      "Net.QuicSession.ReceivedSettings.ReservedCountPlusOne", reserved + 1, 1,
      5, 5);
  Settings(NetLogEventType::HTTP3_SETTINGS_RECEIVED, settings);
}

void QuicHttp3Logger::OnGoAwayFrameReceived(QuicStreamId id) {
  net_log_.AddEventWithIntParams(NetLogEventType::HTTP3_GOAWAY_RECEIVED,
                                 "stream_id", static_cast<int32_t>(id));
}

void QuicHttp3Logger::OnPriorityUpdateFrameReceived(
    const Http3PriorityUpdate& frame) {
  PriorityUpdate(NetLogEventType::HTTP3_PRIORITY_UPDATE_RECEIVED, frame);
}

void QuicHttp3Logger::OnDataFrameReceived(QuicStreamId id,
                                          uint64_t payload_length) {
  StreamAndLength(NetLogEventType::HTTP3_DATA_FRAME_RECEIVED, id,
                  "payload_length", payload_length);
}

// Logs the compressed size of the frame; the header text has its own event, written by
// OnHeadersDecoded.
void QuicHttp3Logger::OnHeadersFrameReceived(QuicStreamId id,
                                             uint64_t compressed_length) {
  StreamAndLength(NetLogEventType::HTTP3_HEADERS_RECEIVED, id,
                  "compressed_headers_length", compressed_length);
}

void QuicHttp3Logger::OnHeadersDecoded(QuicStreamId id,
                                       const QuicHeaderList& headers) {
  HeadersEvent(NetLogEventType::HTTP3_HEADERS_DECODED, id, headers);
}

// Carries three numbers, one more than StreamAndLength takes, so the dictionary is built here
// behind the same capture check.
void QuicHttp3Logger::OnUnknownFrameReceived(QuicStreamId id,
                                             uint64_t frame_type,
                                             uint64_t payload_length) {
  if (!net_log_.IsCapturing()) return;
  base::DictValue dict;
  dict.Set("stream_id", NetLogNumberValue(uint64_t{id}));
  dict.Set("frame_type", NetLogNumberValue(frame_type));
  dict.Set("payload_length", NetLogNumberValue(payload_length));
  net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP3_UNKNOWN_FRAME_RECEIVED,
                                  net_log_.source(), NetLogEventPhase::NONE,
                                  std::move(dict));
}

void QuicHttp3Logger::OnSettingsFrameSent(const Http3Settings& settings) {
  Settings(NetLogEventType::HTTP3_SETTINGS_SENT, settings);
}

void QuicHttp3Logger::OnGoAwayFrameSent(QuicStreamId id) {
  net_log_.AddEventWithIntParams(NetLogEventType::HTTP3_GOAWAY_SENT,
                                 "stream_id", static_cast<int32_t>(id));
}

void QuicHttp3Logger::OnPriorityUpdateFrameSent(const Http3PriorityUpdate& frame) {
  PriorityUpdate(NetLogEventType::HTTP3_PRIORITY_UPDATE_SENT, frame);
}

void QuicHttp3Logger::OnDataFrameSent(QuicStreamId id, uint64_t payload_length) {
  StreamAndLength(NetLogEventType::HTTP3_DATA_SENT, id, "payload_length",
                  payload_length);
}

void QuicHttp3Logger::OnHeadersFrameSent(QuicStreamId id,
                                         const Http2HeaderBlock& headers) {
  HeadersEvent(NetLogEventType::HTTP3_HEADERS_SENT, id, headers);
}

// Unlike OnSettingsFrameReceived this samples no histogram, so those histograms count received
// frames alone.
void QuicHttp3Logger::OnSettingsFrameResumed(const Http3Settings& settings) {
  Settings(NetLogEventType::HTTP3_SETTINGS_RESUMED, settings);
}

}  // namespace net

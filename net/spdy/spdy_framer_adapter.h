// The session's side of the frame codec. Received frames are reported
// whole: HEADERS and PUSH_PROMISE once their header block is complete and
// every field has passed the header checks, GOAWAY once its debug data
// (kept to 1,024 bytes) has arrived. Frames to send are serialized here,
// header blocks with the connection's HPACK state.

#ifndef NET_SPDY_SPDY_FRAMER_ADAPTER_H_
#define NET_SPDY_SPDY_FRAMER_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/clock_source.h"
#include "net/log/sourced_net_log.h"
#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_header_collector.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

// What the session hears of the frames it receives.
class SpdyFramerVisitor {
 public:
  virtual void OnError(Http2DecoderError error) = 0;
  virtual void OnStreamError(uint32_t stream_id,
                             const std::string& description) = 0;
  virtual void OnHeaders(uint32_t stream_id, bool has_priority, int weight,
                         uint32_t parent_stream_id, bool exclusive, bool fin,
                         Http2HeaderBlock headers,
                         base::MonotonicTime recv_first_byte_time) = 0;
  virtual void OnDataFrameHeader(uint32_t stream_id, size_t length,
                                 bool fin) = 0;
  virtual void OnStreamFrameData(uint32_t stream_id, const char* data,
                                 size_t length) = 0;
  virtual void OnStreamEnd(uint32_t stream_id) = 0;
  virtual void OnStreamPadding(uint32_t stream_id, size_t length) = 0;
  virtual void OnSettings() = 0;
  virtual void OnSetting(uint16_t id, uint32_t value) = 0;
  virtual void OnSettingsAck() = 0;
  virtual void OnSettingsEnd() = 0;
  virtual void OnPing(uint64_t unique_id, bool is_ack) = 0;
  virtual void OnRstStream(uint32_t stream_id, uint32_t error_code) = 0;
  virtual void OnGoAway(uint32_t last_accepted_stream_id, uint32_t error_code,
                        std::string_view debug_data) = 0;
  virtual void OnWindowUpdate(uint32_t stream_id, uint32_t delta) = 0;
  virtual void OnPushPromise(uint32_t stream_id, uint32_t promised_stream_id,
                             Http2HeaderBlock headers) = 0;
  virtual void OnAltSvc(uint32_t stream_id, std::string_view origin,
                        std::string_view value) = 0;
  // False makes the frame a connection error.
  [[nodiscard]] virtual bool OnUnknownFrame(uint32_t stream_id,
                                            uint8_t frame_type) = 0;

  virtual ~SpdyFramerVisitor() = default;
};

// Wire sizes of the frames sent and received.
class SpdyFramerDebugVisitor : public Http2EncoderDebugVisitor,
                               public Http2DecoderDebugVisitor {};

class SpdyFramerAdapter : public Http2FrameDecoderVisitor {
 public:
  inline static constexpr size_t kMaxGoAwayDebugDataBytes = 1024;
  inline static constexpr char kHeaderBlockError[] =
      "Could not parse Spdy Control Frame Header.";

  SpdyFramerAdapter(uint32_t max_header_list_size, SourcedNetLog net_log,
                    base::MonotonicClockSource* clock);
  ~SpdyFramerAdapter() override;

  SpdyFramerAdapter(const SpdyFramerAdapter&) = delete;
  SpdyFramerAdapter& operator=(const SpdyFramerAdapter&) = delete;

  // Set once, before the first input.
  void SetVisitor(SpdyFramerVisitor* visitor);
  void SetDebugVisitor(SpdyFramerDebugVisitor* debug_visitor);

  // Returns the bytes consumed.
  size_t ProcessInput(const char* data, size_t length);

  // The HEADER_TABLE_SIZE this side announced, and the peer's.
  void UpdateHeaderDecoderTableSize(uint32_t size);
  void UpdateHeaderEncoderTableSize(uint32_t size);
  // The peer's SETTINGS_MAX_FRAME_SIZE, for splitting header blocks.
  void UpdateEncoderMaxFrameSize(uint32_t size);

  // HEADERS, PUSH_PROMISE and DATA frames seen.
  uint32_t frames_received() const { return frames_received_; }
  bool HasError() const { return decoder_.HasError(); }

  std::unique_ptr<std::string> CreateRstStream(uint32_t stream_id,
                                               SpdyErrorCode error_code);
  std::unique_ptr<std::string> CreateSettings(const SettingsMap& values);
  std::unique_ptr<std::string> CreatePingFrame(uint64_t unique_id,
                                               bool is_ack);
  std::unique_ptr<std::string> CreateWindowUpdate(uint32_t stream_id,
                                                  uint32_t delta);
  // END_STREAM when bit 0 of `flags` is set.
  std::unique_ptr<std::string> CreateDataFrame(uint32_t stream_id,
                                               const char* data,
                                               size_t length, uint8_t flags);
  std::unique_ptr<std::string> CreatePriority(uint32_t stream_id,
                                              uint32_t parent_stream_id,
                                              int weight, bool exclusive);
  std::unique_ptr<std::string> SerializeFrame(const SpdyFrameIR& frame);

  // Http2FrameDecoderVisitor:
  void OnError(Http2DecoderError error, std::string detail) override;
  void OnDataFrameHeader(uint32_t stream_id, size_t length,
                         bool fin) override;
  void OnStreamFrameData(uint32_t stream_id, const char* data,
                         size_t length) override;
  void OnStreamEnd(uint32_t stream_id) override;
  void OnStreamPadLength(uint32_t stream_id, size_t value) override;
  void OnStreamPadding(uint32_t stream_id, size_t length) override;
  HpackHeaderHandler* OnHeaderFrameStart(uint32_t stream_id) override;
  void OnHeaderFrameEnd(uint32_t stream_id) override;
  void OnRstStream(uint32_t stream_id, uint32_t error_code) override;
  void OnSettings() override;
  void OnSetting(uint16_t id, uint32_t value) override;
  void OnSettingsAck() override;
  void OnSettingsEnd() override;
  void OnPing(uint64_t unique_id, bool is_ack) override;
  void OnGoAway(uint32_t last_accepted_stream_id,
                uint32_t error_code) override;
  void OnHeaders(uint32_t stream_id, size_t payload_length, bool has_priority,
                 int weight, uint32_t parent_stream_id, bool exclusive,
                 bool fin, bool end_headers) override;
  void OnWindowUpdate(uint32_t stream_id, uint32_t delta) override;
  void OnGoAwayFrameData(const char* data, size_t length) override;
  void OnPushPromise(uint32_t stream_id, uint32_t promised_stream_id,
                     bool end_headers) override;
  void OnAltSvc(uint32_t stream_id, std::string_view origin,
                std::string_view value) override;
  [[nodiscard]] bool OnUnknownFrame(uint32_t stream_id, uint8_t type) override;

 private:
  struct ControlFrameFields {
    SpdyFrameType type = SpdyFrameType::HEADERS;
    uint32_t stream_id = 0;
    bool has_priority = false;
    int weight = 0;
    uint32_t parent_stream_id = 0;
    bool exclusive = false;
    bool fin = false;
    uint32_t promised_stream_id = 0;
    base::MonotonicTime recv_first_byte_time;
  };
  struct GoAwayFields {
    uint32_t last_accepted_stream_id = 0;
    uint32_t error_code = 0;
    std::string debug_data;
  };

  std::unique_ptr<std::string> Serialize(const SpdyFrameIR& frame);

  Http2FrameEncoder encoder_;
  Http2FrameDecoder decoder_;
  SpdyFramerVisitor* visitor_ = nullptr;
  uint32_t frames_received_ = 0;
  std::optional<ControlFrameFields> control_frame_fields_;
  std::optional<GoAwayFields> goaway_fields_;
  std::unique_ptr<Http2HeaderCollector> header_collector_;
  const uint32_t max_header_list_size_;
  SourcedNetLog net_log_;
  base::MonotonicClockSource* const clock_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_FRAMER_ADAPTER_H_

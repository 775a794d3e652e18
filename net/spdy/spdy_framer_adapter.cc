/*
 * Sits between a session and the HTTP/2 codec: outgoing frames become serialized strings through
 * the encoder, and decoder events become visitor calls. Simple events pass straight through, but
 * two kinds are gathered first. HEADERS and PUSH_PROMISE fields wait in control_frame_fields_
 * until the header block has been collected, and GOAWAY waits in goaway_fields_ until its debug
 * data ends. SetVisitor has to come before any input, because the forwarding methods use the
 * visitor without testing it.
 */
#include "net/spdy/spdy_framer_adapter.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace net {

SpdyFramerAdapter::SpdyFramerAdapter(uint32_t max_header_list_size,
                                     SourcedNetLog net_log,
                                     base::MonotonicClockSource* clock)
    : decoder_(this),
      max_header_list_size_(max_header_list_size),
      net_log_(std::move(net_log)),
      clock_(clock) {
  CHECK(clock_);
  // A peer cannot make us hold more compressed header bytes than the
  // decoded list we are willing to accept.
  decoder_.hpack_decoder().set_max_decode_buffer_size(max_header_list_size);
}

SpdyFramerAdapter::~SpdyFramerAdapter() = default;

// A visitor cannot be replaced: once one is set, a second call fails the check.
void SpdyFramerAdapter::SetVisitor(SpdyFramerVisitor* visitor) {
  CHECK(!visitor_);
  visitor_ = visitor;
}

void SpdyFramerAdapter::SetDebugVisitor(SpdyFramerDebugVisitor* visitor) {
  encoder_.set_debug_visitor(visitor);
  decoder_.set_debug_visitor(visitor);
}

size_t SpdyFramerAdapter::ProcessInput(const char* data, size_t length) {
  CHECK(visitor_);
  return decoder_.ProcessInput(data, length);
}

void SpdyFramerAdapter::UpdateHeaderDecoderTableSize(uint32_t size) {
  decoder_.hpack_decoder().ApplyHeaderTableSizeSetting(size);
}

void SpdyFramerAdapter::UpdateHeaderEncoderTableSize(uint32_t size) {
  encoder_.hpack_encoder().ApplyHeaderTableSizeSetting(size);
}

void SpdyFramerAdapter::UpdateEncoderMaxFrameSize(uint32_t size) {
  encoder_.set_max_frame_size(size);
}

std::unique_ptr<std::string> SpdyFramerAdapter::Serialize(
    const SpdyFrameIR& frame) {
  return std::make_unique<std::string>(encoder_.SerializeFrame(frame));
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreateRstStream(
    uint32_t stream_id, SpdyErrorCode error_code) {
  return Serialize(
      SpdyRstStreamIR{stream_id, static_cast<uint32_t>(error_code)});
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreateSettings(
    const SettingsMap& values) {
  return Serialize(SpdySettingsIR{values, false});
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreatePingFrame(
    uint64_t unique_id, bool is_ack) {
  return Serialize(SpdyPingIR{unique_id, is_ack});
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreateWindowUpdate(
    uint32_t stream_id, uint32_t delta) {
  return Serialize(SpdyWindowUpdateIR{stream_id, delta});
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreateDataFrame(
    uint32_t stream_id, const char* data, size_t length, uint8_t flags) {
  SpdyDataIR ir;
  ir.stream_id = stream_id;
  // With length 0 the pointer is not touched, so an empty frame that only ends the stream may pass
  // null.
  if (length > 0) ir.data.assign(data, length);
  // END_STREAM is the one flag carried over; other bits in flags are dropped.
  ir.fin = (flags & kFlagEndStream) != 0;
  return Serialize(ir);
}

std::unique_ptr<std::string> SpdyFramerAdapter::CreatePriority(
    uint32_t stream_id, uint32_t parent_stream_id, int weight,
    bool exclusive) {
  return Serialize(
      SpdyPriorityIR{stream_id, parent_stream_id, weight, exclusive});
}

std::unique_ptr<std::string> SpdyFramerAdapter::SerializeFrame(
    const SpdyFrameIR& frame) {
  return Serialize(frame);
}

void SpdyFramerAdapter::OnError(Http2DecoderError error, std::string) {
  visitor_->OnError(error);
}

void SpdyFramerAdapter::OnDataFrameHeader(uint32_t stream_id, size_t length,
                                          bool fin) {
  // Counts DATA, HEADERS and PUSH_PROMISE frames; the other callbacks leave it alone.
  ++frames_received_;
  visitor_->OnDataFrameHeader(stream_id, length, fin);
}

void SpdyFramerAdapter::OnStreamFrameData(uint32_t stream_id,
                                          const char* data, size_t length) {
  visitor_->OnStreamFrameData(stream_id, data, length);
}

void SpdyFramerAdapter::OnStreamEnd(uint32_t stream_id) {
  visitor_->OnStreamEnd(stream_id);
}

// The announced length is ignored, as the padding itself is reported through OnStreamPadding: 9
// bytes of padding come to 10 with this one.
void SpdyFramerAdapter::OnStreamPadLength(uint32_t stream_id, size_t) {
  // The pad-length byte is flow-controlled like the padding it announces.
  visitor_->OnStreamPadding(stream_id, 1);
}

void SpdyFramerAdapter::OnStreamPadding(uint32_t stream_id, size_t length) {
  visitor_->OnStreamPadding(stream_id, length);
}

// Each header block gets a fresh collector, so neither headers nor an error carry over from the
// block before. The returned pointer stays owned here and is invalid once the next block starts.
HpackHeaderHandler* SpdyFramerAdapter::OnHeaderFrameStart(uint32_t) {
  header_collector_ =
      std::make_unique<Http2HeaderCollector>(max_header_list_size_, net_log_);
  return header_collector_.get();
}

void SpdyFramerAdapter::OnHeaderFrameEnd(uint32_t stream_id) {
  CHECK(header_collector_);
  // Emptied before the visitor runs, so each header block needs its own OnHeaders or
  // OnPushPromise; a second end without one fails the check below.
  std::optional<ControlFrameFields> fields =
      std::exchange(control_frame_fields_, std::nullopt);
  CHECK(fields);
  // The visitor gets the stream error in place of OnHeaders or OnPushPromise, and the collected
  // headers are not passed on.
  if (header_collector_->ErrorSeen()) {
    visitor_->OnStreamError(stream_id, kHeaderBlockError);
    return;
  }
  if (fields->type == SpdyFrameType::HEADERS) {
    visitor_->OnHeaders(fields->stream_id, fields->has_priority,
                        fields->weight, fields->parent_stream_id,
                        fields->exclusive, fields->fin,
                        header_collector_->TakeHeaders(),
                        fields->recv_first_byte_time);
  } else {
    visitor_->OnPushPromise(fields->stream_id, fields->promised_stream_id,
                            header_collector_->TakeHeaders());
  }
}

void SpdyFramerAdapter::OnRstStream(uint32_t stream_id, uint32_t code) {
  visitor_->OnRstStream(stream_id, code);
}

void SpdyFramerAdapter::OnSettings() { visitor_->OnSettings(); }

void SpdyFramerAdapter::OnSetting(uint16_t id, uint32_t value) {
  visitor_->OnSetting(id, value);
}

void SpdyFramerAdapter::OnSettingsAck() { visitor_->OnSettingsAck(); }

void SpdyFramerAdapter::OnSettingsEnd() { visitor_->OnSettingsEnd(); }

void SpdyFramerAdapter::OnPing(uint64_t unique_id, bool is_ack) {
  visitor_->OnPing(unique_id, is_ack);
}

void SpdyFramerAdapter::OnGoAway(uint32_t last_accepted_stream_id,
                                 uint32_t error_code) {
  // Held back until OnGoAwayFrameData signals the end, so the visitor gets the stream id, the
  // error and the debug data in one call.
  goaway_fields_ = GoAwayFields{last_accepted_stream_id, error_code, {}};
}

void SpdyFramerAdapter::OnHeaders(uint32_t stream_id, size_t, bool has_priority,
                                  int weight, uint32_t parent_stream_id,
                                  bool exclusive, bool fin, bool) {
  ++frames_received_;
  ControlFrameFields fields;
  fields.type = SpdyFrameType::HEADERS;
  fields.stream_id = stream_id;
  fields.has_priority = has_priority;
  // Without priority the three fields keep the defaults of ControlFrameFields, whatever the
  // decoder passed.
  if (has_priority) {
    fields.weight = weight;
    fields.parent_stream_id = parent_stream_id;
    fields.exclusive = exclusive;
  }
  fields.fin = fin;
  // Taken before the header block is complete, so time spent waiting for CONTINUATION frames does
  // not shift it.
  fields.recv_first_byte_time = clock_->Now();
  control_frame_fields_ = fields;
}

void SpdyFramerAdapter::OnWindowUpdate(uint32_t stream_id, uint32_t delta) {
  visitor_->OnWindowUpdate(stream_id, delta);
}

// A length of 0 marks the end of the debug data; longer pieces are appended up to the cap. With 10
// bytes of room left, a piece of 30 adds 10 and loses 20. The room cannot wrap below zero, because
// no append exceeds it.
void SpdyFramerAdapter::OnGoAwayFrameData(const char* data, size_t length) {
  CHECK(goaway_fields_);
  if (length > 0) {
    std::string& debug_data = goaway_fields_->debug_data;
    size_t room = kMaxGoAwayDebugDataBytes - debug_data.size();
    debug_data.append(data, std::min(length, room));
    return;
  }
  // Moved out and cleared before the call, so no finished GOAWAY is still pending while the
  // visitor runs.
  GoAwayFields fields = std::move(*goaway_fields_);
  goaway_fields_.reset();
  visitor_->OnGoAway(fields.last_accepted_stream_id, fields.error_code,
                     fields.debug_data);
}

void SpdyFramerAdapter::OnPushPromise(uint32_t stream_id,
                                      uint32_t promised_stream_id, bool) {
  ++frames_received_;
  ControlFrameFields fields;
  // The type steers OnHeaderFrameEnd to the visitor's OnPushPromise, which takes no priority, fin
  // or time.
  fields.type = SpdyFrameType::PUSH_PROMISE;
  fields.stream_id = stream_id;
  fields.promised_stream_id = promised_stream_id;
  fields.recv_first_byte_time = clock_->Now();
  control_frame_fields_ = fields;
}

void SpdyFramerAdapter::OnAltSvc(uint32_t stream_id, std::string_view origin,
                                 std::string_view value) {
  visitor_->OnAltSvc(stream_id, origin, value);
}

bool SpdyFramerAdapter::OnUnknownFrame(uint32_t stream_id, uint8_t type) {
  // The visitor's answer goes back to the decoder unchanged.
  return visitor_->OnUnknownFrame(stream_id, type);
}

}  // namespace net

/*
 * Runs one block of HTTP/2 frames through the frame decoder, whose callbacks land in Visitor and
 * leave their findings in two plain records, one for SETTINGS and one for ACCEPT_CH. Decode looks
 * at the records once the input is used up and picks a single result. ACCEPT_CH arrives as an
 * extension frame, so OnFrameHeader first decides whether its payload is wanted, then the pieces
 * are gathered and OnPayload splits the whole.
 */
#include "net/spdy/alps_decoder.h"

#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"

namespace net {

namespace {

// Off switches for reading ACCEPT_CH out of the handshake's settings.
constinit const base::Feature kAlpsParsing{
    "AlpsParsing", base::FeatureState::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kAlpsClientHintParsing{
    "AlpsClientHintParsing", base::FeatureState::FEATURE_ENABLED_BY_DEFAULT};

uint16_t ReadU16(std::string_view data, size_t at) {
  // Big-endian: bytes 01 02 give 258. Without the unsigned casts a byte of 0x80 or more could
  // sign-extend and spoil the result. The caller makes sure that two bytes remain.
  return static_cast<uint16_t>(
      (static_cast<unsigned char>(data[at]) << 8) |
      static_cast<unsigned char>(data[at + 1]));
}

// Reads a 16-bit length and that many bytes; false when too few remain.
bool ReadLengthPrefixed(std::string_view data, size_t* at, std::string* out) {
  // *at never passes data.size(), so the subtraction cannot wrap.
  if (data.size() - *at < 2) return false;
  size_t length = ReadU16(data, *at);
  *at += 2;
  if (data.size() - *at < length) return false;
  out->assign(data.substr(*at, length));
  *at += length;
  return true;
}

}  // namespace

AlpsDecoder::AlpsDecoder() : visitor_(this), decoder_(&visitor_) {}

AlpsDecoder::~AlpsDecoder() = default;

AlpsDecoder::Error AlpsDecoder::Decode(std::string_view data) {
  decoder_.ProcessInput(data.data(), data.size());
  base::RecordHistogramExactLinear(
      "Net.SpdySession.AlpsDecoderStatus.Bypassed",
      static_cast<int32_t>(accept_ch_parser_.bypassed_error),
      static_cast<int32_t>(Error::kMaxValue) + 1);
  // The order decides which fault is reported when there are several. An ACCEPT_CH error comes
  // last: input that also breaks off inside a frame gives kNotOnFrameBoundary instead.
  if (decoder_.HasError()) return Error::kFramingError;
  if (settings_parser_.forbidden_frame_received) {
    return Error::kForbiddenFrame;
  }
  if (settings_parser_.settings_ack_received) return Error::kSettingsWithAck;
  if (decoder_.IsReadingFrameHeader()) return accept_ch_parser_.error;
  return Error::kNotOnFrameBoundary;
}

bool AlpsDecoder::AcceptChParser::OnFrameHeader(uint32_t stream_id,
                                                uint8_t type, uint8_t flags) {
  // The first error sticks and later ACCEPT_CH frames are skipped; entries read before it stay.
  if (error != Error::kNoError) return false;
  if (!base::IsFeatureEnabled(kAlpsParsing)) return false;
  if (type != static_cast<uint8_t>(SpdyFrameType::ACCEPT_CH)) return false;
  if (!base::IsFeatureEnabled(kAlpsClientHintParsing)) return false;
  if (stream_id != 0) {
    error = Error::kAcceptChInvalidStream;
    return false;
  }
  if (flags != 0) {
    error = Error::kAcceptChWithFlags;
    return false;
  }
  return true;
}

void AlpsDecoder::AcceptChParser::OnPayload(std::string_view payload) {
  size_t at = 0;
  while (at < payload.size()) {
    AcceptChEntry entry;
    if (!ReadLengthPrefixed(payload, &at, &entry.origin) ||
        !ReadLengthPrefixed(payload, &at, &entry.value)) {
      bypassed_error = Error::kAcceptChMalformed;
      return;
    }
    // Reached only with both strings read, so a broken entry is not kept in part, while those
    // before it stay.
    entries.push_back(std::move(entry));
  }
}

void AlpsDecoder::Visitor::OnCommonHeader(uint32_t, size_t, uint8_t type,
                                          uint8_t) {
  // Extension types pass; of the standard ones only SETTINGS belongs here.
  if (type <= static_cast<uint8_t>(SpdyFrameType::CONTINUATION) &&
      type != static_cast<uint8_t>(SpdyFrameType::SETTINGS)) {
    owner_->settings_parser_.forbidden_frame_received = true;
  }
}

HpackHeaderHandler* AlpsDecoder::Visitor::OnHeaderFrameStart(uint32_t) {
  return &ignored_headers_;
}

void AlpsDecoder::Visitor::OnSettings() {
  ++owner_->settings_parser_.settings_frame_count;
}

void AlpsDecoder::Visitor::OnSetting(uint16_t id, uint32_t value) {
  // SETTINGS frames share one map, so a repeated id keeps its last value.
  owner_->settings_parser_.settings[id] = value;
}

void AlpsDecoder::Visitor::OnSettingsAck() {
  owner_->settings_parser_.settings_ack_received = true;
}

void AlpsDecoder::Visitor::OnUnknownFrameStart(uint32_t stream_id,
                                               size_t length, uint8_t type,
                                               uint8_t flags) {
  collecting_ = owner_->accept_ch_parser_.OnFrameHeader(stream_id, type, flags);
  payload_length_ = length;
  payload_.clear();
  // With length 0 the frame is already whole; it counts as an empty, valid list.
  if (collecting_ && length == 0) {
    owner_->accept_ch_parser_.OnPayload({});
    collecting_ = false;
  }
}

void AlpsDecoder::Visitor::OnUnknownFramePayload(uint32_t,
                                                 std::string_view payload) {
  if (!collecting_) return;
  payload_.append(payload);
  // With a length of 7 and pieces of 3 and 4 bytes, the first returns here and the second goes on
  // to the parser.
  if (payload_.size() < payload_length_) return;
  collecting_ = false;
  owner_->accept_ch_parser_.OnPayload(payload_);
}

}  // namespace net

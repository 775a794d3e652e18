// Decodes the application settings an HTTP/2 server sends in its TLS
// handshake: a run of frames that may hold SETTINGS and ACCEPT_CH frames
// (and extension frames, which are skipped) but nothing else.

#ifndef NET_SPDY_ALPS_DECODER_H_
#define NET_SPDY_ALPS_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

class AlpsDecoder {
 public:
  // Recorded as a histogram sample: keep the numbers.
  enum class Error : uint32_t {
    kNoError = 0,
    kFramingError = 1,
    kForbiddenFrame = 2,
    kNotOnFrameBoundary = 3,
    kSettingsWithAck = 4,
    kAcceptChInvalidStream = 5,
    kAcceptChWithFlags = 6,
    kAcceptChMalformed = 7,
    kMaxValue = kAcceptChMalformed,
  };

  struct AcceptChEntry {
    std::string origin;
    std::string value;
    bool operator==(const AcceptChEntry&) const = default;
  };

  AlpsDecoder();
  ~AlpsDecoder();

  AlpsDecoder(const AlpsDecoder&) = delete;
  AlpsDecoder& operator=(const AlpsDecoder&) = delete;

  // Once per decoder.
  [[nodiscard]] Error Decode(std::string_view data);

  const SettingsMap& GetSettings() const { return settings_parser_.settings; }
  const std::vector<AcceptChEntry>& GetAcceptCh() const {
    return accept_ch_parser_.entries;
  }
  uint32_t settings_frame_count() const {
    return settings_parser_.settings_frame_count;
  }

 private:
  struct SettingsParser {
    bool forbidden_frame_received = false;
    bool settings_ack_received = false;
    uint32_t settings_frame_count = 0;
    SettingsMap settings;
  };

  // Payloads are gathered whole before they are read, whatever pieces the
  // frame decoder hands them out in.
  struct AcceptChParser {
    // Whether the payload of this extension frame is wanted.
    [[nodiscard]] bool OnFrameHeader(uint32_t stream_id, uint8_t type,
                                     uint8_t flags);
    void OnPayload(std::string_view payload);

    std::vector<AcceptChEntry> entries;
    Error error = Error::kNoError;
    // A malformed payload does not fail the decode; it is only counted.
    Error bypassed_error = Error::kNoError;
  };

  class Visitor : public Http2FrameDecoderVisitor {
   public:
    explicit Visitor(AlpsDecoder* owner) : owner_(owner) {}

    void OnError(Http2DecoderError, std::string) override {}
    void OnCommonHeader(uint32_t stream_id, size_t length, uint8_t type,
                        uint8_t flags) override;
    void OnDataFrameHeader(uint32_t, size_t, bool) override {}
    void OnStreamFrameData(uint32_t, const char*, size_t) override {}
    void OnStreamEnd(uint32_t) override {}
    void OnStreamPadLength(uint32_t, size_t) override {}
    void OnStreamPadding(uint32_t, size_t) override {}
    HpackHeaderHandler* OnHeaderFrameStart(uint32_t) override;
    void OnHeaderFrameEnd(uint32_t) override {}
    void OnRstStream(uint32_t, uint32_t) override {}
    void OnSettings() override;
    void OnSetting(uint16_t id, uint32_t value) override;
    void OnSettingsAck() override;
    void OnSettingsEnd() override {}
    void OnPing(uint64_t, bool) override {}
    void OnGoAway(uint32_t, uint32_t) override {}
    void OnHeaders(uint32_t, size_t, bool, int, uint32_t, bool, bool,
                   bool) override {}
    void OnWindowUpdate(uint32_t, uint32_t) override {}
    void OnGoAwayFrameData(const char*, size_t) override {}
    void OnPushPromise(uint32_t, uint32_t, bool) override {}
    void OnAltSvc(uint32_t, std::string_view, std::string_view) override {}
    // Every extension frame is accepted, so that it is skipped rather
    // than made a framing error.
    [[nodiscard]] bool OnUnknownFrame(uint32_t, uint8_t) override {
      return true;
    }
    void OnUnknownFrameStart(uint32_t stream_id, size_t length, uint8_t type,
                             uint8_t flags) override;
    void OnUnknownFramePayload(uint32_t stream_id,
                               std::string_view payload) override;

   private:
    class IgnoredHeaders : public HpackHeaderHandler {
     public:
      void OnHeader(std::string_view, std::string_view) override {}
    };

    AlpsDecoder* const owner_;
    IgnoredHeaders ignored_headers_;
    bool collecting_ = false;
    size_t payload_length_ = 0;
    std::string payload_;
  };

  SettingsParser settings_parser_;
  AcceptChParser accept_ch_parser_;
  Visitor visitor_;
  Http2FrameDecoder decoder_;
};

}  // namespace net

#endif  // NET_SPDY_ALPS_DECODER_H_

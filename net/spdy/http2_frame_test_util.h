// Tests only: a frame-decoder visitor that writes every event as a line
// of text, joining the pieces of one payload so that input split at any
// point reads the same.

#ifndef NET_SPDY_HTTP2_FRAME_TEST_UTIL_H_
#define NET_SPDY_HTTP2_FRAME_TEST_UTIL_H_

#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/spdy/http2_frame_decoder.h"

namespace net {

// Serves as frame visitor and header handler at once, so decoded fields land in the same list, in
// order, between the start and end of their block.
class RecordingFrameVisitor : public Http2FrameDecoderVisitor,
                              public HpackHeaderHandler {
 public:
  // One string per event without a line break. Open to tests, which may search it between two
  // calls into the decoder.
  std::vector<std::string> events;
  // The answer OnUnknownFrame gives the decoder; the event is recorded either way.
  bool accept_unknown = true;

  // Ends every event with a line break, so no events at all give an empty string.
  std::string Text() const {
    std::string out;
    for (const std::string& e : events) out += e + "\n";
    return out;
  }

  // Keeps the error code's name and drops the detail text, so comparisons do not depend on its
  // wording.
  void OnError(Http2DecoderError error, std::string) override {
    Add("error " + std::string(Http2DecoderErrorToString(error)));
  }
  void OnDataFrameHeader(uint32_t id, size_t length, bool fin) override {
    // Flags print as 1 or 0: five bytes on stream 1 with fin set read "data-header 1 5 1".
    Add(Format("data-header %u %zu %d", id, length, fin));
  }
  void OnStreamFrameData(uint32_t id, const char* data,
                         size_t length) override {
    // The space that ends the prefix matters: without it "data 1" would also match an event of
    // stream 12. Pieces "first " and "body" on stream 1 become "data 1 first body".
    Join(Format("data %u ", id), std::string_view(data, length));
  }
  void OnStreamEnd(uint32_t id) override { Add(Format("end %u", id)); }
  void OnStreamPadLength(uint32_t id, size_t value) override {
    Add(Format("pad-length %u %zu", id, value));
  }
  // Padding is kept as a count, so its pieces are added up instead of appended: 4 bytes and then 6
  // on stream 3 become "padding 3 10".
  void OnStreamPadding(uint32_t id, size_t length) override {
    std::string prefix = Format("padding %u ", id);
    if (!events.empty() && events.back().starts_with(prefix)) {
      size_t total = std::stoul(events.back().substr(prefix.size())) + length;
      events.back() = prefix + std::to_string(total);
      return;
    }
    Add(prefix + std::to_string(length));
  }
  HpackHeaderHandler* OnHeaderFrameStart(uint32_t id) override {
    Add(Format("block-start %u", id));
    // Routes the fields of this block to OnHeader below.
    return this;
  }
  void OnHeaderFrameEnd(uint32_t id) override {
    Add(Format("block-end %u", id));
  }
  void OnHeader(std::string_view name, std::string_view value) override {
    Add("  " + std::string(name) + ": " + std::string(value));
  }
  void OnRstStream(uint32_t id, uint32_t code) override {
    Add(Format("rst %u %u", id, code));
  }
  void OnSettings() override { Add("settings"); }
  void OnSetting(uint16_t id, uint32_t value) override {
    Add(Format("setting %u %u", id, value));
  }
  void OnSettingsAck() override { Add("settings-ack"); }
  void OnSettingsEnd() override { Add("settings-end"); }
  void OnPing(uint64_t id, bool ack) override {
    Add("ping " + std::to_string(id) + (ack ? " ack" : ""));
  }
  void OnGoAway(uint32_t last, uint32_t code) override {
    Add(Format("goaway %u %u", last, code));
  }
  void OnHeaders(uint32_t id, size_t length, bool has_priority, int weight,
                 uint32_t parent, bool exclusive, bool fin,
                 bool end_headers) override {
    Add(Format("headers %u %zu %d %d %u %d %d %d", id, length, has_priority,
               weight, parent, exclusive, fin, end_headers));
  }
  void OnWindowUpdate(uint32_t id, uint32_t delta) override {
    Add(Format("window-update %u %u", id, delta));
  }
  void OnGoAwayFrameData(const char* data, size_t length) override {
    // An empty piece marks the end of the debug data. It gets an event of its own, since joining
    // it would add nothing that a test could wait for.
    if (length == 0) {
      Add("goaway-end");
      return;
    }
    Join("goaway-data ", std::string_view(data, length));
  }
  void OnPushPromise(uint32_t id, uint32_t promised, bool end) override {
    Add(Format("push-promise %u %u %d", id, promised, end));
  }
  void OnContinuation(uint32_t id, size_t length, bool end) override {
    Add(Format("continuation %u %zu %d", id, length, end));
  }
  void OnAltSvc(uint32_t id, std::string_view origin,
                std::string_view value) override {
    // The strings are added outside Format, whose fixed buffer would cut long ones short.
    Add(Format("altsvc %u ", id) + std::string(origin) + " " +
        std::string(value));
  }
  void OnPriority(uint32_t id, uint32_t parent, int weight,
                  bool exclusive) override {
    Add(Format("priority %u %u %d %d", id, parent, weight, exclusive));
  }
  void OnPriorityUpdate(uint32_t id, std::string_view value) override {
    Add(Format("priority-update %u ", id) + std::string(value));
  }
  [[nodiscard]] bool OnUnknownFrame(uint32_t id, uint8_t type) override {
    Add(Format("unknown %u %u", id, type));
    return accept_unknown;
  }
  void OnUnknownFramePayload(uint32_t id, std::string_view payload) override {
    Join(Format("unknown-payload %u ", id), payload);
  }

 private:
  // Keeps at most 159 characters, the rest being cut by snprintf, so it is meant for numbers and
  // fixed words. The arguments must match the format exactly, `%zu` for size_t included.
  template <typename... Args>
  static std::string Format(const char* format, Args... args) {
    char text[160];
    snprintf(text, sizeof(text), format, args...);
    return text;
  }
  void Add(std::string event) { events.push_back(std::move(event)); }
  // Appends to the previous event when it is the same kind for the same
  // stream, so that split payloads read as one.
  void Join(const std::string& prefix, std::string_view bytes) {
    // Only the last event is looked at, so any other event in between starts a new line for the
    // same stream. An empty first piece still records the bare prefix.
    if (!events.empty() && events.back().starts_with(prefix)) {
      events.back().append(bytes);
      return;
    }
    Add(prefix + std::string(bytes));
  }
};

}  // namespace net

#endif  // NET_SPDY_HTTP2_FRAME_TEST_UTIL_H_

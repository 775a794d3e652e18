/*
 * Checks the frame encoder and decoder against each other, against fixed bytes, and against
 * malformed frames built by hand. Most tests serialize a frame, feed the bytes to a decoder, and
 * compare the text a recording visitor made of the callbacks with the expected events. One table
 * of sample frames serves both the frame-by-frame test and the test that splits the joined stream
 * at every point. The remaining tests cover CONTINUATION, the cost of a long field, frame size
 * limits and the sizes given to debug visitors.
 */
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"

namespace net {
namespace {

// Feeds the bytes to a fresh decoder in chunks of the given size, with 0 meaning all at once, and
// returns the recorded events. Malformed input can go through it too, because the decoder reports
// its whole input as consumed even after an error, so the count check still holds.
std::string Decode(const std::string& bytes, size_t piece = 0,
                   uint32_t max_frame_size = kDefaultMaxFrameSize) {
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  decoder.set_max_frame_size(max_frame_size);
  // With empty input the chunk size stays 0, but the loop below then never runs, so it can't spin
  // on a step of 0.
  if (piece == 0) piece = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    EXPECT_EQ(n, decoder.ProcessInput(bytes.data() + at, n));
  }
  return visitor.Text();
}

// Without indexing this block takes 18 bytes: 1 each for the method and scheme, which are whole
// static table entries, 10 for the authority (name index, length, 63 Huffman bits in 8 bytes) and
// 6 for the path (name index, length, 4 bytes). The lengths in the expected events rest on this,
// so a changed value here changes them.
Http2HeaderBlock Request() {
  Http2HeaderBlock block;
  block.Insert(":method", "GET");
  block.Insert(":scheme", "https");
  block.Insert(":authority", "example.org");
  block.Insert(":path", "/a?b");
  return block;
}

// One frame of each type, what it serializes from and the events its
// decoding gives.
struct RoundTrip {
  SpdyFrameIR frame;
  // Compared as one string, so the order of the callbacks is checked along with their arguments.
  const char* events;
};

std::vector<RoundTrip> RoundTrips() {
  SpdyDataIR padded_data{1, "hello", true, true, 10};
  SpdyHeadersIR headers{3, Request(), true};
  // The priority fields add 5 bytes to the block, 18 + 5 = 23. Weight 256 is the largest and
  // travels as 255, because the wire holds the weight less one.
  SpdyHeadersIR prioritized{5, Request(), false, true, 256, 3, true};
  SpdyPushPromiseIR push{1, 2, Request()};
  return {
      {SpdyDataIR{1, "hello", false}, "data-header 1 5 0\ndata 1 hello\n"},
      // 1 pad-length byte, 5 bytes of data, 10 of padding.
      {padded_data,
       "data-header 1 16 1\npad-length 1 10\ndata 1 hello\npadding 1 10\n"
       "end 1\n"},
      // Without the priority flag the fields read 0, 0 and false.
      {headers,
       "headers 3 18 0 0 0 0 1 1\nblock-start 3\n  :method: GET\n"
       "  :scheme: https\n  :authority: example.org\n  :path: /a?b\n"
       "block-end 3\nend 3\n"},
      {prioritized,
       "headers 5 23 1 256 3 1 0 1\nblock-start 5\n  :method: GET\n"
       "  :scheme: https\n  :authority: example.org\n  :path: /a?b\n"
       "block-end 5\n"},
      {SpdyPriorityIR{7, 5, 1, false}, "priority 7 5 1 0\n"},
      {SpdyRstStreamIR{3, 8}, "rst 3 8\n"},
      {SpdySettingsIR{{{SETTINGS_HEADER_TABLE_SIZE, 0},
                       {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                       {0x1a2a, 7}}},
       "settings\nsetting 1 0\nsetting 4 6291456\nsetting 6698 7\n"
       "settings-end\n"},
      {SpdySettingsIR{{}, true}, "settings-ack\n"},
      {push,
       "push-promise 1 2 1\nblock-start 1\n  :method: GET\n"
       "  :scheme: https\n  :authority: example.org\n  :path: /a?b\n"
       "block-end 1\n"},
      {SpdyPingIR{0x0102030405060708ull, true}, "ping 72623859790382856 ack\n"},
      {SpdyGoAwayIR{7, 11, "calm down"},
       "goaway 7 11\ngoaway-data calm down\ngoaway-end\n"},
      {SpdyGoAwayIR{0, 0, ""}, "goaway 0 0\ngoaway-end\n"},
      {SpdyWindowUpdateIR{0, 15663105}, "window-update 0 15663105\n"},
      {SpdyAltSvcIR{0, "https://example.org", "h3=\":443\"; ma=60"},
       "altsvc 0 https://example.org h3=\":443\"; ma=60\n"},
      {SpdyPriorityUpdateIR{3, "u=1, i"}, "priority-update 3 u=1, i\n"},
      {SpdyUnknownIR{1, 0xfa, 0x3, "grease"},
       "unknown 1 250\nunknown-payload 1 grease\n"},
  };
}

// Literals without indexing keep each block's size independent of the
// blocks before it.
void Unindexed(Http2FrameEncoder* encoder) {
  // With indexing on, the authority and path of the first request would enter the dynamic table,
  // and a later request from the same encoder could send them as short indexes. The length 23
  // expected for the second HEADERS frame would then fail in the joined stream.
  encoder->hpack_encoder().set_indexing(HpackEncoder::Indexing::kNone);
}

// Each frame gets its own encoder and decoder, so no HPACK state passes from one entry to the next
// and a failure points to a single frame.
TEST(Http2FrameCodecTest, EveryFrameTypeRoundTrips) {
  for (RoundTrip& trip : RoundTrips()) {
    Http2FrameEncoder encoder;
    Unindexed(&encoder);
    std::string bytes = encoder.SerializeFrame(trip.frame);
    SCOPED_TRACE(trip.events);
    EXPECT_EQ(trip.events, Decode(bytes));
  }
}

// Fixed frames byte for byte: what a peer sees of them.
TEST(Http2FrameCodecTest, WireBytes) {
  // The strings are built with explicit lengths because they contain zero bytes, at which a plain
  // literal would end. One encoder can serve all four frames, since none of them carries a header
  // block.
  Http2FrameEncoder encoder;
  // The increment 15663105 is 0xef0001, sent as four bytes, so the frame is 9 + 4 = 13 bytes.
  EXPECT_EQ(std::string("\x00\x00\x04\x08\x00\x00\x00\x00\x00"
                        "\x00\xef\x00\x01", 13),
            encoder.SerializeFrame(SpdyWindowUpdateIR{0, 15663105}));
  // Each setting is a 2-byte id and a 4-byte value, so two settings give a payload of 12 and a
  // frame of 21 bytes.
  EXPECT_EQ(std::string("\x00\x00\x0c\x04\x00\x00\x00\x00\x00"
                        "\x00\x01\x00\x01\x00\x00"
                        "\x00\x06\x00\x04\x00\x00", 21),
            encoder.SerializeFrame(SpdySettingsIR{
                {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                 {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}}}));
  // The exclusive flag is the top bit of the dependency, so 5 becomes 80 00 00 05, and weight 256
  // is sent as ff.
  EXPECT_EQ(std::string("\x00\x00\x05\x02\x00\x00\x00\x00\x07"
                        "\x80\x00\x00\x05\xff", 14),
            encoder.SerializeFrame(SpdyPriorityIR{7, 5, 256, true}));
  EXPECT_EQ(std::string("\x00\x00\x00\x04\x01\x00\x00\x00\x00", 9),
            encoder.SerializeFrame(SpdySettingsIR{{}, true}));
}

// A block longer than the peer's frame size leaves in CONTINUATION
// frames; the decoder joins them into one block.
TEST(Http2FrameCodecTest, ContinuationFramesJoinIntoOneBlock) {
  Http2FrameEncoder encoder;
  encoder.set_max_frame_size(100);
  // Huffman coding would shrink the run of 'a' from 8 to 5 bits a character, and the byte counts
  // below would no longer hold.
  encoder.hpack_encoder().set_huffman(HpackEncoder::Huffman::kNever);
  Http2HeaderBlock block;
  block.Insert("x-long", std::string(250, 'a'));
  std::string bytes =
      encoder.SerializeFrame(SpdyHeadersIR{1, block, /*fin=*/true});
  // 1 + 7 (name) + 2 + 250 (value) = 260 bytes of block: 100 + 100 + 60.
  EXPECT_EQ(260u + 3 * 9, bytes.size());
  // END_HEADERS reads 0 on the first two frames and 1 on the last. The field shows up only after
  // the last frame, where its value ends. END_STREAM was set on the HEADERS frame, yet the
  // stream's end is reported after the block's end.
  EXPECT_EQ("headers 1 100 0 0 0 0 1 0\nblock-start 1\n"
            "continuation 1 100 0\ncontinuation 1 60 1\n  x-long: " +
                std::string(250, 'a') + "\nblock-end 1\nend 1\n",
            Decode(bytes));
}

// One HEADERS frame and a quarter of a million one-byte CONTINUATION
// frames carrying one long literal: the block decodes under the session's
// buffer limit with work in proportion to its bytes.
TEST(Http2FrameCodecTest, LongFieldInOneByteContinuationsCostsLinearWork) {
  const std::string value(262000, 'a');
  Http2FrameEncoder encoder;
  // A frame size of 1 puts each byte of the block in a frame of its own.
  encoder.set_max_frame_size(1);
  encoder.hpack_encoder().set_huffman(HpackEncoder::Huffman::kNever);
  Http2HeaderBlock block;
  block.Insert("x-long", value);
  const std::string bytes =
      encoder.SerializeFrame(SpdyHeadersIR{1, block, /*fin=*/true});
  // Each frame is a 9-byte header and 1 byte of block, so a tenth of the output is the block: 1 +
  // 7 + 4 + 262000 = 262012 bytes, which is just under the 262144 limit set below.
  const size_t block_bytes = bytes.size() / (kFrameHeaderSize + 1);
  ASSERT_GT(block_bytes, 262000u);
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  decoder.hpack_decoder().set_max_decode_buffer_size(262144);
  decoder.ProcessInput(bytes.data(), bytes.size());
  ASSERT_FALSE(decoder.HasError());
  EXPECT_NE(std::string::npos, visitor.Text().find("  x-long: " + value + "\n"));
  const HpackDecoder::Work& work = decoder.hpack_decoder().work_for_testing();
  // Work is counted rather than timed, so the result doesn't depend on the machine. A decoder that
  // parsed its buffer again for each fragment would need about as many attempts as the block has
  // bytes, far above 16.
  EXPECT_LE(work.bytes_copied, 2 * block_bytes);
  EXPECT_LE(work.decode_attempts, 16u);
}

// A payload of exactly 16384 bytes is the largest that the default frame size admits.
TEST(Http2FrameCodecTest, DataFrameOfFullSizeArrivesInPieces) {
  Http2FrameEncoder encoder;
  std::string payload(16384, 'd');
  std::string bytes = encoder.SerializeFrame(SpdyDataIR{1, payload, true});
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  size_t pieces = 0;
  for (size_t at = 0; at < bytes.size(); at += 1000, ++pieces)
    decoder.ProcessInput(bytes.data() + at,
                         std::min<size_t>(1000, bytes.size() - at));
  // The frame is 16384 + 9 = 16393 bytes: 16 pieces of 1000 and one of 393.
  EXPECT_EQ(17u, pieces);
  EXPECT_EQ("data-header 1 16384 1\ndata 1 " + payload + "\nend 1\n",
            visitor.Text());
  // The last payload byte must complete the frame by itself, with no further input needed to
  // return to the header state.
  EXPECT_TRUE(decoder.IsReadingFrameHeader());
}

// Every frame above back to back, decoded whole, byte by byte, and split
// in two at every point: the events (with split payloads joined) agree.
TEST(Http2FrameCodecTest, StreamSplitAnywhereGivesSameEvents) {
  // One encoder writes the whole stream and one decoder reads it, as on a real connection, so the
  // HPACK state of both sides runs through all the blocks.
  Http2FrameEncoder encoder;
  Unindexed(&encoder);
  std::string bytes;
  std::string expected;
  for (RoundTrip& trip : RoundTrips()) {
    bytes += encoder.SerializeFrame(trip.frame);
    expected += trip.events;
  }
  // An assertion, because the split runs below mean little if the unsplit stream already differs.
  ASSERT_EQ(expected, Decode(bytes));
  EXPECT_EQ(expected, Decode(bytes, 1));
  // The cut runs from 1 to size - 1, so neither half is empty. It falls inside frame headers, pad
  // lengths, fixed fields, settings and HPACK literals in turn.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    RecordingFrameVisitor visitor;
    Http2FrameDecoder decoder(&visitor);
    decoder.ProcessInput(bytes.data(), cut);
    decoder.ProcessInput(bytes.data() + cut, bytes.size() - cut);
    ASSERT_EQ(expected, visitor.Text()) << cut;
  }
}

// The length field is given apart from the payload so that the two can disagree: the oversized
// case declares 16385 bytes and supplies none, as the header alone must be refused.
std::string Frame(uint32_t length_field, uint8_t type, uint8_t flags,
                  uint32_t stream_id, const std::string& payload) {
  std::string out;
  AppendFrameHeader(length_field, type, flags, stream_id, &out);
  return out + payload;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Malformed input and the numbered error each gives; nothing after the
// error is reported.
TEST(Http2FrameCodecTest, MalformedFramesTable) {
  // One byte that is a complete header block: static table index 2, ":method: GET".
  const std::string hpack_get = "\x82";
  // Some cases sit right at a limit. 0x3fff is 16383, one below the smallest frame size. In the
  // HEADERS padding case, 6 bytes less the pad length leave 5, too few for 5 of priority and 1 of
  // padding. 0xbe is index 62, the first dynamic entry, while the table is still empty. The bytes
  // 40 05 promise a 5-byte name that never comes, which shows only when the block ends.
  struct Case {
    const char* what;
    std::string bytes;
    Http2DecoderError error;
  } cases[] = {
      {"DATA on stream 0", Frame(1, 0, 0, 0, "x"),
       Http2DecoderError::INVALID_STREAM_ID},
      {"HEADERS on stream 0", Frame(1, 1, 4, 0, hpack_get),
       Http2DecoderError::INVALID_STREAM_ID},
      {"SETTINGS on a stream", Frame(0, 4, 0, 1, ""),
       Http2DecoderError::INVALID_STREAM_ID},
      {"PING on a stream", Frame(8, 6, 0, 3, Zeros(8)),
       Http2DecoderError::INVALID_STREAM_ID},
      {"GOAWAY on a stream", Frame(8, 7, 0, 1, Zeros(8)),
       Http2DecoderError::INVALID_STREAM_ID},
      {"ENABLE_PUSH 2", Frame(6, 4, 0, 0, std::string("\x00\x02\x00\x00\x00\x02", 6)),
       Http2DecoderError::INVALID_CONTROL_FRAME},
      {"MAX_FRAME_SIZE below 16384",
       Frame(6, 4, 0, 0, std::string("\x00\x05\x00\x00\x3f\xff", 6)),
       Http2DecoderError::INVALID_CONTROL_FRAME},
      {"pad length past the payload", Frame(3, 0, 8, 1, "\x05xy"),
       Http2DecoderError::INVALID_PADDING},
      {"padded with no pad length", Frame(0, 0, 8, 1, ""),
       Http2DecoderError::INVALID_PADDING},
      {"HEADERS padding over its priority fields",
       Frame(6, 1, 0x28, 1, std::string("\x01\x00\x00\x00\x00\x10", 6)),
       Http2DecoderError::INVALID_PADDING},
      {"CONTINUATION with no block open", Frame(1, 9, 4, 1, hpack_get),
       Http2DecoderError::UNEXPECTED_FRAME},
      {"DATA inside an open block",
       Frame(1, 1, 0, 1, hpack_get) + Frame(1, 0, 0, 1, "x"),
       Http2DecoderError::UNEXPECTED_FRAME},
      {"CONTINUATION of another stream",
       Frame(1, 1, 0, 1, hpack_get) + Frame(1, 9, 4, 3, hpack_get),
       Http2DecoderError::UNEXPECTED_FRAME},
      {"RST_STREAM of 3 bytes", Frame(3, 3, 0, 1, Zeros(3)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"PING of 7 bytes", Frame(7, 6, 0, 0, Zeros(7)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"SETTINGS of 5 bytes", Frame(5, 4, 0, 0, Zeros(5)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"SETTINGS ACK with a setting", Frame(6, 4, 1, 0, Zeros(6)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"WINDOW_UPDATE of 5 bytes", Frame(5, 8, 0, 0, Zeros(5)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"GOAWAY of 7 bytes", Frame(7, 7, 0, 0, Zeros(7)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"PRIORITY of 4 bytes", Frame(4, 2, 0, 1, Zeros(4)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"PUSH_PROMISE of 3 bytes", Frame(3, 5, 4, 1, Zeros(3)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"HEADERS too short for its priority", Frame(4, 1, 0x24, 1, Zeros(4)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"ALTSVC origin past the frame",
       Frame(3, 10, 0, 0, std::string("\x00\x05x", 3)),
       Http2DecoderError::INVALID_CONTROL_FRAME_SIZE},
      {"longer than the frame size", Frame(16385, 0, 0, 1, ""),
       Http2DecoderError::OVERSIZED_PAYLOAD},
      {"unknown frame refused", Frame(0, 0xfb, 0, 2, ""),
       Http2DecoderError::UNEXPECTED_FRAME},
      {"header block with a bad index", Frame(1, 1, 4, 1, "\xbe"),
       Http2DecoderError::HPACK_INVALID_INDEX},
      {"header block cut short", Frame(2, 1, 4, 1, "\x40\x05"),
       Http2DecoderError::HPACK_TRUNCATED_BLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFrameVisitor visitor;
    // Makes the visitor refuse the frame of type 0xfb. In the round-trip tests the visitor accepts
    // unknown frames, and that case would give no error.
    visitor.accept_unknown = false;
    Http2FrameDecoder decoder(&visitor);
    // A valid PING follows each bad frame. If the decoder went on after the error, the PING would
    // be recorded and the error would no longer be the last event.
    std::string bytes = c.bytes + Frame(8, 6, 0, 0, Zeros(8));
    decoder.ProcessInput(bytes.data(), bytes.size());
    ASSERT_TRUE(decoder.HasError());
    EXPECT_EQ(c.error, decoder.error())
        << Http2DecoderErrorToString(decoder.error());
    ASSERT_FALSE(visitor.events.empty());
    EXPECT_EQ("error " + std::string(Http2DecoderErrorToString(c.error)),
              visitor.events.back());
  }
}

// A larger frame size announced by this side admits larger frames.
TEST(Http2FrameCodecTest, MaxFrameSizeIsTheAnnouncedOne) {
  std::string bytes = Frame(20000, 0, 0, 1, std::string(20000, 'x'));
  // With the default limit of 16384 the frame fails on its header, so not even the data-header
  // event appears.
  EXPECT_EQ("error OVERSIZED_PAYLOAD\n", Decode(bytes));
  EXPECT_EQ("data-header 1 20000 0\ndata 1 " + std::string(20000, 'x') +
                "\n",
            Decode(bytes, 0, 32768));
}

TEST(Http2FrameCodecTest, DebugVisitorsSeeWireSizes) {
  // Records both directions in the same tuple form of type, payload size and frame size. The
  // receiving callback has no payload size, so 0 stands in its place.
  struct Sizes : Http2EncoderDebugVisitor, Http2DecoderDebugVisitor {
    void OnSendCompressedFrame(uint32_t, uint8_t type, size_t payload,
                               size_t frame) override {
      sent.push_back({type, payload, frame});
    }
    void OnReceiveCompressedFrame(uint32_t, uint8_t type,
                                  size_t frame) override {
      received.push_back({type, 0, frame});
    }
    std::vector<std::tuple<uint8_t, size_t, size_t>> sent, received;
  } sizes;
  Http2FrameEncoder encoder;
  encoder.set_debug_visitor(&sizes);
  encoder.set_max_frame_size(16384);
  Http2HeaderBlock block;
  // At 20000 bytes the value can't fit one frame of 16384, so the block needs a CONTINUATION
  // frame.
  block.Insert("x", std::string(20000, '\x7f'));  // 28 bits each: no Huffman
  std::string bytes = encoder.SerializeFrame(SpdyHeadersIR{1, block});
  bytes += encoder.SerializeFrame(SpdyPingIR{1});
  ASSERT_EQ(2u, sizes.sent.size());
  // The uncompressed size of the fields, then the frames with their
  // CONTINUATION.
  EXPECT_EQ(std::make_tuple(uint8_t{1}, size_t{20001}, bytes.size() - 17),
            sizes.sent[0]);
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  decoder.set_debug_visitor(&sizes);
  decoder.ProcessInput(bytes.data(), bytes.size());
  // Three frames arrive but two reports are expected: a header block is reported once, under the
  // type of the frame that opened it.
  ASSERT_EQ(2u, sizes.received.size());
  EXPECT_EQ(std::make_tuple(uint8_t{1}, size_t{0}, bytes.size() - 17),
            sizes.received[0]);
  EXPECT_EQ(std::make_tuple(uint8_t{6}, size_t{0}, size_t{17}),
            sizes.received[1]);
}

}  // namespace
}  // namespace net

/*
 * Checks the frame codec from both ends: headers and masked payloads are encoded and compared with
 * bytes worked out by hand, then streams of frames are cut into reads and must decode to the same
 * heads and payloads. EncodeFrame builds the wire bytes, and DecodeSplit feeds them to a decoder
 * in pieces, unmasks what comes out and joins it into whole frames. Masking, close payloads and
 * the accept key are tested directly as well. The last test takes its frames from Python's
 * websockets package, so that the encoder and decoder cannot merely agree with each other.
 */
#include "net/websockets/websocket_frame.h"

#include <cstdint>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// A frame as the decoder's pieces add up to: its head and whole payload,
// unmasked.
struct DecodedFrame {
  WebSocketFrameHead head;
  // Grows piece by piece, so its size is also the frame offset at which the next piece begins.
  std::string payload;
};

// Decodes `bytes` in calls cut at each of `splits` (ascending offsets).
bool DecodeSplit(WebSocketFrameDecoder* decoder, const std::string& bytes,
                 const std::vector<size_t>& splits,
                 std::vector<DecodedFrame>* frames) {
  std::vector<WebSocketFramePiece> pieces;
  size_t start = 0;
  bool ok = true;
  // The end of the input closes the last call, so empty `splits` means one call with everything.
  std::vector<size_t> ends = splits;
  ends.push_back(bytes.size());
  // The pieces point into the input, so each call gets a copy that lives
  // as long as its pieces are read.
  std::vector<std::string> inputs;
  for (size_t end : ends) {
    inputs.push_back(bytes.substr(start, end - start));
    ok = decoder->Decode(inputs.back().data(), inputs.back().size(), &pieces);
    start = end;
    // Pieces are read before `ok` is tested, because frames completed ahead of an error are still
    // handed out by the failing call.
    for (WebSocketFramePiece& piece : pieces) {
      if (piece.head) {
        frames->push_back({*piece.head, {}});
      } else if (frames->empty()) {
        // ADD_FAILURE does not leave the function, and back() on an empty vector is undefined,
        // hence the return.
        ADD_FAILURE() << "a piece without a head started the input";
        return false;
      }
      DecodedFrame& frame = frames->back();
      // The piece is a view of const input and masking works in place, so it needs a copy.
      std::string payload(piece.payload);
      // The key goes on where the previous piece stopped: with 5 bytes already collected, the next
      // byte is XORed with key[5 % 4], that is key[1].
      if (frame.head.masked)
        ApplyWebSocketMask(frame.head.masking_key, frame.payload.size(),
                           payload.data(), payload.size());
      frame.payload += payload;
    }
    // Besides keeping pieces from being counted twice, this drops the views before the next
    // push_back, which may reallocate `inputs` and move the bytes of short strings.
    pieces.clear();
    if (!ok) break;
  }
  return ok;
}

// `head.payload_length` must already equal the payload's size; the header is written from it and
// nothing here compares the two. The payload is taken by value so that it can be masked in place.
std::string EncodeFrame(const WebSocketFrameHead& head, std::string payload) {
  std::string frame(WebSocketFrameHeaderLength(head), '\0');
  // The buffer has exactly the computed length, so the encoder and WebSocketFrameHeaderLength must
  // agree to the byte.
  EXPECT_EQ(static_cast<int>(frame.size()),
            EncodeWebSocketFrameHeader(head, head.masking_key, frame.data(),
                                       frame.size()));
  if (head.masked)
    ApplyWebSocketMask(head.masking_key, 0, payload.data(), payload.size());
  return frame + payload;
}

std::string Hex(std::string_view bytes) {
  return base::BytesToHexLower(std::span(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// An odd number of digits fails before any conversion. `*bytes` is overwritten even then.
bool FromHex(std::string_view hex, std::string* bytes) {
  bytes->assign(hex.size() / 2, '\0');
  return hex.size() % 2 == 0 &&
         base::HexToBytes(hex, std::span(reinterpret_cast<uint8_t*>(
                                             bytes->data()),
                                         bytes->size()));
}

// Takes ints so that values above 0x7F need no cast at the call, and keeps zero bytes, at which a
// string made from a plain literal would end.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) text += static_cast<char>(byte);
  return text;
}

TEST(WebSocketFrameTest, HeaderLengthsAndShortBuffer) {
  const struct {
    // 125/126 and 65535/65536 are the two sides of each change of length form. 2^63 is beyond what
    // the protocol allows, but the encoder does not validate and still gives the 10-byte form.
    uint64_t payload_length;
    size_t header_length;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10},
               {uint64_t{1} << 63, 10}};
  for (const auto& c : cases) {
    for (bool masked : {false, true}) {
      WebSocketFrameHead head(kWebSocketOpCodeText);
      head.payload_length = c.payload_length;
      head.masked = masked;
      const size_t expected = c.header_length + (masked ? 4 : 0);
      EXPECT_EQ(expected, WebSocketFrameHeaderLength(head)) << c.payload_length;
      char buffer[14];
      EXPECT_EQ(static_cast<int>(expected),
                EncodeWebSocketFrameHeader(head, {1, 2, 3, 4}, buffer,
                                           sizeof(buffer)));
    }
  }
  WebSocketFrameHead head(kWebSocketOpCodeBinary);
  head.masked = true;
  // Length 126 takes 4 bytes and the mask key 4 more, so 8 are needed and 5 are too few, although
  // the header without its key would fit.
  head.payload_length = 126;
  char buffer[5] = {'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(-4, EncodeWebSocketFrameHeader(head, {1, 2, 3, 4}, buffer, 5));
  EXPECT_EQ("abcde", std::string(buffer, 5));
}

TEST(WebSocketFrameTest, HeaderBytes) {
  WebSocketFrameHead head(kWebSocketOpCodeText);
  head.final = true;
  head.reserved1 = true;
  head.payload_length = 65536;
  head.masked = true;
  std::string bytes(14, '\0');
  // The key written is the argument; `head.masking_key` is still all zero here.
  EXPECT_EQ(14, EncodeWebSocketFrameHeader(head, {0xA, 0xB, 0xC, 0xD},
                                           bytes.data(), 14));
  // 0xC1 is final (0x80), reserved1 (0x40) and text (1). 0xFF is the mask bit (0x80) with the
  // marker 127, after which 65536 follows in eight bytes, high byte first, and then the key.
  EXPECT_EQ(Bytes({0xC1, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 0xA, 0xB, 0xC, 0xD}),
            bytes);
  // Reserved op codes and bits travel unchanged.
  head = WebSocketFrameHead(0x1B);
  // The op code 0x1B is cut to its low four bits, 0xB; reserved2 (0x20) and reserved3 (0x10) make
  // that 0x3B. The fresh head is neither final nor masked.
  head.reserved2 = head.reserved3 = true;
  head.payload_length = 126;
  EXPECT_EQ(4, EncodeWebSocketFrameHeader(head, {}, bytes.data(), 14));
  EXPECT_EQ(Bytes({0x3B, 126, 0, 126}), bytes.substr(0, 4));
}

// Each length header, whole and split at every byte between two calls.
TEST(WebSocketFrameTest, LengthTable) {
  const struct {
    // The header from its second byte on, without the mask bit: {126, 0, 126} is the two-byte
    // marker and then 126, high byte first.
    std::string length_bytes;
    // 125 written in two bytes, or 65535 in eight, is not the shortest form and gives 1002, as do
    // the lengths with the top bit set. 0x7FFFFFFF is the largest length accepted; one more gives
    // 1009.
    int error_code;
    // Compared only where `error_code` is 1000.
    uint64_t payload_length;
  } cases[] = {
      {Bytes({125}), 1000, 125},
      {Bytes({126, 0, 125}), 1002, 0},
      {Bytes({126, 0, 126}), 1000, 126},
      {Bytes({126, 0xFF, 0xFF}), 1000, 65535},
      {Bytes({127, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}), 1002, 0},
      {Bytes({127, 0, 0, 0, 0, 0, 1, 0, 0}), 1000, 65536},
      {Bytes({127, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}), 1000, 0x7FFFFFFF},
      {Bytes({127, 0, 0, 0, 0, 0x80, 0, 0, 0}), 1009, 0},
      {Bytes({127, 0x80, 0, 0, 0, 0, 1, 0, 0}), 1002, 0},
      {Bytes({127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1002, 0},
  };
  for (const auto& c : cases) {
    for (bool masked : {false, true}) {
      std::string header = Bytes({0x82}) + c.length_bytes;
      // Both halves of the comma expression belong to the `if`: the mask bit goes into the second
      // byte and the key after the length.
      if (masked) header[1] |= 0x80, header += Bytes({9, 8, 7, 6});
      for (size_t split = 0; split <= header.size(); ++split) {
        WebSocketFrameDecoder decoder;
        std::vector<DecodedFrame> frames;
        std::vector<size_t> splits;
        // A split at 0 or at the end cuts nothing, so both of those rounds decode the header
        // whole.
        if (split > 0 && split < header.size()) splits = {split};
        const bool ok = DecodeSplit(&decoder, header, splits, &frames);
        SCOPED_TRACE(testing::Message() << Hex(header) << " split "
                                        << split);
        EXPECT_EQ(c.error_code, decoder.error_code());
        EXPECT_EQ(c.error_code == 1000, ok);
        if (c.error_code != 1000) continue;
        // The input stops after the header, so the head has to come out before a single payload
        // byte has arrived.
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.payload_length, frames[0].head.payload_length);
        EXPECT_EQ(masked, frames[0].head.masked);
        if (masked) {
          // The extra parentheses keep the commas of the braced key from splitting the macro's
          // arguments.
          EXPECT_EQ((WebSocketMaskKey{9, 8, 7, 6}), frames[0].head.masking_key);
        }
      }
    }
  }
}

// Heads of every shape go through the encoder and come back from the
// decoder whatever the cuts between reads.
TEST(WebSocketFrameTest, RoundTripAtEverySplit) {
  std::vector<std::pair<WebSocketFrameHead, std::string>> frames;
  // 3 and 15 are reserved op codes, which the decoder passes on like the others.
  for (int op_code : {0, 1, 2, 3, 8, 9, 10, 15}) {
    for (size_t size : {0u, 1u, 125u, 126u, 300u}) {
      WebSocketFrameHead head(op_code);
      // Flags are derived from op code and size to mix the shapes: odd op codes are final, and the
      // odd sizes 1 and 125 are masked.
      head.final = op_code % 2;
      head.reserved1 = size == 126;
      head.reserved3 = op_code == 15;
      head.masked = size % 2;
      // Unmasked heads keep a zero key, since the comparison of heads below includes the key and
      // the decoder leaves it zero.
      if (head.masked) head.masking_key = {0x11, 0x22, 0x33, uint8_t(size)};
      head.payload_length = size;
      // The fill letter depends on the op code, so payload bytes credited to a frame of another op
      // code show up.
      std::string payload(size, static_cast<char>('a' + op_code));
      frames.push_back({head, payload});
    }
  }
  std::string stream;
  for (const auto& [head, payload] : frames) stream += EncodeFrame(head, payload);
  // Every single cut, and a flood of one-byte reads.
  std::vector<std::vector<size_t>> cuttings;
  // The five sizes take 2, 7, 131, 130 and 304 bytes, 574 for each op code and 4,592 for all
  // eight, which makes 4,591 cuttings into two reads.
  for (size_t cut = 1; cut < stream.size(); ++cut) cuttings.push_back({cut});
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
  cuttings.push_back(every_byte);
  for (const std::vector<size_t>& splits : cuttings) {
    WebSocketFrameDecoder decoder;
    std::vector<DecodedFrame> decoded;
    ASSERT_TRUE(DecodeSplit(&decoder, stream, splits, &decoded));
    // Fatal, because the loop below indexes `decoded` by the positions in `frames`.
    ASSERT_EQ(frames.size(), decoded.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].first, decoded[i].head) << i;
      EXPECT_EQ(frames[i].second, decoded[i].payload) << i;
    }
  }
}

TEST(WebSocketFrameTest, PieceShapes) {
  WebSocketFrameDecoder decoder;
  std::vector<WebSocketFramePiece> pieces;
  // Two empty frames in one input: one complete piece each.
  const std::string empties = Bytes({0x89, 0, 0x8A, 0});
  ASSERT_TRUE(decoder.Decode(empties.data(), empties.size(), &pieces));
  ASSERT_EQ(2u, pieces.size());
  for (const WebSocketFramePiece& piece : pieces) {
    ASSERT_TRUE(piece.head);
    EXPECT_TRUE(piece.final_piece);
    EXPECT_TRUE(piece.payload.empty());
  }
  EXPECT_EQ(kWebSocketOpCodePong, pieces[1].head->opcode);

  // A payload over three reads: the head first, the flag last, the masked
  // bytes handed out as they came and pointing into each input.
  pieces.clear();
  // Nine masked bytes behind a header of 2 + 4 bytes, 15 in all. The first read below takes the
  // header and three payload bytes, the other two three bytes each.
  const std::string frame = EncodeFrame(
      [] {
        WebSocketFrameHead head(kWebSocketOpCodeText);
        head.final = head.masked = true;
        head.masking_key = {1, 2, 3, 4};
        head.payload_length = 9;
        return head;
      }(),
      "abcdefghi");
  const std::string reads[] = {frame.substr(0, 9), frame.substr(9, 3),
                               frame.substr(12)};
  for (const std::string& read : reads)
    ASSERT_TRUE(decoder.Decode(read.data(), read.size(), &pieces));
  ASSERT_EQ(3u, pieces.size());
  EXPECT_TRUE(pieces[0].head && !pieces[1].head && !pieces[2].head);
  EXPECT_TRUE(!pieces[0].final_piece && !pieces[1].final_piece &&
              pieces[2].final_piece);
  // Equal addresses, not just equal bytes, show that the piece was not copied.
  EXPECT_EQ(reads[1].data(), pieces[1].payload.data());
  std::string payload;
  for (const WebSocketFramePiece& piece : pieces) payload += piece.payload;
  // Offset 6 skips the header; the joined pieces must equal the wire bytes, so the decoder has not
  // unmasked them.
  EXPECT_EQ(frame.substr(6), payload);
  // Unmasks in two calls that do not meet on a multiple of four: the second starts at frame offset
  // 3 and so with the key byte 4.
  ApplyWebSocketMask({1, 2, 3, 4}, 0, payload.data(), 3);
  ApplyWebSocketMask({1, 2, 3, 4}, 3, payload.data() + 3, 6);
  EXPECT_EQ("abcdefghi", payload);
}

TEST(WebSocketFrameTest, ErrorsAreTerminal) {
  WebSocketFrameDecoder decoder;
  std::vector<WebSocketFramePiece> pieces;
  // A good frame before the bad header still comes out.
  const std::string bad = Bytes({0x81, 1, 'x', 0x81, 126, 0, 1});
  // The second header writes length 1 in the two-byte form, which is not the shortest and gives
  // 1002.
  EXPECT_FALSE(decoder.Decode(bad.data(), bad.size(), &pieces));
  EXPECT_EQ(1002, decoder.error_code());
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ("x", pieces[0].payload);
  const std::string good = Bytes({0x81, 0});
  EXPECT_FALSE(decoder.Decode(good.data(), good.size(), &pieces));
  // Even an empty call fails once an error is recorded. `pieces` is never cleared, so the count
  // below shows that neither call added anything.
  EXPECT_FALSE(decoder.Decode(nullptr, 0, &pieces));
  EXPECT_EQ(1u, pieces.size());
}

// The aligned 16-byte path must equal the plain byte loop wherever the
// span starts, however long it is and at whatever frame offset.
TEST(WebSocketFrameTest, MaskFastPathMatchesByteLoop) {
  // The fixed seed gives the same bytes and spans on every run.
  std::mt19937 random(6455);
  std::vector<char> storage(300);
  for (char& byte : storage) byte = static_cast<char>(random());
  const WebSocketMaskKey key = {0x9C, 0x01, 0xF0, 0x5A};
  // Each entry is start, size and frame offset. The random ones reach at most 31 + 259 = 290,
  // which stays inside the 300 bytes of storage.
  std::vector<std::tuple<size_t, size_t, uint64_t>> spans = {
      {1, 33, 3}, {0, 32, 0}, {15, 33, 1}, {16, 48, 2}};
  for (int i = 0; i < 200; ++i)
    spans.push_back({random() % 32, random() % 260, random()});
  for (const auto& [start, size, offset] : spans) {
    std::vector<char> fast = storage;
    std::vector<char> slow = storage;
    ApplyWebSocketMask(key, offset, fast.data() + start, size);
    for (size_t i = 0; i < size; ++i)
      slow[start + i] ^= static_cast<char>(key[(offset + i) % 4]);
    // Compares the whole storage, so a write before or behind the span fails too.
    ASSERT_EQ(slow, fast) << start << " " << size << " " << offset;
    // XOR with the same key at the same offset undoes itself, so the second pass must restore the
    // original.
    ApplyWebSocketMask(key, offset, fast.data() + start, size);
    ASSERT_EQ(storage, fast);
  }
}

TEST(WebSocketFrameTest, ClosePayloads) {
  const std::string kBrokenSize =
      "Received a broken close frame with an invalid size of 1 byte.";
  const std::string kReserved =
      "Received a broken close frame containing a reserved status code.";
  const std::string kBadUtf8 =
      "Received a broken close frame containing invalid UTF-8.";
  const struct {
    // The code is the first two bytes, high byte first: {0x03, 0xED} is 1005. That, 1006 and 1015
    // are reserved and refused, while 999 and 4999 pass unchanged.
    std::string payload;
    // An empty payload is no error and reads as 1005; a single byte cannot hold a code and is one.
    uint16_t code;
    // EF BF BE encodes the noncharacter U+FFFE and is still valid UTF-8. C0 80 is an overlong zero
    // and E2 82 a three-byte sequence cut short; for these a fixed text replaces the reason.
    std::string reason;
    std::string error;  // Empty for none.
  } cases[] = {
      {"", 1005, "", ""},
      {Bytes({3}), 1002, "", kBrokenSize},
      {Bytes({0x03, 0xED}), 1002, "", kReserved},
      {Bytes({0x03, 0xEE}), 1002, "", kReserved},
      {Bytes({0x03, 0xF7}), 1002, "", kReserved},
      {Bytes({0x03, 0xE7}), 999, "", ""},
      {Bytes({0x13, 0x87}) + "bye", 4999, "bye", ""},
      {Bytes({0x03, 0xE8}) + "\xEF\xBF\xBE", 1000, "\xEF\xBF\xBE", ""},
      {Bytes({0x03, 0xE8, 'o', 'k', 0xC0, 0x80}), 1002,
       "Invalid UTF-8 in Close frame", kBadUtf8},
      {Bytes({0x03, 0xE8, 0xE2, 0x82}), 1002, "Invalid UTF-8 in Close frame",
       kBadUtf8},
  };
  for (const auto& c : cases) {
    const WebSocketClosePayload close =
        DecodeWebSocketClosePayload(c.payload.data(), c.payload.size());
    SCOPED_TRACE(Hex(c.payload));
    EXPECT_EQ(c.code, close.code);
    EXPECT_EQ(c.reason, close.reason);
    EXPECT_EQ(c.error, close.error.value_or(""));
    // value_or("") cannot tell a missing error from an empty one, so presence is checked
    // separately.
    EXPECT_EQ(!c.error.empty(), close.error.has_value());
  }
}

TEST(WebSocketFrameTest, AcceptKeyOfTheRfcSample) {
  // The text of the key is hashed, not the bytes its base64 stands for, which is why the trailing
  // blank below changes the result.
  EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=",
            ComputeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
  // Used as given, blanks and all.
  EXPECT_NE(ComputeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
            ComputeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ== "));
}

TEST(WebSocketFrameTest, RandomMaskKeysDiffer) {
  // Four random bytes repeat by chance once in 2^32 draws.
  EXPECT_NE(MakeRandomWebSocketMaskKey(), MakeRandomWebSocketMaskKey());
}

// Frames written by an independent implementation decode to what it says
// they hold, cut at every byte.
TEST(WebSocketFrameTest, FramesOfAnotherImplementation) {
  // Prints one line for each frame: wire bytes, op code, final, masked and payload. The binary
  // frame holds 256 * 300 = 76,800 bytes and so needs the eight-byte length. An empty payload is
  // printed as "-", since reading fields by whitespace would find nothing there.
  static constexpr char kScript[] = R"(
from websockets.frames import Frame, Opcode, Close
frames = [
    (Frame(Opcode.TEXT, b'hello'), True),
    (Frame(Opcode.TEXT, b'hello'), False),
    (Frame(Opcode.BINARY, bytes(range(256)) * 300), True),
    (Frame(Opcode.TEXT, b'frag', fin=False), True),
    (Frame(Opcode.CONT, b'ment', fin=False), True),
    (Frame(Opcode.CONT, b'ed', fin=True), False),
    (Frame(Opcode.PING, b''), True),
    (Frame(Opcode.CLOSE, Close(1001, 'going away').serialize()), True),
]
for frame, mask in frames:
    wire = frame.serialize(mask=mask)
    print(wire.hex(), int(frame.opcode), int(frame.fin), int(mask),
          frame.data.hex() or '-')
)";
  std::optional<std::string> output = base::testing_oracle::RunScript(
      ZV_WEBSOCKETS_ORACLE_PYTHON, kScript, "");
  ASSERT_TRUE(output) << "python3-websockets is needed (tools/install-deps)";
  std::string stream;
  std::vector<DecodedFrame> expected;
  for (const std::string& line : base::testing_oracle::Lines(*output)) {
    std::istringstream fields(line);
    std::string wire, payload;
    int op_code, fin, masked;
    fields >> wire >> op_code >> fin >> masked >> payload;
    std::string bytes, data;
    ASSERT_TRUE(FromHex(wire, &bytes));
    if (payload != "-") {
      ASSERT_TRUE(FromHex(payload, &data));
    }
    WebSocketFrameHead head(op_code);
    head.final = fin;
    head.masked = masked;
    // The masking key is not among the printed fields and stays zero in the expected head.
    head.payload_length = data.size();
    expected.push_back({head, data});
    stream += bytes;
  }
  ASSERT_EQ(8u, expected.size());
  // A step of the whole size makes no cut, 1 cuts at every byte, and 7 lets the cuts drift across
  // headers and payloads.
  for (size_t step : {stream.size(), size_t{1}, size_t{7}}) {
    std::vector<size_t> splits;
    for (size_t cut = step; cut < stream.size(); cut += step)
      splits.push_back(cut);
    WebSocketFrameDecoder decoder;
    std::vector<DecodedFrame> frames;
    ASSERT_TRUE(DecodeSplit(&decoder, stream, splits, &frames));
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      WebSocketFrameHead head = frames[i].head;
      // Cleared to match the expected heads. A wrongly decoded key would still show, as the
      // payload was unmasked with it.
      head.masking_key = {};
      EXPECT_EQ(expected[i].head, head) << i;
      EXPECT_EQ(expected[i].payload, frames[i].payload) << i;
    }
  }
  // The close frame is the last one in the script; its payload is already unmasked.
  const std::string& close = expected.back().payload;
  const WebSocketClosePayload parsed =
      DecodeWebSocketClosePayload(close.data(), close.size());
  EXPECT_EQ(1001, parsed.code);
  EXPECT_EQ("going away", parsed.reason);
}

}  // namespace
}  // namespace net

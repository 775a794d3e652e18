/*
 * Turns fuzzer bytes into checks of the WebSocket frame codec, comparing it with simple models
 * written here. The first byte picks one of four checks: raw bytes through the decoder, encoded
 * frames read back, the masking routine, or the close payload. The two frame checks share Decode,
 * which feeds the wire in blocks, and compare whole readings, meaning the finished frames plus the
 * error code. A mismatch ends in Diverged, whose abort the fuzzer sees as a crash. Values are
 * drawn from one FuzzInput in sequence, so reordering the draws changes what a saved input does.
 */
#include "net/websockets/test/websocket_frame_fuzz_entry_point.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/utf_validation.h"
#include "base/test/fuzz_input.h"
#include "net/websockets/websocket_frame.h"

namespace net::test {
namespace {

using base::test::FuzzInput;

// Never returns, so code after a failed check can rely on what was checked.
[[noreturn]] void Diverged(const char* what, const std::string& detail) {
  fprintf(stderr, "WebSocket frame codec: %s: %s\n", what, detail.c_str());
  abort();
}

// One frame as read: its head and its whole payload (still masked).
struct Frame {
  WebSocketFrameHead head;
  std::string payload;
};
struct Reading {
  std::vector<Frame> frames;  // whole frames only
  // Normal closure stands for no error; Decode insists that a failed decoder reports something
  // else.
  int error = kWebSocketNormalClosure;
};

// Unsigned bytes avoid sign extension. 01 00 gives 1 << 8 | 0 = 256. Eight bytes fill the result,
// so a longer input would lose its first ones.
uint64_t BigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (unsigned char c : bytes) value = value << 8 | c;
  return value;
}

// RFC 6455 section 5.2 with the codec's rules: lengths in their shortest
// form, below 2^31 and without the top bit; an incomplete frame at the end
// is left out.
Reading ReadByTheRules(std::string_view wire) {
  Reading reading;
  size_t at = 0;
  // The subtraction cannot wrap, because at moves only past frames that fit in the wire.
  while (wire.size() - at >= 2) {
    const unsigned char b0 = wire[at], b1 = wire[at + 1];
    size_t header = 2;
    uint64_t length = b1 & 0x7f;
    if (length == 126) {
      if (wire.size() - at < 4) break;
      length = BigEndian(wire.substr(at + 2, 2));
      // 126 announces a 16-bit length, so 00 7D (125) is refused: it fits the short form. Length
      // errors are returned before the key or payload is looked for, so a header cut off after its
      // length still counts as an error.
      if (length < 126) return reading.error = kWebSocketErrorProtocolError,
                               reading;
      header = 4;
    } else if (length == 127) {
      if (wire.size() - at < 10) break;
      length = BigEndian(wire.substr(at + 2, 8));
      // Has to come before the size limit: a length with the top bit set is also above 2^31 and
      // would otherwise be reported as too big.
      if (length >> 63 || length <= 65535)
        return reading.error = kWebSocketErrorProtocolError, reading;
      // The largest length let through is 2147483647.
      if (length >= (1ull << 31))
        return reading.error = kWebSocketErrorMessageTooBig, reading;
      header = 10;
    }
    Frame frame;
    frame.head.final = b0 & 0x80;
    frame.head.reserved1 = b0 & 0x40;
    frame.head.reserved2 = b0 & 0x20;
    frame.head.reserved3 = b0 & 0x10;
    frame.head.opcode = b0 & 0x0f;
    frame.head.masked = b1 & 0x80;
    frame.head.payload_length = length;
    if (frame.head.masked) {
      if (wire.size() - at < header + 4) break;
      memcpy(frame.head.masking_key.data(), wire.data() + at + header, 4);
      header += 4;
    }
    // The header bytes are known to be present by now, so this cannot wrap.
    if (wire.size() - at - header < length) break;
    frame.payload = std::string(wire.substr(at + header, length));
    reading.frames.push_back(std::move(frame));
    at += header + length;
  }
  return reading;
}

// The decoder over `wire` cut at `cuts`; pieces are joined into frames and
// checked against what the decoder promises of them.
Reading Decode(std::string_view wire, const std::vector<size_t>& cuts) {
  Reading reading;
  WebSocketFrameDecoder decoder;
  bool in_frame = false;
  Frame current;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    // A copy per block, so that a view into an earlier block fails the bounds check below. The
    // views die with the block, which is why payloads are appended to the frame within this pass.
    const std::string block(wire.substr(cuts[i], cuts[i + 1] - cuts[i]));
    std::vector<WebSocketFramePiece> pieces;
    // The result is looked at only after the pieces, since frames completed ahead of a bad header
    // in the same block belong to the reading too.
    const bool ok = decoder.Decode(block.data(), block.size(), &pieces);
    for (const WebSocketFramePiece& piece : pieces) {
      if (piece.head) {
        if (in_frame) Diverged("a head inside a frame", "");
        current = Frame{*piece.head, ""};
        in_frame = true;
      } else if (!in_frame) {
        Diverged("a piece without a head starts a frame", "");
      }
      // An empty view may point anywhere, so only views with bytes are checked.
      if (!piece.payload.empty() &&
          (piece.payload.data() < block.data() ||
           piece.payload.data() + piece.payload.size() >
               block.data() + block.size())) {
        Diverged("a payload view outside the input", "");
      }
      current.payload.append(piece.payload);
      if (piece.final_piece) {
        if (current.payload.size() != current.head.payload_length)
          Diverged("a frame's pieces do not add up to its length", "");
        reading.frames.push_back(std::move(current));
        in_frame = false;
      }
    }
    if (!ok) {
      reading.error = decoder.error_code();
      if (reading.error == kWebSocketNormalClosure)
        Diverged("a failure without its code", "");
      // 81 00 is a complete, empty final frame, so a decoder that had resumed would return a piece
      // for it.
      std::vector<WebSocketFramePiece> after;
      if (decoder.Decode("\x81\x00", 2, &after) || !after.empty())
        Diverged("the decoder went on after an error", "");
      return reading;
    }
  }
  // A frame still open here is dropped, as ReadByTheRules drops an incomplete one.
  return reading;
}

// Payload bytes, flags and keys are not printed, so readings that differ only there look the same
// in the message.
std::string Describe(const Reading& r) {
  std::string out = "error " + std::to_string(r.error) + " frames " +
                    std::to_string(r.frames.size());
  for (const Frame& f : r.frames) {
    out += " [op " + std::to_string(f.head.opcode) + " len " +
           std::to_string(f.head.payload_length) + "]";
  }
  return out;
}

bool SameReading(const Reading& a, const Reading& b) {
  if (a.error != b.error || a.frames.size() != b.frames.size()) return false;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    if (!(a.frames[i].head == b.frames[i].head) ||
        a.frames[i].payload != b.frames[i].payload) {
      return false;
    }
  }
  return true;
}

// 0 and size are always included, so the blocks cover the whole wire. Up to 11 more cuts are
// added, and equal ones make empty blocks: 0, 3, 3, 10 gives blocks of 3, 0 and 7 bytes.
std::vector<size_t> Cuts(size_t size, FuzzInput& in) {
  std::vector<size_t> cuts = {0, size};
  const int extra = in.Byte() % 12;
  for (int i = 0; i < extra; ++i) cuts.push_back(in.UpTo(size));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Raw bytes: the decoder in blocks against the rules in one pass.
void RawStream(FuzzInput& in) {
  const std::string wire(in.Bytes(in.UpTo(in.remaining())));
  const std::vector<size_t> cuts = Cuts(wire.size(), in);
  const Reading rules = ReadByTheRules(wire);
  const Reading decoded = Decode(wire, cuts);
  if (!SameReading(rules, decoded)) {
    Diverged("the decoder differs from the rules",
             "rules " + Describe(rules) + ", decoder " + Describe(decoded));
  }
}

// Frames written by the encoder, cut anywhere, read back as written.
void EncodedFrames(FuzzInput& in) {
  // Both sides of each change in length form: 125 is the last that fits the second byte, 126 to
  // 65535 take two more bytes, and 65536 takes eight.
  static constexpr uint64_t kLengths[] = {0, 1, 125, 126, 127, 65535, 65536};
  std::string wire;
  std::vector<Frame> sent;
  const int count = 1 + in.Byte() % 6;
  for (int i = 0; i < count; ++i) {
    Frame frame;
    // The low four bits are flags and the high four the opcode: 0x21 is a final frame with opcode
    // 2.
    const uint8_t bits = in.Byte();
    frame.head.final = bits & 1;
    frame.head.reserved1 = bits & 2;
    frame.head.reserved2 = bits & 4;
    frame.head.reserved3 = bits & 8;
    frame.head.opcode = bits >> 4;
    frame.head.masked = in.Byte() & 1;
    const uint8_t pick = in.Byte();
    frame.head.payload_length =
        pick < std::size(kLengths) ? kLengths[pick] : in.UpTo(300);
    if (frame.head.masked) {
      for (uint8_t& b : frame.head.masking_key) b = in.Byte();
    }
    // The longest header: 2 bytes, 8 of length and 4 of key.
    char header[14];
    const int written = EncodeWebSocketFrameHeader(
        frame.head, frame.head.masking_key, header, sizeof(header));
    if (written != static_cast<int>(WebSocketFrameHeaderLength(frame.head)))
      Diverged("the header is not as long as its length says", "");
    char too_short[13];
    memset(too_short, 0x5a, sizeof(too_short));
    // One byte less than needed, at most 13. The encoder must answer -4 and leave the whole fill
    // pattern intact, with no partial header.
    const size_t short_size = static_cast<size_t>(written) - 1;
    if (EncodeWebSocketFrameHeader(frame.head, frame.head.masking_key,
                                   too_short, short_size) != -4 ||
        std::any_of(too_short, too_short + sizeof(too_short),
                    [](char c) { return c != 0x5a; })) {
      Diverged("a short buffer was written or not refused", "");
    }
    wire.append(header, static_cast<size_t>(written));
    frame.payload.assign(frame.head.payload_length, '\0');
    // The payload goes out as drawn, without applying the mask, because Decode also hands it back
    // still masked.
    for (char& c : frame.payload) c = static_cast<char>(in.Byte());
    wire += frame.payload;
    sent.push_back(std::move(frame));
  }
  const Reading decoded = Decode(wire, Cuts(wire.size(), in));
  Reading expected;
  expected.frames = sent;
  if (!SameReading(expected, decoded)) {
    Diverged("encoded frames do not read back",
             "sent " + Describe(expected) + ", decoded " + Describe(decoded));
  }
}

// The masking routine at any offset and alignment against the byte loop.
void Masking(FuzzInput& in) {
  WebSocketMaskKey key;
  for (uint8_t& b : key) b = in.Byte();
  const uint64_t offset = in.U32();
  // Shifts the data by 0 to 15 bytes. With 16 spare bytes in storage, at least one is left behind
  // the data to reveal an overrun.
  const size_t misalign = in.Byte() % 16;
  const std::string_view bytes = in.Bytes(in.UpTo(in.remaining()));
  std::vector<char> storage(bytes.size() + 16);
  char* data = storage.data() + misalign;
  memcpy(data, bytes.data(), bytes.size());
  ApplyWebSocketMask(key, offset, data, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The offset continues the key from earlier payload: at offset 3 the first byte uses key[3]
    // and the next key[0].
    const char want = static_cast<char>(bytes[i] ^ key[(offset + i) % 4]);
    if (data[i] != want) Diverged("masking differs from the byte loop", "");
  }
  // Storage began as zeros, so a stray XOR with a nonzero key byte shows in the margins.
  const auto untouched = [](char c) { return c == 0; };
  if (!std::all_of(storage.data(), data, untouched) ||
      !std::all_of(data + bytes.size(), storage.data() + storage.size(),
                   untouched)) {
    Diverged("masking wrote outside its data", "");
  }
}

// The close payload against the rules.
void ClosePayload(FuzzInput& in) {
  const std::string payload(in.Bytes(in.UpTo(in.remaining())));
  const WebSocketClosePayload got =
      DecodeWebSocketClosePayload(payload.data(), payload.size());
  // An empty payload is no error and yields 1005, the code for no status received.
  uint16_t code = 1005;
  bool error = false;
  // One byte cannot hold the two-byte code.
  if (payload.size() == 1) {
    code = 1002, error = true;
  } else if (payload.size() >= 2) {
    code = static_cast<uint16_t>(
        BigEndian(std::string_view(payload).substr(0, 2)));
    // These codes are reserved for local reporting and must not arrive in a frame. Other values
    // are kept as they came: 03 E8 gives 1000.
    if (code == 1005 || code == 1006 || code == 1015) {
      code = 1002, error = true;
    } else if (!base::IsWellFormedUtf8(std::string_view(payload).substr(2))) {
      code = 1002, error = true;
    }
  }
  if (got.code != code || got.error.has_value() != error)
    Diverged("the close payload differs from the rules",
             std::to_string(got.code) + " against " + std::to_string(code));
  if (!error && payload.size() > 2 && got.reason != payload.substr(2))
    Diverged("the close reason differs", "");
}

}  // namespace

void FuzzWebSocketFrameDecoder(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // The remainder 3 falls to the default. Changing the divisor or the case order sends saved
  // inputs to other checks.
  switch (in.Byte() % 4) {
    case 0:
      RawStream(in);
      break;
    case 1:
      EncodedFrames(in);
      break;
    case 2:
      Masking(in);
      break;
    default:
      ClosePayload(in);
      break;
  }
}

}  // namespace net::test

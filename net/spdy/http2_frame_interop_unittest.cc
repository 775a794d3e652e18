// Our frame encoder and decoder against Debian's python3-hyperframe: for
// each frame of the table hyperframe builds its own frame of the same
// content; its parse of our bytes must read as its parse of its own, our
// decoder must report the same events for both, and where the encoding
// leaves no choice the bytes must be equal.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"
#include "net/spdy/hpack_encoder.h"
#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"

namespace net {
namespace {

// Each input line: NAME OURS BLOCK EXPRESSION, where OURS is our bytes and
// BLOCK an HPACK block the expression may use as `block` (both hex with an
// "x" prefix), and EXPRESSION a list of hyperframe frames. Answers three
// lines per input: its bytes, its description of ours, of its own.
constexpr char kOracle[] = R"py(
import binascii, sys
from hpack import Decoder
from hyperframe.frame import *

def unhex(t):
    return binascii.unhexlify(t[1:])

ATTRS = ('data', 'pad_length', 'settings', 'opaque_data', 'last_stream_id',
         'error_code', 'additional_data', 'window_increment', 'depends_on',
         'stream_weight', 'exclusive', 'origin', 'field')

def describe(raw):
    frames, pos, decoder, block = [], 0, Decoder(), b''
    while pos < len(raw):
        frame, length = Frame.parse_frame_header(memoryview(raw[pos:pos + 9]))
        frame.parse_body(memoryview(raw[pos + 9:pos + 9 + length]))
        pos += 9 + length
        parts = [type(frame).__name__, str(frame.stream_id),
                 ','.join(sorted(frame.flags))]
        for attr in ATTRS:
            if not hasattr(frame, attr):
                continue
            value = getattr(frame, attr)
            if isinstance(value, (bytes, bytearray, memoryview)):
                value = binascii.hexlify(bytes(value)).decode()
            elif isinstance(value, dict):
                value = sorted(value.items())
            parts.append('%s=%s' % (attr, value))
        if isinstance(frame, (HeadersFrame, ContinuationFrame)):
            block += bytes(frame.data)
            if 'END_HEADERS' in frame.flags:
                parts.append('headers=%s' % decoder.decode(block, raw=True))
                block = b''
        frames.append(' '.join(parts))
    if pos != len(raw):
        frames.append('trailing bytes')
    return ' | '.join(frames)

for line in sys.stdin:
    name, ours, block, expression = line.rstrip('\n').split(' ', 3)
    block = unhex(block)
    theirs = b''.join(f.serialize() for f in eval(expression))
    print('x' + binascii.hexlify(theirs).decode())
    print(describe(unhex(ours)))
    print(describe(theirs))
    sys.stdout.flush()
)py";

// The oracle cuts the first character off with `t[1:]`, so empty input still travels as the token
// "x". The bytes are read as unsigned char because a negative char would index before kDigits:
// 0xa9 must give "a9".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Undoes Hex: it starts at index 1 to pass the prefix and takes whole pairs only, so "x0a" gives
// one byte and a bare "x" gives an empty string. std::stoi throws on a pair that does not start
// with a hex digit.
std::string Unhex(std::string_view token) {
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); i += 2)
    out.push_back(static_cast<char>(
        std::stoi(std::string(token.substr(i, 2)), nullptr, 16)));
  return out;
}

// Builds a new visitor and decoder for each call, so no HPACK state or half-read frame of one case
// reaches another. A decoding failure is not returned here; it shows up as an "error" line in the
// text.
std::string Events(const std::string& bytes) {
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  decoder.ProcessInput(bytes.data(), bytes.size());
  return visitor.Text();
}

// One row of the table. `name` must hold no space, because the oracle splits its line at the first
// three spaces; `expression` comes last and so may hold spaces, but not a line break. With
// `same_bytes` false the raw bytes are not compared, while the descriptions and events still are.
struct Case {
  const char* name;
  SpdyFrameIR frame;
  const char* expression;
  bool same_bytes;
};

// With `extra_bytes` zero there is no "x-big" field at all, not an empty one. The pseudo headers
// go in first, as HTTP/2 wants them ahead of regular fields.
Http2HeaderBlock Request(size_t extra_bytes) {
  Http2HeaderBlock block;
  block.Insert(":method", "GET");
  block.Insert(":scheme", "https");
  block.Insert(":authority", "a.example");
  block.Insert(":path", "/index.html");
  if (extra_bytes) block.Insert("x-big", std::string(extra_bytes, 'b'));
  return block;
}

// Each row states the same frame twice, once as our struct and once as Python source, so a change
// to one side needs the same change to the other.
std::vector<Case> Cases() {
  SpdySettingsIR settings;
  // hyperframe writes settings in the order of its dict, so the expression below lists the ids in
  // the same ascending order for the bytes to match.
  settings.values = {{1, 65536}, {2, 0}, {4, 6291456}, {6, 262144}};
  SpdySettingsIR ack;
  ack.is_ack = true;
  SpdyHeadersIR headers;
  headers.stream_id = 1;
  headers.header_block = Request(0);
  headers.fin = true;
  headers.has_priority = true;
  // Weights here run from 1 to 256, while the wire and hyperframe hold one less: 42 here is
  // stream_weight=41 in the expression, and 200 in the "priority" row is 199.
  headers.weight = 42;
  headers.parent_stream_id = 0;
  // The letter b takes 6 bits in the HPACK Huffman code, so 30000 of them make 22500 bytes. That
  // is over the 16384 bytes of one frame and under two, which is why the expression cuts the block
  // once, at 16384. A much larger value would need more ContinuationFrames there.
  SpdyHeadersIR split;
  split.stream_id = 3;
  // Larger than one frame even with Huffman codes.
  split.header_block = Request(30000);
  // Numbers are big-endian on the wire: the ping id 0x0102030405060708 is the bytes 1 to 8, hence
  // bytes(range(1, 9)).
  return {
      {"data", SpdyDataIR{1, "hello", true, false, 0},
       "[DataFrame(1, b'hello', flags=['END_STREAM'])]", true},
      {"data-padded", SpdyDataIR{3, "abc", false, true, 9},
       "[DataFrame(3, b'abc', flags=['PADDED'], pad_length=9)]", true},
      {"settings", settings,
       "[SettingsFrame(0, settings={1: 65536, 2: 0, 4: 6291456, 6: 262144})]",
       true},
      {"settings-ack", ack, "[SettingsFrame(0, flags=['ACK'])]", true},
      {"ping", SpdyPingIR{0x0102030405060708, false},
       "[PingFrame(0, opaque_data=bytes(range(1, 9)))]", true},
      {"ping-ack", SpdyPingIR{42, true},
       "[PingFrame(0, opaque_data=(42).to_bytes(8, 'big'), flags=['ACK'])]",
       true},
      {"goaway", SpdyGoAwayIR{7, 2, "bye"},
       "[GoAwayFrame(0, last_stream_id=7, error_code=2, "
       "additional_data=b'bye')]",
       true},
      {"window-update-connection", SpdyWindowUpdateIR{0, 65535},
       "[WindowUpdateFrame(0, window_increment=65535)]", true},
      {"window-update-stream", SpdyWindowUpdateIR{5, 1},
       "[WindowUpdateFrame(5, window_increment=1)]", true},
      {"rst-stream", SpdyRstStreamIR{9, 8}, "[RstStreamFrame(9, error_code=8)]",
       true},
      {"priority", SpdyPriorityIR{11, 3, 200, true},
       "[PriorityFrame(11, depends_on=3, stream_weight=199, exclusive=True)]",
       true},
      {"headers-with-priority", headers,
       "[HeadersFrame(1, block, flags=['END_STREAM', 'END_HEADERS', "
       "'PRIORITY'], depends_on=0, stream_weight=41, exclusive=False)]",
       true},
      {"headers-and-continuation", split,
       "[HeadersFrame(3, block[:16384]), "
       "ContinuationFrame(3, block[16384:], flags=['END_HEADERS'])]",
       true},
      {"altsvc", SpdyAltSvcIR{0, "https://a.example", "h2=\":443\""},
       "[AltSvcFrame(0, origin=b'https://a.example', field=b'h2=\":443\"')]",
       true},
  };
}

// Runs in two passes: the first encodes every case and gathers one input line for each, the second
// walks the answers of a single Python run in the same order. `ours` is indexed like `cases`,
// which ties an answer to its row.
TEST(Http2FrameInteropTest, AgainstPythonHyperframe) {
  const std::vector<Case> cases = Cases();
  std::vector<std::string> ours;
  std::string input;
  for (const Case& c : cases) {
    // The encoder and the HpackEncoder below are both new for each case. They must start from the
    // same empty dynamic table, or `block` would differ from the block inside our frame and the
    // bytes could not match.
    Http2FrameEncoder encoder;
    ours.push_back(encoder.SerializeFrame(c.frame));
    std::string block;
    // Other frame types leave `block` empty; it is still sent, as "x", to keep the four parts of
    // the line in place.
    if (const auto* headers = std::get_if<SpdyHeadersIR>(&c.frame)) {
      HpackEncoder hpack;
      block = hpack.EncodeHeaderBlock(headers->header_block);
    }
    input += std::string(c.name) + " " + Hex(ours.back()) + " " + Hex(block) +
             " " + c.expression + "\n";
  }
  std::optional<std::string> output =
      base::testing_oracle::RunScript(ZV_H2_PYTHON3, kOracle, input);
  // Has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(output) << "python3 with Debian's python3-hyperframe is needed";
  std::istringstream lines(*output);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string theirs, their_view_of_ours, their_view_of_theirs;
    // A script that stops midway leaves too few lines. Ending the test here avoids comparing empty
    // strings, which would be equal to each other.
    ASSERT_TRUE(std::getline(lines, theirs));
    ASSERT_TRUE(std::getline(lines, their_view_of_ours));
    ASSERT_TRUE(std::getline(lines, their_view_of_theirs));
    EXPECT_EQ(their_view_of_theirs, their_view_of_ours);
    const std::string their_bytes = Unhex(theirs);
    EXPECT_EQ(Events(their_bytes), Events(ours[i]));
    // Two failed decodes could report the same events and pass the comparison above, so errors are
    // ruled out separately. The search covers the whole text, so no case may carry the word
    // "error" in its own payload or fields.
    EXPECT_EQ(std::string::npos, Events(ours[i]).find("error"));
    if (cases[i].same_bytes) {
      // Compared as hex so that a mismatch prints readably.
      EXPECT_EQ(theirs, Hex(ours[i]));
    }
  }
}

}  // namespace
}  // namespace net

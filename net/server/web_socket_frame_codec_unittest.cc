#include "net/server/web_socket_frame_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "net/server/web_socket_frames_for_testing.h"

namespace net {
namespace {

struct Decoded {
  FrameReadResult result;
  size_t consumed = 0;
  std::string message;
};

Decoded Decode(WebSocketFrameCodec& codec, std::string_view bytes) {
  Decoded decoded;
  decoded.result = codec.DecodeFrame(bytes, &decoded.consumed, &decoded.message);
  return decoded;
}

TEST(WebSocketFrameCodecTest, DecodesMessagesAndControlFrames) {
  auto codec = WebSocketFrameCodec::CreateServer();
  const std::string two = ClientFrame(kFin | kOpCodeText, "hello") +
                          ClientFrame(kFin | kOpCodeText, "world");
  Decoded first = Decode(*codec, two);
  EXPECT_EQ(FrameReadResult::kFinalFrame, first.result);
  EXPECT_EQ(11u, first.consumed);
  EXPECT_EQ("hello", first.message);
  EXPECT_EQ("world", Decode(*codec, std::string_view(two).substr(11)).message);

  Decoded ping = Decode(*codec, ClientFrame(kFin | kOpCodePing, "abc"));
  EXPECT_EQ(FrameReadResult::kPing, ping.result);
  EXPECT_EQ("abc", ping.message);
  EXPECT_EQ(FrameReadResult::kPong,
            Decode(*codec, ClientFrame(kFin | kOpCodePong, "x")).result);
  EXPECT_EQ(FrameReadResult::kClose,
            Decode(*codec, ClientFrame(kFin | kOpCodeClose, "\x03\xE8")).result);

  const std::string big(70000, 'b');
  EXPECT_EQ(big, Decode(*codec, ClientFrame(kFin | kOpCodeText, big)).message);
}

TEST(WebSocketFrameCodecTest, JoinsFragments) {
  auto codec = WebSocketFrameCodec::CreateServer();
  EXPECT_EQ(FrameReadResult::kFragment,
            Decode(*codec, ClientFrame(kOpCodeText, "a")).result);
  EXPECT_EQ(FrameReadResult::kFragment,
            Decode(*codec, ClientFrame(kOpCodeContinuation, "b")).result);
  // A ping between fragments does not disturb the message.
  EXPECT_EQ(FrameReadResult::kPing,
            Decode(*codec, ClientFrame(kFin | kOpCodePing, "")).result);
  Decoded last = Decode(*codec, ClientFrame(kFin | kOpCodeContinuation, "c"));
  EXPECT_EQ(FrameReadResult::kFinalFrame, last.result);
  EXPECT_EQ("abc", last.message);
}

TEST(WebSocketFrameCodecTest, WaitsForWholeFrames) {
  auto codec = WebSocketFrameCodec::CreateServer();
  const std::string frame = ClientFrame(kFin | kOpCodeText, std::string(300, 'x'));
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, frame.size() - 1}) {
    Decoded partial = Decode(*codec, std::string_view(frame).substr(0, size));
    EXPECT_EQ(FrameReadResult::kIncomplete, partial.result) << size;
    EXPECT_EQ(0u, partial.consumed) << size;
  }
}

TEST(WebSocketFrameCodecTest, ProtocolErrors) {
  const struct {
    const char* name;
    std::string frame;
  } cases[] = {
      {"unmasked", ClientFrame(kFin | kOpCodeText, "hello", false)},
      {"binary", ClientFrame(kFin | kOpCodeBinary, "b")},
      {"reserved op code", ClientFrame(kFin | 0x3, "b")},
      {"rsv2", ClientFrame(kFin | 0x20 | kOpCodeText, "b")},
      {"rsv3", ClientFrame(kFin | 0x10 | kOpCodeText, "b")},
      {"compressed without the extension",
       ClientFrame(kFin | kRsv1 | kOpCodeText, "\x01")},
      {"fragmented ping", ClientFrame(kOpCodePing, "p")},
      {"long ping", ClientFrame(kFin | kOpCodePing, std::string(126, 'p'))},
      {"compressed pong", ClientFrame(kFin | kRsv1 | kOpCodePong, "")},
      {"close with a one-byte payload", ClientFrame(kFin | kOpCodeClose, "\x03")},
      // RFC 6455 asks for the shortest form of every length.
      {"5 in two bytes",
       std::string("\x81\xFE\x00\x05\x12\x34\x56\x78", 8) + "hello"},
      {"126 in eight bytes",
       std::string("\x81\xFF\0\0\0\0\0\0\0\x7E\x12\x34\x56\x78", 14) +
           std::string(126, 'x')},
  };
  for (const auto& c : cases) {
    auto codec = WebSocketFrameCodec::CreateServer();
    EXPECT_EQ(FrameReadResult::kError, Decode(*codec, c.frame).result) << c.name;
  }
}

TEST(WebSocketFrameCodecTest, BoundsMessageSizeAndFragmentCount) {
  auto codec = WebSocketFrameCodec::CreateServer();
  codec->set_max_message_size(10);
  EXPECT_EQ(FrameReadResult::kFinalFrame,
            Decode(*codec, ClientFrame(kFin | kOpCodeText, "0123456789")).result);
  // Refused from its header alone, before the payload arrives.
  const std::string too_big = ClientFrame(kFin | kOpCodeText, "0123456789a");
  Decoded refused = Decode(*codec, std::string_view(too_big).substr(0, 2));
  EXPECT_EQ(FrameReadResult::kMessageTooBig, refused.result);
  EXPECT_EQ(0u, refused.consumed);

  auto fragmented = WebSocketFrameCodec::CreateServer();
  fragmented->set_max_message_size(10);
  EXPECT_EQ(FrameReadResult::kFragment,
            Decode(*fragmented, ClientFrame(kOpCodeText, "012345")).result);
  EXPECT_EQ(6u, fragmented->pending_size());
  // A ping is no part of the message: the bound does not apply to it.
  EXPECT_EQ(FrameReadResult::kPing,
            Decode(*fragmented, ClientFrame(kFin | kOpCodePing, "0123456789a"))
                .result);
  EXPECT_EQ(
      FrameReadResult::kMessageTooBig,
      Decode(*fragmented, ClientFrame(kFin | kOpCodeContinuation, "67890"))
          .result);
  // What the refused message had sent is dropped.
  EXPECT_EQ(0u, fragmented->pending_size());

  auto many = WebSocketFrameCodec::CreateServer();
  const std::string empty_fragment = ClientFrame(kOpCodeContinuation, "");
  for (size_t i = 0; i < WebSocketFrameCodec::kMaxFragments; ++i) {
    ASSERT_EQ(FrameReadResult::kFragment, Decode(*many, empty_fragment).result);
  }
  EXPECT_EQ(FrameReadResult::kMessageTooBig,
            Decode(*many, ClientFrame(kFin | kOpCodeContinuation, "")).result);
}

// The head of a masked text frame announcing `length` bytes, with the
// first payload bytes after it.
std::string HeadAnnouncing(uint64_t length) {
  std::string head = "\x81\xFF";
  for (int i = 7; i >= 0; --i)
    head += static_cast<char>((length >> (8 * i)) & 0xFF);
  return head + "\x12\x34\x56\x78" + "abc";
}

// Every length a head can announce is judged from the head alone: up to
// the bound the frame is waited for, beyond it (however far) the message
// is refused as too big, and a length with its top bit set, which no
// frame may have, is a protocol error of its own.
TEST(WebSocketFrameCodecTest, JudgesEveryAnnouncedLengthFromTheHead) {
  constexpr uint64_t kBound = 104857600;
  const struct {
    uint64_t length;
    FrameReadResult result;
  } cases[] = {
      {kBound, FrameReadResult::kIncomplete},
      {kBound + 1, FrameReadResult::kMessageTooBig},
      {(uint64_t{1} << 31) - 1, FrameReadResult::kMessageTooBig},
      {uint64_t{1} << 31, FrameReadResult::kMessageTooBig},
      {uint64_t{1} << 32, FrameReadResult::kMessageTooBig},
      {(uint64_t{1} << 63) - 1, FrameReadResult::kMessageTooBig},
      {uint64_t{1} << 63, FrameReadResult::kForbiddenLength},
      {UINT64_MAX, FrameReadResult::kForbiddenLength},
  };
  for (const auto& c : cases) {
    auto codec = WebSocketFrameCodec::CreateServer();
    codec->set_max_message_size(kBound);
    Decoded decoded = Decode(*codec, HeadAnnouncing(c.length));
    EXPECT_EQ(c.result, decoded.result) << c.length;
    EXPECT_EQ(0u, decoded.consumed) << c.length;
  }
}

// After the refusal of a frame however long, its payload is skipped as it
// comes.
TEST(WebSocketFrameCodecTest, SkipsTheLongestFramesAfterARefusal) {
  for (uint64_t length : {uint64_t{1} << 31, (uint64_t{1} << 63) - 1}) {
    auto codec = WebSocketFrameCodec::CreateServer();
    const std::string head = HeadAnnouncing(length);
    size_t consumed = 0;
    EXPECT_EQ(FrameReadResult::kIncomplete, codec->SkipFrames(head, &consumed))
        << length;
    EXPECT_EQ(head.size(), consumed) << length;
    // The peer's close frame is still payload of that frame.
    EXPECT_EQ(FrameReadResult::kIncomplete,
              codec->SkipFrames(ClientFrame(kFin | kOpCodeClose, "\x03\xE8"),
                                &consumed))
        << length;
  }
}

// After this end's close frame: whatever the peer still sends is skipped
// in whatever pieces it arrives, up to the head of the peer's close frame.
TEST(WebSocketFrameCodecTest, SkipsFramesUntilThePeersClose) {
  const std::string close = ClientFrame(kFin | kOpCodeClose, "\x03\xE8");
  const std::string skipped =
      ClientFrame(kOpCodeContinuation, std::string(70000, 'a')) +
      ClientFrame(kFin | kOpCodePing, "p") +
      ClientFrame(kFin | kOpCodeContinuation, "end");
  const std::string bytes = skipped + close;
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}, bytes.size()}) {
    SCOPED_TRACE(piece);
    auto codec = WebSocketFrameCodec::CreateServer();
    size_t offset = 0;
    size_t unconsumed = 0;  // Bytes of an incomplete head kept for later.
    FrameReadResult result = FrameReadResult::kIncomplete;
    while (result == FrameReadResult::kIncomplete && offset < bytes.size()) {
      const size_t size = std::min(piece, bytes.size() - offset);
      size_t consumed = 0;
      result = codec->SkipFrames(std::string_view(bytes).substr(
                                     offset - unconsumed, unconsumed + size),
                                 &consumed);
      offset += size;
      unconsumed = unconsumed + size - consumed;
      // A head is at most 14 bytes; nothing else is kept.
      ASSERT_LE(unconsumed, 14u);
    }
    EXPECT_EQ(FrameReadResult::kClose, result);
    // Stopped at the close frame, which is left for the caller.
    EXPECT_EQ(skipped.size(), offset - unconsumed);
  }

  auto codec = WebSocketFrameCodec::CreateServer();
  size_t consumed = 0;
  EXPECT_EQ(FrameReadResult::kError,
            codec->SkipFrames(std::string("\x81\xFF\x80\0\0\0\0\0\0\0", 10),
                              &consumed));
}

TEST(WebSocketFrameCodecTest, InflatesWithinTheBound) {
  const std::string zeros(2 * 1048576, '\0');
  const std::string frame =
      ClientFrame(kFin | kRsv1 | kOpCodeText, DeflateWithZlib(zeros));
  ASSERT_LT(frame.size(), 10000u);

  auto codec = DeflateCodec();
  codec->set_max_message_size(4 * 1048576);
  Decoded inflated = Decode(*codec, frame);
  EXPECT_EQ(FrameReadResult::kFinalFrame, inflated.result);
  EXPECT_TRUE(inflated.message == zeros);

  auto bounded = DeflateCodec();
  bounded->set_max_message_size(1048576);
  EXPECT_EQ(FrameReadResult::kMessageTooBig, Decode(*bounded, frame).result);

  auto garbage = DeflateCodec();
  EXPECT_EQ(FrameReadResult::kError,
            Decode(*garbage, ClientFrame(kFin | kRsv1 | kOpCodeText,
                                         "\xFF\xFF\xFF\xFF"))
                .result);
}

TEST(WebSocketFrameCodecTest, InflatesAgainstTheHistoryOfEarlierMessages) {
  ZlibSender sender;
  auto codec = DeflateCodec();
  // Longer than one inflate chunk, so that the later copies are matches
  // reaching back into earlier messages.
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += std::to_string(i * 7919);
  for (const std::string& message : {text, text, text.substr(100), text}) {
    Decoded decoded = Decode(
        *codec, ClientFrame(kFin | kRsv1 | kOpCodeText, sender.Deflate(message)));
    EXPECT_EQ(FrameReadResult::kFinalFrame, decoded.result);
    EXPECT_TRUE(decoded.message == message);
  }
}

// A message that inflates within one output chunk is measured from what
// the decompressor holds, a longer one on a copy: both are bounded alike,
// at the limit exactly, and a message taken whole leaves the history right
// for the next one.
TEST(WebSocketFrameCodecTest, BoundsInflatedSizeAroundTheOutputChunk) {
  constexpr size_t kChunk = WebSocketFrameCodec::kInflateChunkSize;
  for (size_t size : {size_t{200}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
    SCOPED_TRACE(size);
    // Repetitive, so that it compresses well below the limit.
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += std::to_string(i % 10);
    text.resize(size);
    for (size_t limit : {size, size - 1}) {
      ZlibSender sender;
      auto codec = DeflateCodec();
      codec->set_max_message_size(limit);
      Decoded first = Decode(*codec, ClientFrame(kFin | kRsv1 | kOpCodeText,
                                                 sender.Deflate(text)));
      if (limit < size) {
        EXPECT_EQ(FrameReadResult::kMessageTooBig, first.result);
        continue;
      }
      ASSERT_EQ(FrameReadResult::kFinalFrame, first.result);
      EXPECT_TRUE(first.message == text);
      Decoded again = Decode(*codec, ClientFrame(kFin | kRsv1 | kOpCodeText,
                                                 sender.Deflate(text)));
      ASSERT_EQ(FrameReadResult::kFinalFrame, again.result);
      EXPECT_TRUE(again.message == text);
    }
  }
}

// `text` the way a client that does not sync flush ends a message: raw
// deflate ended by a final block, referring back into `dictionary` (the
// window it kept) when one is given.
std::string DeflateToFinalBlock(const std::string& text,
                                const std::string& dictionary = "") {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8,
                               Z_DEFAULT_STRATEGY));
  if (!dictionary.empty()) {
    EXPECT_EQ(Z_OK,
              deflateSetDictionary(
                  &stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                  dictionary.size()));
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

// A client may end a message with a final block, bare or followed by
// padding; the messages after it still inflate, a fresh one or one that
// refers back into the first, also when the first is measured on a copy
// (beyond one output chunk).
TEST(WebSocketFrameCodecTest, InflatesMessagesAfterAFinalBlock) {
  constexpr size_t kChunk = WebSocketFrameCodec::kInflateChunkSize;
  for (size_t size : {size_t{200}, 3 * kChunk}) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += std::to_string(i * 7919);
    text.resize(size);
    const std::string fresh = DeflateWithZlib("fresh");
    const std::string refers_back = DeflateToFinalBlock(text, text);
    ASSERT_LT(refers_back.size(), DeflateToFinalBlock(text).size());
    for (size_t padding : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message()
                   << size << " bytes, " << padding << " padding bytes");
      auto codec = DeflateCodec();
      const std::string first =
          ClientFrame(kFin | kRsv1 | kOpCodeText,
                      DeflateToFinalBlock(text) + std::string(padding, '\0'));
      const std::string rfc_hello =
          ClientFrame(kFin | kRsv1 | kOpCodeText,
                      std::string("\xf3\x48\xcd\xc9\xc9\x07\x00\x00", 8));
      struct Expected {
        std::string frame;
        std::string message;
      } expected[] = {
          {first, text},
          {ClientFrame(kFin | kRsv1 | kOpCodeText, fresh), "fresh"},
          {first, text},
          {ClientFrame(kFin | kRsv1 | kOpCodeText, refers_back), text},
          {rfc_hello, "Hello"},
          {ClientFrame(kFin | kRsv1 | kOpCodeText, fresh), "fresh"},
      };
      for (const Expected& e : expected) {
        Decoded decoded = Decode(*codec, e.frame);
        EXPECT_EQ(FrameReadResult::kFinalFrame, decoded.result);
        EXPECT_EQ(e.frame.size(), decoded.consumed);
        EXPECT_TRUE(decoded.message == e.message) << decoded.message.size();
      }
    }
  }
}

TEST(WebSocketFrameCodecTest, EncodesLengthsAndCompression) {
  auto codec = WebSocketFrameCodec::CreateServer();
  std::string frame;
  codec->EncodeTextFrame(std::string(125, 'a'), &frame);
  EXPECT_EQ(std::string("\x81\x7D"), frame.substr(0, 2));
  codec->EncodeTextFrame(std::string(126, 'a'), &frame);
  EXPECT_EQ(std::string("\x81\x7E\x00\x7E", 4), frame.substr(0, 4));
  EXPECT_EQ(130u, frame.size());
  codec->EncodeTextFrame(std::string(65536, 'a'), &frame);
  EXPECT_EQ(std::string("\x81\x7F\0\0\0\0\0\x01\0\0", 10), frame.substr(0, 10));
  codec->EncodePongFrame("abc", &frame);
  EXPECT_EQ("\x8A\x03"
            "abc",
            frame);
  codec->EncodeCloseFrame("\x03\xE8", &frame);
  EXPECT_EQ("\x88\x02\x03\xE8", frame);

  auto deflating = DeflateCodec();
  deflating->EncodeTextFrame("", &frame);
  EXPECT_EQ(std::string("\xC1\x01\x00", 3), frame);
  deflating->EncodeTextFrame(std::string(1000, 'z'), &frame);
  EXPECT_EQ('\xC1', frame[0]);
  EXPECT_LT(frame.size(), 100u);
  // zlib reads it back (with the tail the sender left out).
  std::string payload = frame.substr(2) + std::string("\0\0\xFF\xFF", 4);
  z_stream stream{};
  ASSERT_EQ(Z_OK, inflateInit2(&stream, -15));
  std::string out(2000, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(payload.data());
  stream.avail_in = payload.size();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(Z_OK, inflate(&stream, Z_SYNC_FLUSH));
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  EXPECT_EQ(std::string(1000, 'z'), out);
}

TEST(WebSocketFrameCodecTest, NegotiatesPermessageDeflate) {
  const struct {
    const char* offer;
    bool parses;
    const char* answer;  // Empty: no compression.
  } cases[] = {
      {"permessage-deflate; client_max_window_bits", true,
       "permessage-deflate; client_max_window_bits=15"},
      {"foo, permessage-deflate; server_no_context_takeover", true,
       "permessage-deflate; server_no_context_takeover"},
      {"permessage-deflate; server_max_window_bits=08, permessage-deflate", true,
       "permessage-deflate"},
      {"permessage-deflate; server_max_window_bits=\"10\"", true,
       "permessage-deflate; server_max_window_bits=10"},
      // Malformed offers of compression and nothing sound after them: the
      // client cannot have what it asked for.
      {"permessage-deflate; client_no_context_takeover; "
       "client_no_context_takeover",
       false, ""},
      {"permessage-deflate; x=1", false, ""},
      {"permessage-deflate; server_max_window_bits=99", false, ""},
      {"foo, permessage-deflate; client_max_window_bits=7", false, ""},
      // A malformed offer followed by another extension only.
      {"permessage-deflate; x=1, foo", false, ""},
      {"foo", true, ""},
      {"", false, ""},
      {"permessage-deflate;", false, ""},
      {"a,,b", false, ""},
  };
  for (const auto& c : cases) {
    DeflateParameters parameters;
    std::string failure;
    auto codec =
        WebSocketFrameCodec::CreateServer(c.offer, &parameters, &failure);
    ASSERT_EQ(c.parses, codec != nullptr) << c.offer;
    if (!codec) {
      EXPECT_FALSE(failure.empty()) << c.offer;
      continue;
    }
    EXPECT_EQ(*c.answer != '\0', codec->deflate_enabled()) << c.offer;
    if (codec->deflate_enabled()) {
      EXPECT_EQ(c.answer, DeflateParametersToExtension(parameters).ToString())
          << c.offer;
    }
  }
}

}  // namespace
}  // namespace net

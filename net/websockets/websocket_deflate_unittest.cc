// The compressor and decompressor against each other and against python3's
// zlib as an independent peer.
#include <zlib.h>

#include <optional>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "gtest/gtest.h"
#include "net/websockets/websocket_compressor.h"
#include "net/websockets/websocket_decompressor.h"

namespace net {
namespace {

constexpr size_t kCapacity = 16384;

std::string Compress(WebSocketCompressor* compressor, const std::string& text) {
  EXPECT_TRUE(compressor->AddBytes(text.data(), text.size()));
  EXPECT_TRUE(compressor->Finish());
  return compressor->GetOutput(compressor->CurrentOutputSize());
}

// Inflates one message fed in `step`-byte AddBytes calls and taken in
// `take`-byte slices; nothing on failure.
std::optional<std::string> Decompress(WebSocketDecompressor* decompressor,
                                      const std::string& compressed,
                                      size_t step = 0, size_t take = kCapacity) {
  if (step == 0) step = std::max<size_t>(compressed.size(), 1);
  std::string out;
  for (size_t i = 0; i < compressed.size(); i += step) {
    const size_t size = std::min(step, compressed.size() - i);
    if (!decompressor->AddBytes(compressed.data() + i, size)) return {};
  }
  if (!decompressor->Finish()) return {};
  while (decompressor->CurrentOutputSize() > 0) {
    EXPECT_LE(decompressor->CurrentOutputSize(), kCapacity);
    std::optional<std::string> slice = decompressor->GetOutput(take);
    if (!slice) return {};
    out += *slice;
  }
  return out;
}

// Text that compresses, with back references far enough to need the
// whole window.
std::string Sample(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string block(700, '\0');
  for (char& c : block) c = static_cast<char>('a' + random() % 26);
  std::string text;
  while (text.size() < size) text += block.substr(0, 100 + random() % 600);
  text.resize(size);
  return text;
}

TEST(WebSocketDeflateTest, RoundTripsForEveryWindowAndMode) {
  // The repeated message fits the smallest window.
  const std::vector<std::string> messages = {Sample(200, 1), "", "x",
                                             Sample(200, 1), Sample(70000, 2)};
  for (int bits = 8; bits <= 15; ++bits) {
    for (DeflateContextMode mode : {DeflateContextMode::kResetEachMessage,
                                    DeflateContextMode::kKeepBetweenMessages}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, mode " << int(mode));
      WebSocketCompressor compressor(mode);
      WebSocketDecompressor decompressor(kCapacity, kCapacity);
      ASSERT_TRUE(compressor.Initialize(bits));
      ASSERT_TRUE(decompressor.Initialize(bits));
      std::vector<std::string> compressed;
      for (const std::string& message : messages) {
        compressed.push_back(Compress(&compressor, message));
        EXPECT_EQ(message, Decompress(&decompressor, compressed.back()));
      }
      EXPECT_EQ(std::string(1, '\0'), compressed[1]);
      // The second copy of the first message refers back to the first only
      // when the window is kept.
      if (mode == DeflateContextMode::kKeepBetweenMessages)
        EXPECT_LT(compressed[3].size(), compressed[0].size());
      else
        EXPECT_EQ(compressed[0], compressed[3]);
    }
  }
}

TEST(WebSocketDeflateTest, SplitInputAndSlicedOutput) {
  const std::string text = Sample(40000, 3);
  WebSocketCompressor compressor(DeflateContextMode::kKeepBetweenMessages);
  ASSERT_TRUE(compressor.Initialize(15));
  const std::string compressed = Compress(&compressor, text);
  for (size_t step : {size_t{1}, size_t{3}, compressed.size()}) {
    for (size_t take : {size_t{1}, size_t{1000}, size_t{100000}}) {
      WebSocketDecompressor decompressor(kCapacity, kCapacity);
      ASSERT_TRUE(decompressor.Initialize(15));
      EXPECT_EQ(text, Decompress(&decompressor, compressed, step, take))
          << step << " " << take;
    }
  }
  // Taking output before Finish gives the same bytes.
  WebSocketCompressor early(DeflateContextMode::kKeepBetweenMessages);
  ASSERT_TRUE(early.Initialize(15));
  ASSERT_TRUE(early.AddBytes(text.data(), text.size()));
  std::string taken = early.GetOutput(early.CurrentOutputSize());
  ASSERT_TRUE(early.Finish());
  taken += early.GetOutput(early.CurrentOutputSize());
  EXPECT_EQ(compressed, taken);
}

// A message that expands far beyond the output capacity still comes out
// whole, while no more than that is ever held inflated.
TEST(WebSocketDeflateTest, OutputIsBounded) {
  const std::string text(3 * 1048576, 'q');
  WebSocketCompressor compressor(DeflateContextMode::kKeepBetweenMessages);
  ASSERT_TRUE(compressor.Initialize(15));
  const std::string compressed = Compress(&compressor, text);
  WebSocketDecompressor decompressor(64, 1000);
  ASSERT_TRUE(decompressor.Initialize(15));
  ASSERT_TRUE(decompressor.AddBytes(compressed.data(), compressed.size()));
  ASSERT_TRUE(decompressor.Finish());
  size_t total = 0;
  while (decompressor.CurrentOutputSize() > 0) {
    ASSERT_LE(decompressor.CurrentOutputSize(), 1000u);
    std::optional<std::string> slice = decompressor.GetOutput(777);
    ASSERT_TRUE(slice);
    ASSERT_EQ(std::string::npos, slice->find_first_not_of('q'));
    total += slice->size();
  }
  EXPECT_EQ(text.size(), total);
}

TEST(WebSocketDeflateTest, GarbageFails) {
  WebSocketDecompressor decompressor(kCapacity, kCapacity);
  ASSERT_TRUE(decompressor.Initialize(15));
  EXPECT_FALSE(Decompress(&decompressor, std::string("\xff\xff\xff\xff\x07", 5)));
}

TEST(WebSocketDeflateTest, CloneLeavesTheOriginalAlone) {
  WebSocketCompressor compressor(DeflateContextMode::kKeepBetweenMessages);
  ASSERT_TRUE(compressor.Initialize(15));
  WebSocketDecompressor decompressor(kCapacity, kCapacity);
  ASSERT_TRUE(decompressor.Initialize(15));
  const std::string first = Sample(3000, 4);
  ASSERT_EQ(first, Decompress(&decompressor, Compress(&compressor, first)));
  const std::string second = Compress(&compressor, first);
  std::unique_ptr<WebSocketDecompressor> clone = decompressor.Clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(first, Decompress(clone.get(), second));
  EXPECT_EQ(first, Decompress(&decompressor, second));
}

std::string Hex(std::string_view bytes) {
  return base::BytesToHexLower(std::span(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string FromHex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  if (!hex.empty()) {
    EXPECT_TRUE(base::HexToBytes(
        hex, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())));
  }
  return bytes;
}

// python3's zlib inflates what the compressor makes and makes what the
// decompressor inflates, for every window, message after message with the
// window kept. A peer asked for 8 bits compresses with 9 (zlib has no
// smaller raw window), whose long back references must still resolve.
TEST(WebSocketDeflateTest, CrossesWithPythonZlib) {
  static constexpr char kScript[] = R"(
import sys, zlib
for line in sys.stdin:
    bits, *messages = line.split()
    bits = int(bits)
    peer = max(bits, 9)
    inflate = zlib.decompressobj(wbits=-peer)
    deflate = zlib.compressobj(wbits=-peer)
    out = [str(bits)]
    for hex_message in messages[0::2]:
        out.append(inflate.decompress(bytes.fromhex(hex_message[1:]) +
                                      b'\x00\x00\xff\xff').hex() or '-')
    for hex_text in messages[1::2]:
        data = deflate.compress(bytes.fromhex(hex_text[1:]))
        data += deflate.flush(zlib.Z_SYNC_FLUSH)
        assert data.endswith(b'\x00\x00\xff\xff')
        out.append(data[:-4].hex() or '-')
    print(' '.join(out))
)";
  const std::vector<std::string> texts = {Sample(3000, 5), Sample(3000, 5),
                                          Sample(20000, 6), "z"};
  std::string input;
  for (int bits = 8; bits <= 15; ++bits) {
    WebSocketCompressor compressor(DeflateContextMode::kKeepBetweenMessages);
    ASSERT_TRUE(compressor.Initialize(bits));
    input += std::to_string(bits);
    // Each field carries a one-letter prefix so that none is empty.
    for (const std::string& text : texts)
      input += " m" + Hex(Compress(&compressor, text)) + " t" + Hex(text);
    input += "\n";
  }
  std::optional<std::string> output = base::testing_oracle::RunPython(kScript, input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = base::testing_oracle::Lines(*output);
  ASSERT_EQ(8u, lines.size());
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    int bits = 0;
    fields >> bits;
    SCOPED_TRACE(bits);
    for (const std::string& text : texts) {
      std::string inflated;
      fields >> inflated;
      EXPECT_EQ(text, inflated == "-" ? "" : FromHex(inflated));
    }
    WebSocketDecompressor decompressor(kCapacity, kCapacity);
    ASSERT_TRUE(decompressor.Initialize(bits));
    for (const std::string& text : texts) {
      std::string compressed;
      fields >> compressed;
      EXPECT_EQ(text, Decompress(&decompressor,
                                 compressed == "-" ? "" : FromHex(compressed)));
    }
  }
}

// A peer may end a message with a final block; the next one starts a new
// stream.
TEST(WebSocketDeflateTest, MessageEndingInFinalBlock) {
  static constexpr char kScript[] = R"(
import zlib
for text in (b'first message', b'second message'):
    c = zlib.compressobj(wbits=-15)
    print((c.compress(text) + c.flush(zlib.Z_FINISH)).hex())
)";
  std::optional<std::string> output = base::testing_oracle::RunPython(kScript, "");
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = base::testing_oracle::Lines(*output);
  ASSERT_EQ(2u, lines.size());
  WebSocketDecompressor decompressor(kCapacity, kCapacity);
  ASSERT_TRUE(decompressor.Initialize(15));
  EXPECT_EQ("first message", Decompress(&decompressor, FromHex(lines[0])));
  EXPECT_EQ("second message", Decompress(&decompressor, FromHex(lines[1])));
}

// What a zlib-based peer sends for `text`: raw deflate ended by a sync flush
// without its tail, or by a final block when `final_block` is set. With a
// `dictionary` the peer has kept its window: the text may refer back into it.
std::string PeerDeflate(const std::string& text, bool final_block,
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
  std::string out(deflateBound(&stream, text.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(final_block ? Z_STREAM_END : Z_OK,
            deflate(&stream, final_block ? Z_FINISH : Z_SYNC_FLUSH));
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (!final_block) {
    EXPECT_TRUE(out.ends_with(std::string("\0\0\xff\xff", 4)));
    out.resize(out.size() - 4);
  }
  return out;
}

// A peer may end a message with a final block instead of a sync flush: bare,
// followed by a padding byte (the form RFC 7692 shows, whose padding and
// tail read as an empty stored block), by more padding, or by the tail
// itself. Whatever follows the block is not inflated, and the next message,
// a fresh stream or one that refers back into the first, still comes out
// right, however the input is split and however small the output capacity.
TEST(WebSocketDeflateTest, MessagesAfterAFinalBlock) {
  const std::string text = Sample(3000, 7);
  struct First {
    const char* name;
    std::string text;
    std::string compressed;
  } firsts[] = {
      {"sync flush", text, PeerDeflate(text, false)},
      {"final block", text, PeerDeflate(text, true)},
      {"RFC 7692 example: final block, one padding byte", "Hello",
       FromHex("f348cdc9c9070000")},
      {"final block, one padding byte", text, PeerDeflate(text, true) + '\0'},
      {"final block, three padding bytes", text,
       PeerDeflate(text, true) + std::string(3, '\0')},
      {"final block, then the tail", text,
       PeerDeflate(text, true) + std::string("\0\0\xff\xff", 4)},
  };
  struct Capacities {
    size_t input;
    size_t output;
  } capacities[] = {{kCapacity, kCapacity}, {2, 1}};
  for (const First& first : firsts) {
    const std::string fresh = PeerDeflate("second", false);
    // Refers back into the first message: far shorter than on its own.
    const std::string kept = PeerDeflate(first.text, false, first.text);
    ASSERT_LT(kept.size(), PeerDeflate(first.text, false).size());
    const std::string kept_final = PeerDeflate(first.text, true, first.text);
    struct Second {
      const char* name;
      std::string text;
      std::string compressed;
    } seconds[] = {{"fresh", "second", fresh},
                   {"window kept", first.text, kept},
                   {"window kept, final block", first.text, kept_final}};
    for (const Second& second : seconds) {
      for (const Capacities& capacity : capacities) {
        for (size_t step : {size_t{0}, size_t{1}}) {
          SCOPED_TRACE(testing::Message()
                       << first.name << "; " << second.name << "; capacities "
                       << capacity.input << "/" << capacity.output << "; step "
                       << step);
          WebSocketDecompressor decompressor(capacity.input, capacity.output);
          ASSERT_TRUE(decompressor.Initialize(15));
          EXPECT_EQ(first.text,
                    Decompress(&decompressor, first.compressed, step, 7));
          EXPECT_EQ(second.text,
                    Decompress(&decompressor, second.compressed, step, 7));
          // And a third, so that the second left the stream right too.
          EXPECT_EQ("third", Decompress(&decompressor,
                                        PeerDeflate("third", false), step, 7));
        }
      }
    }
  }
}

// The second message may be given before the first, which ended in a final
// block, is taken: the rest of the first is dropped up to its own end only.
TEST(WebSocketDeflateTest, QueuedMessageAfterAFinalBlock) {
  const std::string text = Sample(5000, 8);
  for (const std::string& padding : {std::string(), std::string(2, '\0')}) {
    SCOPED_TRACE(padding.size());
    const std::string first = PeerDeflate(text, true) + padding;
    const std::string second = PeerDeflate(text, false, text);
    WebSocketDecompressor decompressor(16, 100);
    ASSERT_TRUE(decompressor.Initialize(15));
    ASSERT_TRUE(decompressor.AddBytes(first.data(), first.size()));
    ASSERT_TRUE(decompressor.Finish());
    ASSERT_TRUE(decompressor.AddBytes(second.data(), second.size()));
    ASSERT_TRUE(decompressor.Finish());
    std::string out;
    while (decompressor.CurrentOutputSize() > 0) {
      std::optional<std::string> slice = decompressor.GetOutput(33);
      ASSERT_TRUE(slice);
      out += *slice;
    }
    EXPECT_TRUE(out == text + text) << out.size();
  }
}

// A peer told to use 8 bits may still refer up to 2^9 bytes back, as
// zlib-based peers do when they round 8 up to their smallest window.
TEST(WebSocketDeflateTest, EightBitsInflateWithANineBitWindow) {
  static constexpr char kScript[] = R"(
import random, zlib
random.seed(8)
block = bytes(random.randrange(97, 123) for _ in range(300))
c = zlib.compressobj(wbits=-10)
data = c.compress(block + block) + c.flush(zlib.Z_SYNC_FLUSH)
print(data[:-4].hex(), (block + block).hex())
)";
  std::optional<std::string> output = base::testing_oracle::RunPython(kScript, "");
  ASSERT_TRUE(output);
  std::istringstream fields(*output);
  std::string compressed, text;
  fields >> compressed >> text;
  ASSERT_LT(FromHex(compressed).size(), 400u);  // It did refer back 300.
  // One byte at a time, so the reference reaches into the window rather
  // than into output of the same inflate call.
  WebSocketDecompressor decompressor(kCapacity, kCapacity);
  ASSERT_TRUE(decompressor.Initialize(8));
  EXPECT_EQ(FromHex(text), Decompress(&decompressor, FromHex(compressed), 1));
}

}  // namespace
}  // namespace net

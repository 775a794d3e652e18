/*
 * Tests the deflate stream from both ends: a scripted fake sits below it, and the fixture plays
 * the caller above. Writes go through Write and are checked in script_.written; reads are queued
 * in script_.reads and fetched with Read. Frames are compared as plain values that own their
 * payload, since the records passed through the streams merely point at bytes held elsewhere. The
 * helpers Deflate, DeflateToFinalBlock and Inflate make and open compressed payloads apart from
 * the stream under test.
 */
#include "net/websockets/client/websocket_deflate_frame_stream.h"

#include <zlib.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

// A frame as a value, with its own copy of the payload. reserved1 comes last and defaults to
// false, so an expected frame that leaves it out also asserts that RSV1 is clear.
struct Frame {
  int opcode;
  bool final;
  std::string payload;
  bool reserved1 = false;
  bool operator==(const Frame&) const = default;
};

// Used by gtest in failure messages. It gives the payload's size and not its bytes, which may be
// binary or 100,000 long.
std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << "{" << frame.opcode << (frame.final ? " final" : "")
             << (frame.reserved1 ? " rsv1 " : " ") << frame.payload.size()
             << " bytes}";
}

// Copies the payloads, so the result stays valid after the stream clears the storage the records
// point into.
std::vector<Frame> ToFrames(const WebSocketFrameRecords& records) {
  std::vector<Frame> frames;
  for (const auto& record : records) {
    frames.push_back({record->head.opcode, record->head.final,
                      std::string(record->payload, record->payload_size),
                      record->head.reserved1});
  }
  return frames;
}

// The stream under the deflate stream: hands out scripted batches (each at
// once, or the next one pending when `async` is set) and keeps what is
// written.
class FakeFrameStream : public WebSocketFrameStream {
 public:
  // Kept apart from the fake because the deflate stream owns the fake; a test can still queue
  // reads and inspect writes through its own Script.
  struct Script {
    std::deque<std::vector<Frame>> reads;
    std::vector<Frame> written;
    bool async = false;
    WebSocketFrameRecords* pending_frames = nullptr;
    NetCompletionCallback pending_read;
    // Payloads of the batch handed out last.
    std::vector<Frame> current;

    // Turns the next batch into records that point into `current`. The batch is moved there before
    // the records are made, and its payloads stay valid until the next Fill replaces them. With no
    // batch left it reports a closed connection, which ends a stream that keeps asking for input.
    int Fill(WebSocketFrameRecords* frames) {
      if (reads.empty()) return ERR_CONNECTION_CLOSED;
      current = std::move(reads.front());
      reads.pop_front();
      for (const Frame& frame : current) {
        auto record = std::make_unique<WebSocketFrameRecord>(frame.opcode);
        record->head.final = frame.final;
        record->head.reserved1 = frame.reserved1;
        record->payload = frame.payload.data();
        record->payload_size = frame.payload.size();
        record->head.payload_length = frame.payload.size();
        frames->push_back(std::move(record));
      }
      return OK;
    }
    // Plays the lower stream finishing a pending read. The callback may start the next read before
    // it returns, which sets pending_read and pending_frames anew, so a test can call this once
    // per batch.
    void CompleteRead() {
      ASSERT_TRUE(pending_read);
      std::move(pending_read).Run(Fill(pending_frames));
    }
  };

  explicit FakeFrameStream(Script* script) : script_(script) {}

  int ReadFrameChunks(WebSocketFrameRecords* frames,
                      NetCompletionCallback callback) override {
    if (!script_->async) return script_->Fill(frames);
    script_->pending_frames = frames;
    script_->pending_read = std::move(callback);
    return ERR_IO_PENDING;
  }
  int WriteFrameChunks(WebSocketFrameRecords* frames,
                       NetCompletionCallback) override {
    // The frames are copied during the call, since compressed payloads belong to the deflate
    // stream and go away at its next write. The write completes at once, so the callback is
    // dropped unused.
    for (const Frame& frame : ToFrames(*frames)) script_->written.push_back(frame);
    return OK;
  }
  void CloseStream() override {}
  std::string SubProtocol() const override { return "p"; }
  std::string Extensions() const override { return "permessage-deflate"; }
  const SourcedNetLog& NetLogSource() const override { return net_log_; }

 private:
  // Not owned; it must outlive the fake.
  Script* const script_;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
};

// Compresses `text` as one complete message with a compressor of its own, so the result does not
// refer to any earlier message.
std::string Deflate(const std::string& text) {
  WebSocketCompressor compressor(DeflateContextMode::kResetEachMessage);
  EXPECT_TRUE(compressor.Initialize(15));
  if (!text.empty()) {
    EXPECT_TRUE(compressor.AddBytes(text.data(), text.size()));
  }
  EXPECT_TRUE(compressor.Finish());
  return compressor.GetOutput(compressor.CurrentOutputSize());
}

// `text` as raw deflate ended by a final block, the way a peer that does
// not sync flush ends a message.
std::string DeflateToFinalBlock(const std::string& text) {
  z_stream stream{};
  // Negative window bits ask zlib for raw deflate with a 15-bit window, without the zlib header
  // and trailer.
  EXPECT_EQ(Z_OK, deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15,
                               8, Z_DEFAULT_STRATEGY));
  // The bound is large enough for the whole output, so the single deflate call below can reach
  // Z_STREAM_END. What was not used is cut off afterwards.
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

std::string Inflate(const std::string& compressed) {
  // Room for 65,536 bytes of output, enough for the short messages this helper is given; the
  // 100,000-byte test sets up a larger decompressor itself.
  WebSocketDecompressor decompressor(1 << 16, 1 << 16);
  EXPECT_TRUE(decompressor.Initialize(15));
  EXPECT_TRUE(decompressor.AddBytes(compressed.data(), compressed.size()));
  EXPECT_TRUE(decompressor.Finish());
  std::optional<std::string> out = decompressor.GetOutput(1 << 16);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

class WebSocketDeflateFrameStreamTest : public testing::Test {
 protected:
  // Table tests call this again for each case to get a stream with fresh state and an empty
  // window. It leaves script_ alone, so they assign script_.reads afterwards. Resetting the
  // context after each message lets Inflate open a sent message by itself.
  void SetUp() override {
    PermessageDeflateParameters parameters;
    parameters.client_context_mode = DeflateContextMode::kResetEachMessage;
    stream_ = std::make_unique<WebSocketDeflateFrameStream>(
        std::make_unique<FakeFrameStream>(&script_), parameters,
        std::make_unique<AlwaysDeflatePredictor>());
  }

  // The records borrow the payloads of `frames`, which outlives the call. RSV1 is left clear, as a
  // caller would hand frames over; setting it is the job of the stream under test.
  void Write(const std::vector<Frame>& frames) {
    WebSocketFrameRecords records;
    for (const Frame& frame : frames) {
      auto record = std::make_unique<WebSocketFrameRecord>(frame.opcode);
      record->head.final = frame.final;
      record->payload = frame.payload.data();
      record->payload_size = frame.payload.size();
      records.push_back(std::move(record));
    }
    ASSERT_EQ(OK, stream_->WriteFrameChunks(&records, NetCompletionCallback()));
  }

  // One synchronous read: the frames or the error.
  int Read(std::vector<Frame>* frames) {
    WebSocketFrameRecords records;
    // With async off the result comes back from the call itself, so a callback that runs is a
    // failure.
    const int result = stream_->ReadFrameChunks(
        &records, base::BindSingleUse([](int) { ADD_FAILURE(); }));
    *frames = ToFrames(records);
    return result;
  }

  // Declared before stream_ and so destroyed after it, because the fake inside the stream holds a
  // pointer to this.
  FakeFrameStream::Script script_;
  std::unique_ptr<WebSocketDeflateFrameStream> stream_;
};

TEST_F(WebSocketDeflateFrameStreamTest, OneFrameMessageIsCompressedWithRsv1) {
  Write({{kWebSocketOpCodeText, true, "Hello, Hello, Hello"}});
  ASSERT_EQ(1u, script_.written.size());
  const Frame& sent = script_.written[0];
  EXPECT_EQ(kWebSocketOpCodeText, sent.opcode);
  EXPECT_TRUE(sent.final);
  EXPECT_TRUE(sent.reserved1);
  EXPECT_EQ("Hello, Hello, Hello", Inflate(sent.payload));
}

// Keeps, for every question, the frames from the asked index on.
class RecordingPredictor : public DeflatePredictor {
 public:
  explicit RecordingPredictor(std::vector<std::vector<Frame>>* asked)
      : asked_(asked) {}
  Result Predict(const WebSocketFrameRecords& frames, size_t index) override {
    std::vector<Frame>& seen = asked_->emplace_back();
    for (size_t i = index; i < frames.size(); ++i) {
      // A slot is null once Compress has moved its frame out. It is logged as opcode -1, so the
      // comparison fails with a readable difference where a dereference would crash.
      if (!frames[i]) {
        seen.push_back({-1, false, "missing"});
        continue;
      }
      seen.push_back({frames[i]->head.opcode, frames[i]->head.final,
                      std::string(frames[i]->payload, frames[i]->payload_size)});
    }
    return kDeflate;
  }
  void RecordInputDataFrame(const WebSocketFrameRecord&) override {}
  void RecordWrittenDataFrame(const WebSocketFrameRecord&) override {}

 private:
  // The log belongs to the test, since the predictor itself is handed over to the stream.
  std::vector<std::vector<Frame>>* asked_;
};

// The predictor is asked once per message, at its first frame, and sees
// that frame and the ones after it as the caller gave them.
TEST_F(WebSocketDeflateFrameStreamTest, PredictorSeesTheMessageItIsAskedAbout) {
  std::vector<std::vector<Frame>> asked;
  stream_ = std::make_unique<WebSocketDeflateFrameStream>(
      std::make_unique<FakeFrameStream>(&script_),
      PermessageDeflateParameters(),
      std::make_unique<RecordingPredictor>(&asked));
  // The ping at index 0 raises no question. The text message asks at index 1 and sees three
  // frames; its continuation at index 2 asks nothing; the binary message asks at index 3 and sees
  // itself.
  Write({{kWebSocketOpCodePing, true, "ping"},
         {kWebSocketOpCodeText, false, "ab"},
         {kWebSocketOpCodeContinuation, true, "c"},
         {kWebSocketOpCodeBinary, true, "d"}});
  EXPECT_EQ((std::vector<std::vector<Frame>>{
                {{kWebSocketOpCodeText, false, "ab"},
                 {kWebSocketOpCodeContinuation, true, "c"},
                 {kWebSocketOpCodeBinary, true, "d"}},
                {{kWebSocketOpCodeBinary, true, "d"}}}),
            asked);
}

// Thirty-three bytes over three writes stay far below the chunk size, so the data waits in the
// compressor until the final frame. The ping does not wait and goes out first, though it was
// written after the message began.
TEST_F(WebSocketDeflateFrameStreamTest, FragmentsBecomeOneFrameAndPingsPass) {
  const std::string part(10, 'x');
  Write({{kWebSocketOpCodeBinary, false, part}});
  Write({{kWebSocketOpCodeContinuation, false, part},
         {kWebSocketOpCodePing, true, "ping"},
         {kWebSocketOpCodeContinuation, false, part}});
  Write({{kWebSocketOpCodeContinuation, true, "end"}});
  ASSERT_EQ(2u, script_.written.size());
  EXPECT_EQ((Frame{kWebSocketOpCodePing, true, "ping", false}),
            script_.written[0]);
  const Frame& sent = script_.written[1];
  EXPECT_EQ(kWebSocketOpCodeBinary, sent.opcode);
  EXPECT_TRUE(sent.reserved1 && sent.final);
  EXPECT_EQ(part + part + part + "end", Inflate(sent.payload));
}

TEST_F(WebSocketDeflateFrameStreamTest, LargeMessagesGoOutInChunks) {
  // Random bytes barely compress, so 32,768 compressed bytes queue up
  // before the message ends.
  std::mt19937 random(7);
  std::string message(100000, '\0');
  for (char& c : message) c = static_cast<char>(random());
  // The first frame alone queues more than 32,768 compressed bytes, so a frame without the final
  // bit goes out before the second input frame is compressed.
  Write({{kWebSocketOpCodeBinary, false, message.substr(0, 50000)},
         {kWebSocketOpCodeContinuation, true, message.substr(50000)}});
  // A lower limit, since how the output divides depends on how much the compressor holds back.
  ASSERT_GE(script_.written.size(), 2u);
  std::string compressed;
  for (size_t i = 0; i < script_.written.size(); ++i) {
    const Frame& frame = script_.written[i];
    EXPECT_EQ(i == 0, frame.reserved1);
    EXPECT_EQ(i == 0 ? kWebSocketOpCodeBinary : kWebSocketOpCodeContinuation,
              frame.opcode);
    EXPECT_EQ(i + 1 == script_.written.size(), frame.final);
    // The payloads are pieces of one deflate stream and can be inflated once joined, not one by
    // one.
    compressed += frame.payload;
  }
  // 1 << 17 is 131,072, room for the whole 100,000-byte message in one GetOutput.
  WebSocketDecompressor decompressor(1 << 17, 1 << 17);
  ASSERT_TRUE(decompressor.Initialize(15));
  ASSERT_TRUE(decompressor.AddBytes(compressed.data(), compressed.size()));
  ASSERT_TRUE(decompressor.Finish());
  EXPECT_EQ(message, decompressor.GetOutput(1 << 17).value_or(""));
}

// The first frame has no RSV1, so the message keeps its two frames as they came, without being
// merged or inflated.
TEST_F(WebSocketDeflateFrameStreamTest, UncompressedMessagesPassThrough) {
  script_.reads = {{{kWebSocketOpCodeText, false, "plain "},
                    {kWebSocketOpCodeContinuation, true, "text"}}};
  std::vector<Frame> frames;
  ASSERT_EQ(OK, Read(&frames));
  EXPECT_EQ((std::vector<Frame>{{kWebSocketOpCodeText, false, "plain "},
                                {kWebSocketOpCodeContinuation, true, "text"}}),
            frames);
}

TEST_F(WebSocketDeflateFrameStreamTest, BigCompressedMessageComesInChunks) {
  const std::string message(100000, 'm');
  const std::string compressed = Deflate(message);
  // Ten compressed bytes cannot inflate to a full chunk, as deflate expands by about 1032 to 1 at
  // most. The first batch therefore gives no frame, and the same Read call goes on to fetch the
  // second.
  script_.reads = {{{kWebSocketOpCodeText, false, compressed.substr(0, 10), true}},
                   {{kWebSocketOpCodeContinuation, true, compressed.substr(10)}}};
  std::vector<Frame> frames;
  ASSERT_EQ(OK, Read(&frames));
  std::vector<size_t> sizes;
  std::string joined;
  for (size_t i = 0; i < frames.size(); ++i) {
    sizes.push_back(frames[i].payload.size());
    joined += frames[i].payload;
    EXPECT_EQ(i == 0 ? kWebSocketOpCodeText : kWebSocketOpCodeContinuation,
              frames[i].opcode);
    EXPECT_EQ(i + 1 == frames.size(), frames[i].final);
    EXPECT_FALSE(frames[i].reserved1);
  }
  // Three full chunks make 98,304 bytes, which leaves 1,696 for the final frame.
  EXPECT_EQ((std::vector<size_t>{32768, 32768, 32768, 1696}), sizes);
  EXPECT_EQ(message, joined);
}

// The ping overtakes the binary message, whose first two compressed bytes fill no chunk and so
// give no frame. The last message inflates to nothing, yet must still arrive as a final text
// frame, or the caller would never learn of it.
TEST_F(WebSocketDeflateFrameStreamTest, EmptyMessageAndPingInsideAMessage) {
  const std::string compressed = Deflate("abc");
  ASSERT_GT(compressed.size(), 2u);
  script_.reads = {{{kWebSocketOpCodeBinary, false, compressed.substr(0, 2), true},
                    {kWebSocketOpCodePing, true, "p"},
                    {kWebSocketOpCodeContinuation, true, compressed.substr(2)},
                    {kWebSocketOpCodeText, true, std::string(1, '\0'), true}}};
  std::vector<Frame> frames;
  ASSERT_EQ(OK, Read(&frames));
  EXPECT_EQ((std::vector<Frame>{{kWebSocketOpCodePing, true, "p"},
                                {kWebSocketOpCodeBinary, true, "abc"},
                                {kWebSocketOpCodeText, true, ""}}),
            frames);
}

// A frame of a reserved opcode passes through untouched, even inside a
// compressed message, for the channel to refuse.
TEST_F(WebSocketDeflateFrameStreamTest, ReservedOpcodesPassThrough) {
  const std::string compressed = Deflate("abc");
  ASSERT_GT(compressed.size(), 2u);
  // Opcode 3 arrives while the text message is half read. It must not touch the read state or the
  // decompressor, or the continuation after it would no longer complete "abc".
  script_.reads = {{{kWebSocketOpCodeText, false, compressed.substr(0, 2), true},
                    {3, true, "r"},
                    {kWebSocketOpCodeContinuation, true, compressed.substr(2)}}};
  std::vector<Frame> frames;
  ASSERT_EQ(OK, Read(&frames));
  EXPECT_EQ((std::vector<Frame>{{3, true, "r"}, {kWebSocketOpCodeText, true, "abc"}}),
            frames);
}

TEST_F(WebSocketDeflateFrameStreamTest, PendingReadsUntilAFrameIsDue) {
  const std::string compressed = Deflate("later");
  script_.async = true;
  script_.reads = {{{kWebSocketOpCodeText, false, compressed.substr(0, 1), true}},
                   {{kWebSocketOpCodeContinuation, true, compressed.substr(1)}}};
  WebSocketFrameRecords records;
  // A value the stream does not report, so the checks below can tell whether the callback has run.
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            stream_->ReadFrameChunks(
                &records, base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                              &result)));
  // Delivers one compressed byte, too little for a frame. The stream then issues a second lower
  // read, which the fake leaves pending too, and the caller's callback has to wait for it.
  script_.CompleteRead();
  EXPECT_EQ(1, result);  // nothing to hand out yet: read again
  script_.CompleteRead();
  ASSERT_EQ(OK, result);
  EXPECT_EQ((std::vector<Frame>{{kWebSocketOpCodeText, true, "later"}}),
            ToFrames(records));
}

// A server may end a message with a final block, bare or padded (the
// padded "Hello" is RFC 7692's example), the padding possibly in a frame of
// its own. The message after it comes out whole, a fresh "Hello" or one
// that refers back to the first (RFC 7692's shared-window example).
TEST_F(WebSocketDeflateFrameStreamTest, MessagesAfterAFinalBlock) {
  const std::string big(100000, 'm');
  const std::string big_final = DeflateToFinalBlock(big);
  // The length is given because the bytes contain zeros, at which a plain literal would be cut
  // off.
  const std::string fresh("\xf2\x48\xcd\xc9\xc9\x07\x00", 7);
  // This inflates to "Hello" only if the window still holds the first message, so it shows that
  // handling a final block keeps the earlier output.
  const std::string refers_back("\xf2\x00\x11\x00\x00", 5);
  const std::string final_block("\xf3\x48\xcd\xc9\xc9\x07\x00", 7);
  struct Case {
    const char* name;
    std::vector<Frame> first;
    std::string text;
  } cases[] = {
      {"bare", {{kWebSocketOpCodeText, true, final_block, true}}, "Hello"},
      {"padded",
       {{kWebSocketOpCodeText, true, final_block + '\0', true}},
       "Hello"},
      {"more padding",
       {{kWebSocketOpCodeText, true, final_block + std::string(4, '\0'), true}},
       "Hello"},
      {"padding in a frame of its own",
       {{kWebSocketOpCodeText, false, final_block, true},
        {kWebSocketOpCodeContinuation, true, std::string(1, '\0')}},
       "Hello"},
      {"beyond one output chunk",
       {{kWebSocketOpCodeText, true, big_final + '\0', true}},
       big},
  };
  for (const Case& c : cases) {
    for (const std::string& second : {fresh, refers_back}) {
      // Only "Hello" is there to refer back to.
      if (second == refers_back && c.text != "Hello") continue;
      SCOPED_TRACE(testing::Message()
                   << c.name << ", second of " << second.size() << " bytes");
      SetUp();
      std::vector<Frame> batch = c.first;
      // Both messages travel in one batch, so a single Read has to finish the first and start the
      // second.
      batch.push_back({kWebSocketOpCodeText, true, second, true});
      script_.reads = {batch};
      std::vector<Frame> frames;
      const int result = Read(&frames);
      EXPECT_EQ(OK, result);
      EXPECT_FALSE(frames.empty());
      // Going on to the next case, where an ASSERT would end the test, reports every failing case
      // in one run. The check also guards frames.back() and the size arithmetic below.
      if (result != OK || frames.empty()) continue;
      std::string first_text;
      // The last frame is the second message; those before it belong to the first, and the final
      // bit is due on the last of them. For the big text that makes five frames: four chunks with
      // index 3 final, then "Hello".
      for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(i + 2 == frames.size(), frames[i].final);
        first_text += frames[i].payload;
      }
      // Compared as a bool so that a mismatch prints the length and not 100,000 characters.
      EXPECT_TRUE(first_text == c.text) << first_text.size();
      EXPECT_EQ((Frame{kWebSocketOpCodeText, true, "Hello"}), frames.back());
    }
  }
}

// Either kind of bad input ends the read with a protocol error and no frames. In the first case
// the plain frame "a" was already accepted from the same batch, yet it is dropped with the rest.
TEST_F(WebSocketDeflateFrameStreamTest, RefusedCompressedInput) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
  } cases[] = {
      {"RSV1 on a continuation",
       {{kWebSocketOpCodeText, false, "a"},
        {kWebSocketOpCodeContinuation, true, "b", true}}},
      {"garbage", {{kWebSocketOpCodeBinary, true, "\xff\xff\xff\xff", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused message leaves the stream in the middle of its read state, so the next case needs
    // a new one.
    SetUp();
    script_.reads = {c.frames};
    std::vector<Frame> frames;
    EXPECT_EQ(ERR_WS_PROTOCOL_ERROR, Read(&frames));
    EXPECT_TRUE(frames.empty());
  }
}

}  // namespace
}  // namespace net

#include "net/websockets/client/websocket_plain_frame_stream.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/socket/socket_test_support.h"
#include "net/websockets/client/websocket_transport_adapter_for_testing.h"

namespace net {
namespace {

using test::ScriptedTransportAdapter;

// An unmasked server frame.
std::string Frame(int opcode, std::string_view payload, bool final = true,
                  std::optional<WebSocketMaskKey> key = std::nullopt) {
  WebSocketFrameHead head(opcode);
  head.final = final;
  head.masked = key.has_value();
  head.payload_length = payload.size();
  std::string out(WebSocketFrameHeaderLength(head), '\0');
  EXPECT_EQ(static_cast<int>(out.size()),
            EncodeWebSocketFrameHeader(head, key.value_or(WebSocketMaskKey{}),
                                       out.data(), out.size()));
  std::string body(payload);
  if (key) ApplyWebSocketMask(*key, 0, body.data(), body.size());
  return out + body;
}

struct Received {
  int opcode;
  bool final;
  std::string payload;
  bool operator==(const Received&) const = default;
};

class WebSocketPlainFrameStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }

  void MakeStream(NetBufferRef<ResizableNetBuffer> leftover = nullptr) {
    stream_ = std::make_unique<WebSocketPlainFrameStream>(
        std::make_unique<ScriptedTransportAdapter>(&script_),
        std::move(leftover), "chat", "permessage-deflate",
        SourcedNetLog::Make(&net_log_, NetLogSourceType::WEBSOCKET_CHANNEL),
        clock_.GetMockTickClock());
  }

  void TearDown() override {
    stream_.reset();
    net_log_.RemoveObserver(&observer_);
  }

  // Reads with synchronous results only; the records or the error.
  int Read(std::vector<Received>* out) {
    WebSocketFrameRecords frames;
    const int result = stream_->ReadFrameChunks(
        &frames, base::BindSingleUse([](int) { ADD_FAILURE(); }));
    Collect(frames, out);
    return result;
  }

  static void Collect(const WebSocketFrameRecords& frames,
                      std::vector<Received>* out) {
    for (const auto& frame : frames) {
      out->push_back({frame->head.opcode, frame->head.final,
                      std::string(frame->payload, frame->payload_size)});
    }
  }

  base::MockTimeEnvironment clock_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  ScriptedTransportAdapter::Script script_;
  std::unique_ptr<WebSocketPlainFrameStream> stream_;
};

TEST_F(WebSocketPlainFrameStreamTest, FrameOverThreeReadsGivesThreeRecords) {
  const std::string frame = Frame(kWebSocketOpCodeText, "abcdefghij");
  script_.reads = {{frame.substr(0, 5)}, {frame.substr(5, 4)},
                   {frame.substr(9)}};
  MakeStream();
  std::vector<Received> got;
  ASSERT_EQ(OK, Read(&got));
  ASSERT_EQ(OK, Read(&got));
  ASSERT_EQ(OK, Read(&got));
  EXPECT_EQ((std::vector<Received>{{kWebSocketOpCodeText, false, "abc"},
                                   {kWebSocketOpCodeContinuation, false, "defg"},
                                   {kWebSocketOpCodeContinuation, true, "hij"}}),
            got);
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::WEBSOCKET_RECV_FRAME_HEADER)
                    .size());
}

TEST_F(WebSocketPlainFrameStreamTest, PingOverTwoReadsIsCopiedWhole) {
  const std::string ping = Frame(kWebSocketOpCodePing, "ping-body");
  const std::string data = Frame(kWebSocketOpCodeBinary, "xy");
  script_.reads = {{ping.substr(0, 6)}, {ping.substr(6) + data}};
  MakeStream();
  WebSocketFrameRecords frames;
  ASSERT_EQ(OK, stream_->ReadFrameChunks(&frames, NetCompletionCallback()));
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ("ping-body",
            std::string(frames[0]->payload, frames[0]->payload_size));
  EXPECT_TRUE(frames[0]->head.final);
  EXPECT_EQ("xy", std::string(frames[1]->payload, frames[1]->payload_size));
}

TEST_F(WebSocketPlainFrameStreamTest, RefusedInputGivesItsError) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  } cases[] = {
      {"fragmented ping", Frame(kWebSocketOpCodePing, "p", false),
       ERR_WS_PROTOCOL_ERROR},
      {"close of 126 bytes", Frame(kWebSocketOpCodeClose, std::string(126, 'c')),
       ERR_WS_PROTOCOL_ERROR},
      // 126 announced in the 16-bit form.
      {"non-minimal length", std::string("\x82\x7e\x00\x7d", 4),
       ERR_WS_PROTOCOL_ERROR},
      {"2^31 bytes", std::string("\x82\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10),
       ERR_MSG_TOO_BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = {};
    script_.reads = {{c.bytes}};
    MakeStream();
    std::vector<Received> got;
    EXPECT_EQ(c.result, Read(&got));
    EXPECT_TRUE(got.empty());
    stream_.reset();
  }
}

TEST_F(WebSocketPlainFrameStreamTest, EndOfDataAndTransportErrors) {
  for (int result : std::initializer_list<int>{0, ERR_CONNECTION_RESET}) {
    SCOPED_TRACE(result);
    script_ = {};
    script_.reads = {{"", result}};
    MakeStream();
    std::vector<Received> got;
    EXPECT_EQ(result == 0 ? ERR_CONNECTION_CLOSED : result, Read(&got));
    stream_.reset();
  }
}

TEST_F(WebSocketPlainFrameStreamTest, LeftoverHandshakeBytesComeFirst) {
  auto leftover = ResizableNetBuffer::Create();
  const std::string frame = Frame(kWebSocketOpCodeText, "early");
  leftover->SetCapacity(64);
  std::memcpy(leftover->data(), frame.data(), frame.size());
  leftover->SetOffset(static_cast<int>(frame.size()));
  MakeStream(leftover);
  std::vector<Received> got;
  ASSERT_EQ(OK, Read(&got));
  EXPECT_EQ((std::vector<Received>{{kWebSocketOpCodeText, true, "early"}}), got);
  EXPECT_TRUE(script_.read_lengths.empty());
}

TEST_F(WebSocketPlainFrameStreamTest, AsyncReadsAndMaskedFramesAcrossReads) {
  const WebSocketMaskKey key = {0x11, 0x22, 0x33, 0x44};
  const std::string frame = Frame(kWebSocketOpCodeBinary, "masked data", true, key);
  script_.reads = {{frame.substr(0, 9), 0, true}, {frame.substr(9), 0, true}};
  MakeStream();
  WebSocketFrameRecords frames;
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            stream_->ReadFrameChunks(
                &frames, base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                             &result)));
  script_.CompleteRead();
  ASSERT_EQ(OK, result);
  std::vector<Received> got;
  Collect(frames, &got);
  frames.clear();
  result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            stream_->ReadFrameChunks(
                &frames, base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                             &result)));
  script_.CompleteRead();
  ASSERT_EQ(OK, result);
  Collect(frames, &got);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("masked data", got[0].payload + got[1].payload);
  EXPECT_TRUE(got[1].final);
}

TEST_F(WebSocketPlainFrameStreamTest, ReadBufferFollowsThroughput) {
  const std::string frame = Frame(kWebSocketOpCodeBinary, std::string(996, 'z'));
  ASSERT_EQ(1000u, frame.size());
  MakeStream();
  // 100 reads of 1,000 bytes within 83,333 us of the first start: 1.2 MB/s.
  auto read_window = [&](base::TimeDelta step) {
    for (int i = 0; i < 100; ++i) {
      script_.reads.push_back({frame});
      std::vector<Received> got;
      ASSERT_EQ(OK, Read(&got));
      clock_.AdvanceClock(step);
    }
  };
  read_window(base::TimeDelta::FromMicroseconds(833));
  EXPECT_EQ(std::vector<int>(100, 1000), script_.read_lengths);
  script_.reads.push_back({frame});
  std::vector<Received> got;
  ASSERT_EQ(OK, Read(&got));
  EXPECT_EQ(131000, script_.read_lengths.back());
  auto changes = observer_.Find(NetLogEventType::WEBSOCKET_READ_BUFFER_SIZE_CHANGED);
  ASSERT_EQ(1u, changes.size());
  EXPECT_EQ(131000, base::DictFindInt(changes[0]->params,
                                      "read_buffer_size_in_bytes"));
  // A slower window goes back to the small buffer.
  read_window(base::TimeDelta::FromMicroseconds(900));
  script_.reads.push_back({frame});
  ASSERT_EQ(OK, Read(&got));
  EXPECT_EQ(1000, script_.read_lengths.back());
}

TEST_F(WebSocketPlainFrameStreamTest, FewerThanAWindowOfReadsKeepsTheBuffer) {
  const std::string frame = Frame(kWebSocketOpCodeBinary, "fast");
  MakeStream();
  for (int i = 0; i < 100; ++i) {
    script_.reads.push_back({frame});
    std::vector<Received> got;
    ASSERT_EQ(OK, Read(&got));
  }
  EXPECT_EQ(std::vector<int>(100, 1000), script_.read_lengths);
}

// Decodes what the stream wrote, unmasking it.
std::vector<std::pair<WebSocketFrameHead, std::string>> DecodeWritten(
    const std::string& written) {
  WebSocketFrameDecoder decoder;
  std::vector<WebSocketFramePiece> pieces;
  EXPECT_TRUE(decoder.Decode(written.data(), written.size(), &pieces));
  std::vector<std::pair<WebSocketFrameHead, std::string>> frames;
  for (WebSocketFramePiece& piece : pieces) {
    EXPECT_TRUE(piece.head && piece.final_piece);
    std::string payload(piece.payload);
    ApplyWebSocketMask(piece.head->masking_key, 0, payload.data(),
                       payload.size());
    frames.emplace_back(*piece.head, payload);
  }
  return frames;
}

// Records viewing `frames`, which must outlive them.
WebSocketFrameRecords Records(
    const std::vector<std::pair<int, std::string>>& frames) {
  WebSocketFrameRecords records;
  for (const auto& [opcode, payload] : frames) {
    auto record = std::make_unique<WebSocketFrameRecord>(opcode);
    record->head.final = true;
    record->payload = payload.data();
    record->payload_size = payload.size();
    records.push_back(std::move(record));
  }
  return records;
}

TEST_F(WebSocketPlainFrameStreamTest, WritesMaskEveryFrameWithItsOwnKey) {
  MakeStream();
  const std::vector<std::pair<int, std::string>> sent = {
      {kWebSocketOpCodeText, "hello"},
      {kWebSocketOpCodePing, ""},
      {kWebSocketOpCodeBinary, std::string(70000, 'b')}};
  WebSocketFrameRecords records = Records(sent);
  ASSERT_EQ(OK, stream_->WriteFrameChunks(&records, NetCompletionCallback()));
  const auto written = DecodeWritten(script_.written);
  ASSERT_EQ(3u, written.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(written[i].first.masked);
    EXPECT_EQ(sent[i].first, written[i].first.opcode);
    EXPECT_EQ(sent[i].second, written[i].second);
  }
  EXPECT_NE(written[0].first.masking_key, written[2].first.masking_key);
  // The empty ping is its header (with the key) only.
  EXPECT_EQ(6u + 11 + 14 + 70000, script_.written.size());
  EXPECT_EQ(3u, observer_.Find(NetLogEventType::WEBSOCKET_SENT_FRAME_HEADER)
                    .size());
}

TEST_F(WebSocketPlainFrameStreamTest, PartialAndPendingWritesFinishTheBatch) {
  script_.write_limit = 7;
  script_.async_writes = true;
  MakeStream();
  const std::string payload(40, 'q');
  const std::vector<std::pair<int, std::string>> sent = {
      {kWebSocketOpCodeText, payload}};
  WebSocketFrameRecords records = Records(sent);
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            stream_->WriteFrameChunks(
                &records, base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                              &result)));
  while (result == 1) script_.CompleteWrite();
  EXPECT_EQ(OK, result);
  const auto written = DecodeWritten(script_.written);
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ(payload, written[0].second);
}

TEST_F(WebSocketPlainFrameStreamTest, BatchOverTheIntRangeIsRefused) {
  MakeStream();
  const std::vector<std::pair<int, std::string>> sent = {
      {kWebSocketOpCodeBinary, "x"}};
  WebSocketFrameRecords records = Records(sent);
  // Never read: the size check comes before any copy.
  records[0]->payload_size = uint64_t{1} << 31;
  EXPECT_EQ(ERR_INVALID_ARGUMENT,
            stream_->WriteFrameChunks(&records, NetCompletionCallback()));
  EXPECT_TRUE(script_.written.empty());
}

TEST_F(WebSocketPlainFrameStreamTest, FixedMaskKeysAndStreamTexts) {
  MakeStream();
  stream_->SetMaskKeyGeneratorForTesting(
      [] { return WebSocketMaskKey{1, 2, 3, 4}; });
  const std::vector<std::pair<int, std::string>> sent = {
      {kWebSocketOpCodeText, "ab"}};
  WebSocketFrameRecords records = Records(sent);
  ASSERT_EQ(OK, stream_->WriteFrameChunks(&records, NetCompletionCallback()));
  EXPECT_EQ(std::string("\x81\x82\x01\x02\x03\x04\x60\x60", 8), script_.written);
  EXPECT_EQ("chat", stream_->SubProtocol());
  EXPECT_EQ("permessage-deflate", stream_->Extensions());
  stream_->CloseStream();
  EXPECT_TRUE(script_.disconnected);
}

TEST(WebSocketCloseCodeToNetErrorTest, MapsEveryClass) {
  const std::pair<int, int> cases[] = {
      {1000, OK},
      {1001, ERR_WS_PROTOCOL_ERROR},
      {1002, ERR_WS_PROTOCOL_ERROR},
      {1003, ERR_WS_PROTOCOL_ERROR},
      {1004, ERR_UNEXPECTED},
      {1005, ERR_CONNECTION_CLOSED},
      {1006, ERR_CONNECTION_CLOSED},
      {1007, ERR_WS_PROTOCOL_ERROR},
      {1008, ERR_WS_PROTOCOL_ERROR},
      {1009, ERR_MSG_TOO_BIG},
      {1010, ERR_WS_PROTOCOL_ERROR},
      {1011, ERR_WS_PROTOCOL_ERROR},
      {1012, ERR_UNEXPECTED},
      {1015, ERR_SSL_PROTOCOL_ERROR},
      {4000, ERR_UNEXPECTED},
  };
  for (const auto& [code, result] : cases) {
    EXPECT_EQ(result, WebSocketCloseCodeToNetError(code)) << code;
  }
}

}  // namespace
}  // namespace net

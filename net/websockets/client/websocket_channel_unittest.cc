/*
 * Drives a WebSocketChannel against a scripted stream and checks the events its owner receives and
 * the frames it writes. Connect() hands the channel a fake connector that succeeds, fails or holds
 * the delegate back, so no network is touched. Reads come from StreamScript, which
 * ScriptedFrameStream consults, and writes are recorded there; RecordingChannelEvents turns owner
 * notices into lines of text in Recorded. The script must be filled in before the channel reads,
 * because an empty script leaves a read waiting. Timeouts run on a mock clock that the tests
 * advance by hand.
 */
#include "net/websockets/client/websocket_channel.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_transaction.h"
#include "net/ssl/ssl_config.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// The tests build frames with positional braces, so the member order is part of the interface. For
// example {opcode, true, "x", false, false, true} sets reserved2, and inserting a member in the
// middle would silently change what such a case means.
struct Frame {
  int opcode;
  bool final = true;
  std::string payload;
  bool masked = false;
  bool reserved1 = false;
  bool reserved2 = false;
  bool reserved3 = false;
};

// Builds a close frame's payload: the status code in network byte order, then the reason. Code
// 1000 is 0x03E8, so the body starts with the bytes 03 and E8. An empty reason gives a two-byte
// body, which still differs from an empty payload, a close frame with no code at all.
std::string CloseBody(uint16_t code, const std::string& reason = "") {
  std::string body;
  // The high byte goes first; swapping these two lines would turn 1000 (0x03E8) into 0xE803.
  body.push_back(static_cast<char>(code >> 8));
  body.push_back(static_cast<char>(code & 0xFF));
  return body + reason;
}

// What the owner saw, in order, as one line per event.
struct Recorded {
  // Tests compare these strings exactly, including a trailing space where a close reason is empty.
  std::vector<std::string> events;
  // The answer given to PendingDataFramesExist(). Once hold_after_data has set it, it stays true
  // until a test clears it.
  bool pending_data_frames = false;
  // SendFrameDone notices.
  int sends_done = 0;
  // Every data frame makes the owner hold frames.
  bool hold_after_data = false;
  // Kept apart from the event text, which holds the message and response code but not the net
  // error.
  std::optional<int> failed_error;
  // The answers the owner keeps for later.
  NetCompletionCallback connected_callback;
  // Single-use: a test runs it by moving it out, and the pointer passed needs to be valid only
  // while the callback can read it.
  base::SingleUseCallback<void(const UserCredentials*)> auth_callback;
};

// An owner that records and does not destroy the channel after ChannelDropped or ChannelFailed.
// The fixture keeps the channel, which is why tests can still read state() after a call has
// answered kChannelDeleted.
class RecordingChannelEvents : public WebSocketChannelEvents {
 public:
  // The Recorded object is borrowed and must outlive the channel that owns this object.
  explicit RecordingChannelEvents(Recorded* recorded) : recorded_(recorded) {}

  void OnAddChannelResponse(std::unique_ptr<WebSocketHandshakeResponseInfo>,
                            const std::string& sub_protocol,
                            const std::string& extensions) override {
    // With the stream's fixed answers this gives "open chat permessage-deflate", the exact text
    // that Events() filters out. Changing either string means changing the other.
    Add("open " + sub_protocol + " " + extensions);
  }
  void DataFrameReceived(bool final, int type,
                         std::string_view payload) override {
    // The payload is copied, since the view ends with the call. A final binary frame "bin" gives
    // "data 2 final bin"; a non-final text frame "x" gives "data 1 x".
    Add("data " + std::to_string(type) + (final ? " final " : " ") +
        std::string(payload));
    // Set during the delivery itself, so the channel already sees a holding owner when it turns to
    // the next frame of the same batch.
    if (recorded_->hold_after_data) recorded_->pending_data_frames = true;
  }
  bool PendingDataFramesExist() override {
    return recorded_->pending_data_frames;
  }
  // Counted instead of added to the events, so the exact event lists in the tests do not change
  // with the number of writes.
  void SendFrameDone() override { ++recorded_->sends_done; }
  void ClosingHandshakeStarted() override { Add("closing"); }
  void ChannelDropped(bool was_clean, uint16_t code,
                      const std::string& reason) override {
    // An empty reason leaves the separator at the end, as in "dropped unclean 1006 ".
    Add(std::string("dropped ") + (was_clean ? "clean " : "unclean ") +
        std::to_string(code) + " " + reason);
  }
  void ChannelFailed(const std::string& message, int net_error,
                     std::optional<int> response_code) override {
    recorded_->failed_error = net_error;
    // The response code is added only when there is one, so a message that itself ends in 200 with
    // response code 200 ends in "200 200".
    Add("failed " + message +
        (response_code ? " " + std::to_string(*response_code) : ""));
  }
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {
    Add("handshake");
  }
  void RequestCreated(URLRequest* request) override {
    Add(std::string("created ") + (request ? "request" : "none"));
  }
  int RequestConnected(URLRequest*, const TransportInfo&,
                       NetCompletionCallback callback) override {
    Add("connected");
    recorded_->connected_callback = std::move(callback);
    // Pending keeps the attempt waiting until the test runs the stored callback with an answer of
    // its choice.
    return ERR_IO_PENDING;
  }
  void CertificateError(std::unique_ptr<WebSocketSslErrorCallbacks> callbacks,
                        const url::CanonicalURL& socket_url, int net_error,
                        const SSLInfo&, bool fatal) override {
    Add("certificate " + socket_url.spec() + " " + std::to_string(net_error) +
        (fatal ? " fatal" : " not fatal"));
    // Answered inside the call, so a test can check the result as soon as CertificateError
    // returns.
    callbacks->ContinueSslRequest();
  }
  int OnAuthRequired(
      const AuthChallengeDetails& challenge, const HttpResponseHeaders& headers,
      const IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const UserCredentials*)> callback,
      std::optional<UserCredentials>*) override {
    Add("auth " + challenge.scheme + " " + challenge.realm + " " +
        std::to_string(headers.response_code()) + " " +
        remote_endpoint.ToString());
    recorded_->auth_callback = std::move(callback);
    // The answer goes through the stored callback; the credentials out-parameter is left
    // untouched.
    return ERR_IO_PENDING;
  }

 private:
  void Add(std::string event) { recorded_->events.push_back(std::move(event)); }
  Recorded* const recorded_;
};

// A frame stream whose reads are scripted (batches of frames or a result,
// at once or held) and whose writes are recorded.
struct StreamScript {
  // One answer to a read. With a result other than OK the frames are ignored; with async the read
  // is held until CompleteRead().
  struct Read {
    std::vector<Frame> frames;
    int result = OK;
    bool async = false;
  };
  // Taken from the front, one per read. When none are left, further reads are held, which plays a
  // server that has gone silent.
  std::deque<Read> reads;
  // Frames are added when a write starts, not when it completes, so the size shows how much the
  // channel has handed to the stream so far.
  std::vector<Frame> written;
  bool async_writes = false;
  // Used only for writes that finish at once; a held write gets its result from CompleteWrite().
  int write_result = OK;
  bool closed = false;
  // The stream's own log, where the channel records frame faults and the
  // close timeout.
  SourcedNetLog net_log = SourcedNetLog::Unbound();
  // The channel's own vector from the held read. It is filled later, so it has to exist until
  // CompleteRead() runs.
  WebSocketFrameRecords* pending_frames = nullptr;
  NetCompletionCallback pending_read;
  NetCompletionCallback pending_write;
  // Owns the bytes the delivered records point to. They stay valid until the next successful
  // Fill() replaces them.
  std::vector<Frame> current;

  // Plays the next scripted read into the vector and returns its result. There must be a scripted
  // read left. On an error nothing is added and the bytes of the previous batch stay in place.
  int Fill(WebSocketFrameRecords* frames) {
    Read read = std::move(reads.front());
    reads.pop_front();
    if (read.result != OK) return read.result;
    // The frames move here before any pointer is taken, because the local Read ends with this
    // function while the records go on pointing to the payloads.
    current = std::move(read.frames);
    for (const Frame& frame : current) {
      auto record = std::make_unique<WebSocketFrameRecord>(frame.opcode);
      record->head.final = frame.final;
      record->head.masked = frame.masked;
      record->head.reserved1 = frame.reserved1;
      record->head.reserved2 = frame.reserved2;
      record->head.reserved3 = frame.reserved3;
      // A pointer, not a copy: the record relies on the bytes held in `current`.
      record->payload = frame.payload.data();
      record->payload_size = frame.payload.size();
      frames->push_back(std::move(record));
    }
    return OK;
  }
  // Finishes a held read with the next scripted one. A failed assertion leaves only this helper,
  // not the test that called it.
  void CompleteRead() {
    ASSERT_TRUE(pending_read);
    // Fill() runs before the callback, so the frames are in place when the channel looks. The
    // channel may start its next read inside the callback, which sets pending_read and
    // pending_frames anew; that is why tests can call CompleteRead() twice in a row.
    std::move(pending_read).Run(Fill(pending_frames));
  }
  void CompleteWrite(int result = OK) {
    ASSERT_TRUE(pending_write);
    // The channel may start its next write inside this call and so store a new pending_write.
    std::move(pending_write).Run(result);
  }
  // The code and reason of the last close frame written.
  std::optional<std::string> LastClose() const {
    // Searches from the back, so data or pong frames written around the close do not matter. A
    // result of nullopt means no close frame, while an empty string means one without a code;
    // tests use value_or("none") to tell them apart.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      if (it->opcode == kWebSocketOpCodeClose) return it->payload;
    }
    return std::nullopt;
  }
};

// A stream without state of its own: it forwards to the script, so a test can still inspect the
// script after the channel has dropped the stream.
class ScriptedFrameStream : public WebSocketFrameStream {
 public:
  explicit ScriptedFrameStream(StreamScript* script) : script_(script) {}

  int ReadFrameChunks(WebSocketFrameRecords* frames,
                      NetCompletionCallback callback) override {
    // A held read leaves its entry in the queue; CompleteRead() takes it through Fill(). An empty
    // queue is held the same way, but a read must be scripted before it can be completed.
    if (script_->reads.empty() || script_->reads.front().async) {
      script_->pending_frames = frames;
      script_->pending_read = std::move(callback);
      return ERR_IO_PENDING;
    }
    return script_->Fill(frames);
  }
  int WriteFrameChunks(WebSocketFrameRecords* frames,
                       NetCompletionCallback callback) override {
    // Payloads are copied, as the records belong to the channel. The reserved bits are not
    // recorded and read as false in `written`.
    for (const auto& record : *frames) {
      script_->written.push_back(
          {record->head.opcode, record->head.final,
           std::string(record->payload, record->payload_size),
           record->head.masked});
    }
    // A write that finishes at once drops the callback and reports through the return value alone.
    if (!script_->async_writes) return script_->write_result;
    script_->pending_write = std::move(callback);
    return ERR_IO_PENDING;
  }
  void CloseStream() override { script_->closed = true; }
  std::string SubProtocol() const override { return "chat"; }
  std::string Extensions() const override { return "permessage-deflate"; }
  const SourcedNetLog& NetLogSource() const override {
    return script_->net_log;
  }

 private:
  StreamScript* const script_;
};

// The tests below cast the channel's alive-or-deleted answers to void: what
// they check is the events the channel reports.
class WebSocketChannelTest : public testing::Test {
 protected:
  // A channel whose connection attempt succeeds at once (or fails with
  // `failure` when given).
  void Connect(std::optional<std::string> failure = std::nullopt) {
    // A new channel is built before the old one is released, so tests that loop can call Connect()
    // again without a reset. It does not clear recorded_ or script_; a test that needs fresh ones
    // clears them first.
    channel_ = std::make_unique<WebSocketChannel>(
        std::make_unique<RecordingChannelEvents>(&recorded_), nullptr, nullptr,
        [this, failure](const WebSocketConnectParams& params,
                        URLRequestContext*, const SourcedNetLog&,
                        std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
            -> std::unique_ptr<WebSocketStreamRequest> {
          EXPECT_EQ("ws://127.0.0.1/chat", params.socket_url.spec());
          if (failure) {
            // The outcome is reported while the channel is still inside its own connect call, so
            // the channel has to cope with a delegate call before it has received the returned
            // request.
            delegate->ConnectFailed(*failure, ERR_FAILED, 200);
            return nullptr;
          }
          if (defer_connect_) {
            // Keeps the attempt open: the test plays the connection itself through delegate_, and
            // the channel holds a request object as in a real pending attempt.
            delegate_ = std::move(delegate);
            return std::make_unique<WebSocketStreamRequest>();
          }
          delegate->OpeningHandshakeStarted(
              std::make_unique<WebSocketHandshakeRequestInfo>());
          delegate->ConnectSucceeded(
              std::make_unique<ScriptedFrameStream>(&script_),
              std::make_unique<WebSocketHandshakeResponseInfo>());
          return nullptr;
        });
    WebSocketConnectParams params;
    params.socket_url = url::CanonicalURL("ws://127.0.0.1/chat");
    channel_->WebSocketChannelSendAddChannelRequest(std::move(params));
  }

  // Passes the payload with its full size. The answer tells whether the channel survived the send,
  // as a failed write or invalid text ends it from inside.
  WebSocketChannelResult Send(int opcode, const std::string& payload,
                              bool final = true) {
    return channel_->WebSocketChannelSendFrame(
        final, opcode, MakeNetBuffer<StringNetBuffer>(payload), payload.size());
  }

  // The events after the opening ones.
  std::vector<std::string> Events() const {
    // Works on a copy, so recorded_ keeps the complete list for tests that check the opening
    // events too.
    std::vector<std::string> events = recorded_.events;
    std::erase(events, "handshake");
    std::erase(events, "open chat permessage-deflate");
    return events;
  }

  // Declared first and so destroyed last, after the channel whose timeouts run on it.
  base::MockTimeEnvironment clock_;
  Recorded recorded_;
  StreamScript script_;
  bool defer_connect_ = false;
  std::unique_ptr<WebSocketChannelConnectDelegate> delegate_;
  // Declared last so that it is destroyed first: its events object and its stream hold plain
  // pointers to recorded_ and script_.
  std::unique_ptr<WebSocketChannel> channel_;
};

// An owner that sends one more frame from its first SendFrameDone.
class ResendingEvents : public RecordingChannelEvents {
 public:
  // Takes a pointer to a pointer because this object is an argument of the channel's constructor;
  // the test fills in the channel's address afterwards, before connecting.
  ResendingEvents(Recorded* recorded, WebSocketChannel** channel)
      : RecordingChannelEvents(recorded), channel_(channel) {}
  void SendFrameDone() override {
    RecordingChannelEvents::SendFrameDone();
    // Without this guard a write that completes at once would notify again, send again and go on
    // without end.
    if (sent_again_) return;
    // Set before the send, since the send may come back into this method.
    sent_again_ = true;
    const std::string payload = "second";
    (void)(*channel_)->WebSocketChannelSendFrame(
        true, kWebSocketOpCodeText, MakeNetBuffer<StringNetBuffer>(payload),
        payload.size());
  }

 private:
  bool sent_again_ = false;
  WebSocketChannel** channel_;
};

// A stream whose first write completes at once and whose later writes wait;
// it counts writes started while another is still pending.
class FirstWriteSyncStream : public ScriptedFrameStream {
 public:
  FirstWriteSyncStream(StreamScript* script, int* overlapping)
      : ScriptedFrameStream(script), overlapping_(overlapping) {}
  // The callback is ignored, so the second write stays pending for good and any write after it
  // counts as overlapping. The base class is used only to record the frames, with its result
  // dropped.
  int WriteFrameChunks(WebSocketFrameRecords* frames,
                       NetCompletionCallback) override {
    if (pending_) ++*overlapping_;
    (void)ScriptedFrameStream::WriteFrameChunks(frames, {});
    if (++writes_ == 1) return OK;
    pending_ = true;
    return ERR_IO_PENDING;
  }

 private:
  int writes_ = 0;
  bool pending_ = false;
  int* overlapping_;
};

// The first write finishes at once, and its notice sends "second" from inside the outer send. That
// inner write is left pending. When control returns to the outer send it must notice this; writing
// the queue again would raise the overlap count or record "second" twice.
TEST_F(WebSocketChannelTest, AFrameSentFromSendFrameDoneIsWrittenOnce) {
  WebSocketChannel* raw = nullptr;
  int overlapping = 0;
  channel_ = std::make_unique<WebSocketChannel>(
      std::make_unique<ResendingEvents>(&recorded_, &raw), nullptr, nullptr,
      [this, &overlapping](
          const WebSocketConnectParams&, URLRequestContext*,
          const SourcedNetLog&,
          std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
          -> std::unique_ptr<WebSocketStreamRequest> {
        delegate->ConnectSucceeded(
            std::make_unique<FirstWriteSyncStream>(&script_, &overlapping),
            std::make_unique<WebSocketHandshakeResponseInfo>());
        return nullptr;
      });
  // Must come before the connection and the first send, as SendFrameDone follows this pointer.
  raw = channel_.get();
  WebSocketConnectParams params;
  params.socket_url = url::CanonicalURL("ws://127.0.0.1/chat");
  channel_->WebSocketChannelSendAddChannelRequest(std::move(params));
  (void)Send(kWebSocketOpCodeText, "first");
  EXPECT_EQ(0, overlapping) << "a write started while another was pending";
  std::vector<std::string> texts;
  for (const auto& frame : script_.written) texts.push_back(frame.payload);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), texts);
}

TEST_F(WebSocketChannelTest, ConnectOutcomesReachTheOwner) {
  Connect();
  EXPECT_EQ((std::vector<std::string>{"handshake",
                                      "open chat permessage-deflate"}),
            recorded_.events);
  EXPECT_EQ(WebSocketChannelState::kConnected, channel_->state());

  // Cleared so that the second attempt's events are compared on their own.
  recorded_ = {};
  // The first 200 in the expected event is part of this message; the second is the response code
  // the fake connector passes separately.
  Connect("Error during WebSocket handshake: Unexpected response code: 200");
  EXPECT_EQ((std::vector<std::string>{
                "failed Error during WebSocket handshake: Unexpected response "
                "code: 200 200"}),
            recorded_.events);
  // Readable because the recording owner leaves the channel alive after the failure.
  EXPECT_EQ(WebSocketChannelState::kClosed, channel_->state());
}

// Answers a certificate error, recording how.
class RecordingSslErrorCallbacks : public WebSocketSslErrorCallbacks {
 public:
  explicit RecordingSslErrorCallbacks(std::string* answer) : answer_(answer) {}
  void CancelSslRequest(int net_error, const SSLInfo*) override {
    *answer_ = "cancel " + std::to_string(net_error);
  }
  void ContinueSslRequest() override { *answer_ = "continue"; }

 private:
  std::string* const answer_;
};

// The attempt's questions reach the owner unchanged, the certificate error
// with the channel's URL, and the owner's answers reach the attempt.
TEST_F(WebSocketChannelTest, TheAttemptsQuestionsGoToTheOwner) {
  defer_connect_ = true;
  Connect();
  ASSERT_TRUE(delegate_);
  delegate_->RequestCreated(nullptr);
  // Neither OK nor a net error, which are zero and negative, so the check below shows that the
  // callback really ran.
  int connected_answer = 1;
  EXPECT_EQ(ERR_IO_PENDING,
            delegate_->RequestConnected(
                nullptr, TransportInfo(),
                base::BindSingleUse([](int* slot, int rv) { *slot = rv; },
                                    &connected_answer)));
  ASSERT_TRUE(recorded_.connected_callback);
  std::move(recorded_.connected_callback).Run(ERR_ACCESS_DENIED);
  EXPECT_EQ(ERR_ACCESS_DENIED, connected_answer);

  std::string ssl_answer;
  // The attempt passes no URL here; the channel adds the one it was asked to connect to, as the
  // expected event shows.
  delegate_->CertificateError(
      std::make_unique<RecordingSslErrorCallbacks>(&ssl_answer),
      ERR_CERT_AUTHORITY_INVALID, SSLInfo(), true);
  EXPECT_EQ("continue", ssl_answer);

  AuthChallengeDetails challenge;
  challenge.scheme = "basic";
  challenge.realm = "r";
  auto headers = HttpResponseHeaders::TryCreate(
      "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  ASSERT_TRUE(headers);
  std::optional<UserCredentials> credentials;
  std::optional<std::u16string> given;
  EXPECT_EQ(ERR_IO_PENDING,
            delegate_->OnAuthRequired(
                challenge, *headers,
                IPEndPoint(IPAddress::IPv4Localhost(), 3128),
                base::BindSingleUse(
                    [](std::optional<std::u16string>* slot,
                       const UserCredentials* c) {
                      // The name is copied, because the credentials are only lent for the call.
                      // Null would mean giving up and would leave the slot empty.
                      if (c) *slot = c->username();
                    },
                    &given),
                &credentials));
  ASSERT_TRUE(recorded_.auth_callback);
  const UserCredentials answer(u"user", u"pw");
  std::move(recorded_.auth_callback).Run(&answer);
  EXPECT_EQ(u"user", given);

  EXPECT_EQ((std::vector<std::string>{
                "created none", "connected",
                "certificate ws://127.0.0.1/chat " +
                    std::to_string(ERR_CERT_AUTHORITY_INVALID) + " fatal",
                "auth basic r 407 127.0.0.1:3128"}),
            Events());
}

// There is no stream yet to carry a close frame, so closing ends the attempt at once. The owner
// gets 1006, the code for a connection that ended without a close frame, and not the 1000 passed
// in.
TEST_F(WebSocketChannelTest, CloseWhileConnectingDropsTheAttempt) {
  defer_connect_ = true;
  Connect();
  EXPECT_EQ(WebSocketChannelState::kConnecting, channel_->state());
  EXPECT_EQ(kChannelDeleted, channel_->StartClosingHandshake(1000, ""));
  EXPECT_EQ((std::vector<std::string>{"dropped unclean 1006 "}), Events());
}

TEST_F(WebSocketChannelTest, DataFramesAreDeliveredInOrder) {
  const std::string euro = "\xe2\x82\xac";
  // The euro sign's three bytes are split one and two across frames. The channel passes each part
  // on as it came and does not wait for whole characters. The pong produces no event.
  script_.reads = {{{{kWebSocketOpCodeText, false, "caf" + euro.substr(0, 1)},
                     {kWebSocketOpCodeContinuation, true, euro.substr(1)},
                     {kWebSocketOpCodeBinary, false, ""},
                     {kWebSocketOpCodeContinuation, true, "bin"},
                     {kWebSocketOpCodePong, true, "ignored"}}}};
  Connect();
  // Alive because the script is used up: the next read is held rather than failing.
  EXPECT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  EXPECT_EQ((std::vector<std::string>{"data 1 caf\xe2",
                                      "data 0 final \x82\xac",
                                      // The empty first frame is skipped.
                                      "data 2 final bin"}),
            Events());
}

TEST_F(WebSocketChannelTest, EmptyFirstFrameGivesTheMessageType) {
  // The skipped frame was the only one to carry the text opcode, so its type has to be remembered:
  // the continuation is reported as type 1, not 0.
  script_.reads = {{{{kWebSocketOpCodeText, false, ""},
                     {kWebSocketOpCodeContinuation, true, "text"}}}};
  Connect();
  (void)channel_->WebSocketChannelReadFrames();
  EXPECT_EQ((std::vector<std::string>{"data 1 final text"}), Events());
}

TEST_F(WebSocketChannelTest, PingsAreAnsweredWithTheirPayload) {
  // 125 bytes is the largest payload the protocol allows a control frame, so the full payload has
  // to fit in the answer. The empty ping checks that having no payload does not suppress the pong.
  script_.reads = {{{{kWebSocketOpCodePing, true, std::string(125, 'p')},
                     {kWebSocketOpCodePing, true, ""}}}};
  Connect();
  (void)channel_->WebSocketChannelReadFrames();
  ASSERT_EQ(2u, script_.written.size());
  EXPECT_EQ(kWebSocketOpCodePong, script_.written[0].opcode);
  EXPECT_EQ(std::string(125, 'p'), script_.written[0].payload);
  // The protocol requires a client to mask the frames it sends, control frames included.
  EXPECT_TRUE(script_.written[0].masked);
  EXPECT_EQ("", script_.written[1].payload);
}

// Every refused frame: the owner's message, and the code and reason the
// server is sent.
TEST_F(WebSocketChannelTest, ProtocolViolationsFailTheChannel) {
  // Opcodes 3 and 7, 11 and 15 are the ends of the two unassigned ranges. The UTF-8 cases cover an
  // overlong form (C0 80) and a character cut off by the end of the message (E2 82). A close body
  // of one byte holds half a code.
  struct Case {
    std::vector<Frame> frames;
    // An error here ends the read without frames; the last case uses it for a fault found by the
    // stream itself.
    int read_result = OK;
    std::string message;
    uint16_t code;
    // Empty where the server gets the code alone: for 1002 the close body is then just the two
    // bytes 03 EA.
    std::string reason;
  } cases[] = {
      {{{kWebSocketOpCodeText, true, "x", true}},
       OK,
       "A server must not mask any frames that it sends to the client.",
       1002,
       "Masked frame from server"},
      {{{kWebSocketOpCodeText, true, "x", false, false, true}},
       OK,
       "One or more reserved bits are on: reserved1 = 0, reserved2 = 1, "
       "reserved3 = 0",
       1002,
       "Invalid reserved bit"},
      {{{kWebSocketOpCodePing, true, "", false, true, false, true}},
       OK,
       "One or more reserved bits are on: reserved1 = 1, reserved2 = 0, "
       "reserved3 = 1",
       1002,
       "Invalid reserved bit"},
      {{{3, true, ""}}, OK, "Unrecognized frame opcode: 3", 1002, "Unknown opcode"},
      {{{7, true, ""}}, OK, "Unrecognized frame opcode: 7", 1002, "Unknown opcode"},
      {{{11, true, ""}}, OK, "Unrecognized frame opcode: 11", 1002, "Unknown opcode"},
      {{{15, true, ""}}, OK, "Unrecognized frame opcode: 15", 1002, "Unknown opcode"},
      {{{kWebSocketOpCodeContinuation, true, "x"}},
       OK,
       "Received unexpected continuation frame.",
       1002,
       "Unexpected continuation"},
      {{{kWebSocketOpCodeText, false, "x"}, {kWebSocketOpCodeText, true, "y"}},
       OK,
       "Received start of new message but previous message is unfinished.",
       1002,
       "Previous data frame unfinished"},
      {{{kWebSocketOpCodeText, true, "\xc0\x80"}},
       OK,
       "Could not decode a text frame as UTF-8.",
       1002,
       "Invalid UTF-8 in text frame"},
      {{{kWebSocketOpCodeText, true, "\xe2\x82"}},
       OK,
       "Could not decode a text frame as UTF-8.",
       1002,
       "Invalid UTF-8 in text frame"},
      {{{kWebSocketOpCodeClose, true, "\x03"}},
       OK,
       "Received a broken close frame with an invalid size of 1 byte.",
       1002,
       ""},
      {{{kWebSocketOpCodeClose, true, CloseBody(1005)}},
       OK,
       "Received a broken close frame containing a reserved status code.",
       1002,
       ""},
      {{{kWebSocketOpCodeClose, true, CloseBody(1006)}},
       OK,
       "Received a broken close frame containing a reserved status code.",
       1002,
       ""},
      {{{kWebSocketOpCodeClose, true, CloseBody(1015)}},
       OK,
       "Received a broken close frame containing a reserved status code.",
       1002,
       ""},
      {{{kWebSocketOpCodeClose, true, CloseBody(1000, "\xff")}},
       OK,
       "Received a broken close frame containing invalid UTF-8.",
       1002,
       "Invalid UTF-8 in Close frame"},
      {{}, ERR_WS_PROTOCOL_ERROR, "Invalid frame header", 1002,
       "WebSocket Protocol Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    script_ = {};
    recorded_ = {};
    script_.reads = {{c.frames, c.read_result}};
    Connect();
    EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
    ASSERT_FALSE(Events().empty());
    // Only the last event is compared, since valid frames ahead of the bad one are delivered
    // first: in the unfinished message case "x" reaches the owner before "y" fails the channel.
    EXPECT_EQ("failed " + c.message, Events().back());
    // The owner sees ERR_FAILED even where the stream reported ERR_WS_PROTOCOL_ERROR.
    EXPECT_EQ(ERR_FAILED, recorded_.failed_error);
    // The fallback "none" matches no close body, so a missing close frame fails the check.
    EXPECT_EQ(CloseBody(c.code, c.reason), script_.LastClose().value_or("none"));
    EXPECT_TRUE(script_.closed);
    EXPECT_EQ(WebSocketChannelState::kClosed, channel_->state());
  }
}

TEST_F(WebSocketChannelTest, Utf8IsCheckedAcrossEverySplit) {
  const std::string good = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9d\x84\x9e";
  // ED A0 80 would encode a UTF-16 surrogate, which UTF-8 forbids. The sequence has the shape of a
  // normal three-byte character, so the check has to look at the second byte's range, also when
  // that byte opens a new frame.
  const std::string bad = "ok \xed\xa0\x80 surrogate";
  for (const std::string& text : {good, bad}) {
    // Both ends are included. Split 0 makes the first frame empty; a split at the full size makes
    // the last one empty, and for the valid text that empty final frame is still reported, as
    // "data 0 final ".
    for (size_t split = 0; split <= text.size(); ++split) {
      SCOPED_TRACE(testing::Message() << text.size() << " bytes split at " << split);
      script_ = {};
      recorded_ = {};
      script_.reads = {{{{kWebSocketOpCodeText, false, text.substr(0, split)},
                         {kWebSocketOpCodeContinuation, true, text.substr(split)}}}};
      Connect();
      (void)channel_->WebSocketChannelReadFrames();
      const std::vector<std::string> events = Events();
      ASSERT_FALSE(events.empty());
      if (text == good) {
        // An empty first frame is skipped, so the rest carries the type.
        EXPECT_EQ((split == 0 ? "data 1 final " : "data 0 final ") +
                      text.substr(split),
                  events.back());
      } else {
        EXPECT_EQ("failed Could not decode a text frame as UTF-8.",
                  events.back());
      }
    }
  }
}

TEST_F(WebSocketChannelTest, ReceivedCloseCodesOutsideTheReservedOnesPass) {
  // Receiving is more lenient than sending: 999 is accepted and echoed here, while a close the
  // client itself starts with 999 goes out as 1011.
  for (uint16_t code : {999, 1000, 4999}) {
    SCOPED_TRACE(code);
    script_ = {};
    recorded_ = {};
    script_.reads = {{{{kWebSocketOpCodeClose, true, CloseBody(code, "bye")}}},
                     {{}, ERR_CONNECTION_CLOSED}};
    Connect();
    // One call covers the whole ending: the close is read and echoed, then the next read finds the
    // transport closed and the channel is dropped.
    EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
    // The server's code and reason are echoed.
    EXPECT_EQ(CloseBody(code, "bye"), script_.LastClose());
    EXPECT_EQ((std::vector<std::string>{
                  "closing", "dropped clean " + std::to_string(code) + " bye"}),
              Events());
  }
}

TEST_F(WebSocketChannelTest, ServerCloseWaitsForPendingDataFrames) {
  // Data and close arrive in one batch, so the channel has to stop halfway through it and keep the
  // close for later. The transport's end is held, which lets the test look at the state in
  // between.
  script_.reads = {{{{kWebSocketOpCodeText, true, "last"},
                     {kWebSocketOpCodeClose, true, CloseBody(1001)}}},
                   {{}, ERR_CONNECTION_CLOSED, true}};
  recorded_.hold_after_data = true;
  Connect();
  EXPECT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  // The owner still holds "last": the close is not answered yet.
  EXPECT_FALSE(script_.LastClose());
  EXPECT_EQ(WebSocketChannelState::kConnected, channel_->state());
  // Clearing the flag does not notify the channel; the owner has to ask for frames again before
  // the kept close is handled.
  recorded_.pending_data_frames = false;
  EXPECT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  EXPECT_EQ(CloseBody(1001), script_.LastClose());
  EXPECT_EQ((std::vector<std::string>{"data 1 final last", "closing"}),
            Events());
  EXPECT_EQ(WebSocketChannelState::kCloseWait, channel_->state());
  // The read completed here is the one the channel started itself after answering the close.
  script_.CompleteRead();
  EXPECT_EQ("dropped clean 1001 ", Events().back());
}

TEST_F(WebSocketChannelTest, ClientCloseCodesAndReasons) {
  struct Case {
    uint16_t code;
    std::string reason;
    // What must appear on the wire. Codes other than 1000 and 3000 to 4999 are replaced by 1011
    // without a reason, while 1005 sends an empty body. A reason may have 123 bytes, the 125 of a
    // control frame less two for the code; at 124 the whole close becomes 1011. Invalid UTF-8
    // loses only the reason and keeps the code.
    std::string sent;
  } cases[] = {
      {1000, "done", CloseBody(1000, "done")},
      {4999, "", CloseBody(4999)},
      {3000, std::string(123, 'r'), CloseBody(3000, std::string(123, 'r'))},
      {999, "x", CloseBody(1011)},
      {1006, "x", CloseBody(1011)},
      {1014, "", CloseBody(1011)},
      {2999, "", CloseBody(1011)},
      {5000, "", CloseBody(1011)},
      {1000, std::string(124, 'r'), CloseBody(1011)},
      {1000, "\xff", CloseBody(1000)},
      {1005, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.reason.size());
    script_ = {};
    Connect();
    EXPECT_EQ(kChannelAlive, channel_->StartClosingHandshake(c.code, c.reason));
    EXPECT_EQ(c.sent, script_.LastClose().value_or("none"));
    EXPECT_EQ(WebSocketChannelState::kSendClosed, channel_->state());
    // Frames after the close are dropped.
    Send(kWebSocketOpCodeText, "late");
    // The one frame written is the close itself.
    EXPECT_EQ(1u, script_.written.size());
  }
}

TEST_F(WebSocketChannelTest, NoServerCloseWithinSixtySeconds) {
  Connect();
  (void)channel_->StartClosingHandshake(1000, "");
  // Held: the server says nothing.
  (void)channel_->WebSocketChannelReadFrames();
  // One second short of the limit, to show that the drop does not come early.
  clock_.FastForwardBy(base::TimeDelta::FromSeconds(59));
  EXPECT_TRUE(Events().empty());
  clock_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ((std::vector<std::string>{"dropped unclean 1006 "}), Events());
  EXPECT_TRUE(script_.closed);
}

TEST_F(WebSocketChannelTest, TransportCloseAfterTheCloseExchangeIsClean) {
  // The server's close is held so that it can arrive 30 seconds into the wait for it, and the
  // transport's end is held to arrive just inside the second wait.
  script_.reads = {{{{kWebSocketOpCodeClose, true, CloseBody(4000, "later")}}, OK,
                    true},
                   {{}, ERR_CONNECTION_CLOSED, true}};
  Connect();
  (void)channel_->StartClosingHandshake(1000, "");
  (void)channel_->WebSocketChannelReadFrames();
  clock_.FastForwardBy(base::TimeDelta::FromSeconds(30));
  script_.CompleteRead();
  EXPECT_EQ(WebSocketChannelState::kCloseWait, channel_->state());
  // One millisecond short of the two seconds the channel waits for the transport to close, so the
  // drop below comes from the read and not from the timer.
  clock_.FastForwardBy(base::TimeDelta::FromMilliseconds(1999));
  script_.CompleteRead();
  // There is no "closing" event, as the client began the close. The code and reason are the
  // server's 4000 and "later", not the 1000 that was sent.
  EXPECT_EQ((std::vector<std::string>{"dropped clean 4000 later"}), Events());
}

TEST_F(WebSocketChannelTest, TwoSecondsWithoutTransportCloseIsStillClean) {
  // With nothing scripted after the close, the next read is held and only the timer can end the
  // channel.
  script_.reads = {{{{kWebSocketOpCodeClose, true, CloseBody(1000, "ok")}}}};
  Connect();
  (void)channel_->WebSocketChannelReadFrames();
  EXPECT_EQ(CloseBody(1000, "ok"), script_.LastClose());
  clock_.FastForwardBy(base::TimeDelta::FromMilliseconds(1999));
  EXPECT_EQ((std::vector<std::string>{"closing"}), Events());
  // 1999 + 1 = 2000 milliseconds. The close frames were already exchanged, so running out of time
  // here still counts as clean.
  clock_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ((std::vector<std::string>{"closing", "dropped clean 1000 ok"}),
            Events());
}

TEST_F(WebSocketChannelTest, FramesAfterTheCloseExchangeFail) {
  const std::pair<int, const char*> cases[] = {
      {kWebSocketOpCodeText, "Data frame"},
      {kWebSocketOpCodeClose, "Close"},
      {kWebSocketOpCodePing, "Ping"},
      {kWebSocketOpCodePong, "Pong"},
      {4, "Unknown frame type"}};
  for (const auto& [opcode, kind] : cases) {
    SCOPED_TRACE(kind);
    script_ = {};
    recorded_ = {};
    // Both frames come in one batch, so the second is handled after the close has been answered. A
    // second close gets a well-formed body, leaving its position as the only fault.
    script_.reads = {{{{kWebSocketOpCodeClose, true, CloseBody(1000)},
                       {opcode, true, opcode == kWebSocketOpCodeClose
                                          ? CloseBody(1000)
                                          : ""}}}};
    Connect();
    EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
    EXPECT_EQ((std::vector<std::string>{
                  "closing", std::string("failed ") + kind + " received after close"}),
              Events());
  }
}

TEST_F(WebSocketChannelTest, InvalidOutgoingTextFailsWithGoingAway) {
  Connect();
  // E2 82 may still be completed by the next frame, so the non-final send is accepted. The empty
  // final frame ends the message inside the character, and only then does the check fail: its
  // state spans sends.
  EXPECT_EQ(kChannelAlive, Send(kWebSocketOpCodeText, "\xe2\x82", false));
  EXPECT_EQ(kChannelDeleted, Send(kWebSocketOpCodeContinuation, "", true));
  EXPECT_EQ((std::vector<std::string>{
                "failed Browser sent a text frame containing invalid UTF-8"}),
            Events());
  // The server gets 1001 without a reason, while the detailed text goes to the owner alone.
  EXPECT_EQ(CloseBody(1001), script_.LastClose());
}

TEST_F(WebSocketChannelTest, FramesQueueBehindAPendingWrite) {
  script_.async_writes = true;
  Connect();
  Send(kWebSocketOpCodeText, "one");
  Send(kWebSocketOpCodeText, "two");
  Send(kWebSocketOpCodeBinary, "three");
  // Only "one" has reached the stream; the other two wait in the channel.
  EXPECT_EQ(1u, script_.written.size());
  script_.CompleteWrite();
  // Both queued frames went out as one batch.
  ASSERT_EQ(3u, script_.written.size());
  EXPECT_EQ("three", script_.written[2].payload);
  // An error on a held write reaches the channel through the callback and drops it just as a
  // failed read without a close would.
  script_.CompleteWrite(ERR_CONNECTION_RESET);
  EXPECT_EQ((std::vector<std::string>{"dropped unclean 1006 "}), Events());
}

TEST_F(WebSocketChannelTest, StateChangesAreLogged) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  {
    // Lives in its own block so that its destruction, which ends the WEBSOCKET_ALIVE entry,
    // happens while the observer is still listening.
    WebSocketChannel channel(
        std::make_unique<RecordingChannelEvents>(&recorded_), nullptr, &net_log,
        [](const WebSocketConnectParams&, URLRequestContext*,
           const SourcedNetLog&,
           std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
            -> std::unique_ptr<WebSocketStreamRequest> {
          delegate->ConnectFailed("refused", ERR_FAILED, std::nullopt);
          return nullptr;
        });
    WebSocketConnectParams params;
    params.socket_url = url::CanonicalURL("ws://127.0.0.1/chat");
    channel.WebSocketChannelSendAddChannelRequest(std::move(params));
  }
  net_log.RemoveObserver(&observer);
  std::vector<std::string> changes;
  for (const auto* entry :
       observer.Find(NetLogEventType::WEBSOCKET_STATE_CHANGED)) {
    changes.push_back(*base::DictFindString(entry->params, "old_state") + ">" +
                      *base::DictFindString(entry->params, "new_state"));
  }
  EXPECT_EQ((std::vector<std::string>{"FRESHLY_CONSTRUCTED>CONNECTING",
                                      "CONNECTING>CLOSED"}),
            changes);
  EXPECT_EQ(1u, observer.Find(NetLogEventType::WEBSOCKET_ALIVE,
                              NetLogEventPhase::BEGIN).size());
  EXPECT_EQ(1u, observer.Find(NetLogEventType::WEBSOCKET_ALIVE,
                              NetLogEventPhase::END).size());
}

// The stream's log gets each frame fault with its close code, the reason
// the peer sees and the text the owner sees, and the close timeout.
TEST_F(WebSocketChannelTest, FrameFaultsAndCloseTimeoutsAreLoggedOnTheStream) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  script_.net_log = SourcedNetLog::Make(&net_log, NetLogSourceType::WEBSOCKET_CHANNEL);
  // The fourth member sets the mask bit, which a server's frame must not have.
  script_.reads = {{{{kWebSocketOpCodeText, true, "x", true}}}};
  Connect();
  EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
  const auto faults = observer.Find(NetLogEventType::WEBSOCKET_INVALID_FRAME);
  ASSERT_EQ(1u, faults.size());
  EXPECT_EQ(1002, base::DictFindInt(faults[0]->params, "code").value_or(0));
  EXPECT_EQ("Masked frame from server",
            *base::DictFindString(faults[0]->params, "reason"));
  EXPECT_EQ("A server must not mask any frames that it sends to the client.",
            *base::DictFindString(faults[0]->params, "internal_reason"));
  // Checked before the second half, because the observer keeps collecting across both channels.
  EXPECT_TRUE(observer.Find(NetLogEventType::WEBSOCKET_CLOSE_TIMEOUT).empty());

  // The first channel is ended before the script and the log its stream refers to are replaced.
  channel_.reset();
  script_ = {};
  // Has to follow the reset of script_, which puts the unbound default log back.
  script_.net_log = SourcedNetLog::Make(&net_log, NetLogSourceType::WEBSOCKET_CHANNEL);
  recorded_ = {};
  Connect();
  (void)channel_->StartClosingHandshake(1000, "");
  (void)channel_->WebSocketChannelReadFrames();
  clock_.FastForwardBy(base::TimeDelta::FromSeconds(60));
  EXPECT_EQ(1u, observer.Find(NetLogEventType::WEBSOCKET_CLOSE_TIMEOUT).size());
  // The channel belongs to the fixture and would outlive this test's local log and observer, so it
  // is released here while both still exist.
  channel_.reset();
  net_log.RemoveObserver(&observer);
}

TEST_F(WebSocketChannelTest, TransportLossWithoutCloseIsUnclean) {
  // The transport ends with no close frame from either side, so there is no server code to report
  // and the owner gets 1006.
  script_.reads = {{{}, ERR_CONNECTION_CLOSED}};
  Connect();
  EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
  EXPECT_EQ((std::vector<std::string>{"dropped unclean 1006 "}), Events());
}

// The owner hears that its frames went out once nothing is left to write:
// not after a batch with another queued behind it.
TEST_F(WebSocketChannelTest, SendFrameDoneWhenTheQueueDrains) {
  // With held writes "one" is in flight while "two" is queued, so the first completion starts
  // another write instead of leaving the queue empty.
  script_.async_writes = true;
  Connect();
  Send(kWebSocketOpCodeText, "one");
  Send(kWebSocketOpCodeText, "two");
  EXPECT_EQ(0, recorded_.sends_done);
  script_.CompleteWrite();
  EXPECT_EQ(0, recorded_.sends_done) << "\"two\" is still being written";
  script_.CompleteWrite();
  EXPECT_EQ(1, recorded_.sends_done);

  script_ = {};
  recorded_ = {};
  Connect();
  EXPECT_EQ(kChannelAlive, Send(kWebSocketOpCodeBinary, "now"));
  EXPECT_EQ(1, recorded_.sends_done) << "a write done at once";
}

// A write that fails at once drops the channel from inside the send.
TEST_F(WebSocketChannelTest, SynchronousWriteErrorDropsTheChannel) {
  script_.write_result = ERR_CONNECTION_RESET;
  Connect();
  // The result comes back through the return value of the send, so the caller learns here that the
  // channel is gone.
  EXPECT_EQ(kChannelDeleted, Send(kWebSocketOpCodeText, "x"));
  EXPECT_EQ((std::vector<std::string>{"dropped unclean 1006 "}), Events());
  EXPECT_TRUE(script_.closed);
  EXPECT_EQ(0, recorded_.sends_done);
}

// After both close frames, only the transport's orderly close is clean;
// any other read error still carries the server's code and reason.
TEST_F(WebSocketChannelTest, ReadErrorsAfterTheServersClose) {
  const std::pair<int, const char*> cases[] = {
      {ERR_CONNECTION_CLOSED, "dropped clean 4000 bye"},
      {ERR_CONNECTION_RESET, "dropped unclean 4000 bye"},
  };
  for (const auto& [error, dropped] : cases) {
    SCOPED_TRACE(error);
    script_ = {};
    recorded_ = {};
    script_.reads = {{{{kWebSocketOpCodeClose, true, CloseBody(4000, "bye")}}},
                     {{}, error}};
    Connect();
    // Alive because this only sends the client's close; the server's is still unread in the
    // script.
    EXPECT_EQ(kChannelAlive, channel_->StartClosingHandshake(1000, ""));
    EXPECT_EQ(kChannelDeleted, channel_->WebSocketChannelReadFrames());
    // The client began the close, so no "closing" event comes before the drop.
    EXPECT_EQ((std::vector<std::string>{dropped}), Events());
  }
}

// While a read is outstanding a second request to read does nothing; the
// channel reads on by itself once the frames are handled.
TEST_F(WebSocketChannelTest, OneReadAtATime) {
  // Both reads are held, so the test decides when each batch arrives and can see that "b" is not
  // delivered along with "a".
  script_.reads = {{{{kWebSocketOpCodeText, true, "a"}}, OK, true},
                   {{{kWebSocketOpCodeText, true, "b"}}, OK, true}};
  Connect();
  EXPECT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  EXPECT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  script_.CompleteRead();
  EXPECT_EQ((std::vector<std::string>{"data 1 final a"}), Events());
  // The next read was started without the owner asking.
  script_.CompleteRead();
  EXPECT_EQ((std::vector<std::string>{"data 1 final a", "data 1 final b"}),
            Events());
}

}  // namespace
}  // namespace net

// The HTTP/3 adapter on a stream of a client session over the scripted QUIC
// library: headers both ways, reads and writes with and without waiting,
// the close codes, and calls after the stream is gone.
#include "net/websockets/client/websocket_http3_stream_adapter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

class RecordingDelegate : public WebSocketHttp3StreamAdapterDelegate {
 public:
  void OnHeadersSent() override { events.push_back("sent"); }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    const std::string* status = headers.Find(":status");
    events.push_back("headers " + (status ? *status : std::string("?")));
  }
  void OnClose(int status) override {
    events.push_back("closed " + std::to_string(status));
  }
  std::vector<std::string> events;
};

// A connection that closes itself inside every write it is given, headers
// or body, as the real library's does when it refuses one.
class ClosingConnection : public test::FakeQuicConnection {
 public:
  void SubmitRequestHeaders(QuicStreamId, const Http2HeaderBlock&,
                            bool) override {
    Refuse();
  }
  void WriteStreamBody(QuicStreamId, std::string_view, bool) override {
    Refuse();
  }

 private:
  void Refuse() {
    CloseConnection(QUIC_INTERNAL_ERROR, "Request not accepted",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
  }
};

class WebSocketHttp3StreamAdapterTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(/*credit=*/4);
    const QuicStreamId id = session()->GetNextOutgoingBidirectionalStreamId();
    adapter_ = CreateWebSocketHttp3StreamAdapter(session(), &delegate_);
    stream_ =
        static_cast<WebSocketHttp3Stream*>(session()->GetActiveStream(id));
    ASSERT_TRUE(stream_);
  }

  void ReceiveHeaders(const QuicHeaderList& list) {
    stream_->OnHeadersDecoded(false, 10, list);
  }

  // Reads at most `length` bytes: the result and the bytes read at once.
  int Read(int length, std::string* data) {
    read_buffer_ = SizedNetBuffer::Create(length);
    const int rv =
        adapter_->Read(read_buffer_.get(), length, read_results_.Callback());
    if (rv > 0) data->assign(read_buffer_->data(), static_cast<size_t>(rv));
    return rv;
  }

  int Write(const std::string& data) {
    auto buffer = MakeNetBuffer<StringNetBuffer>(data);
    return adapter_->Write(buffer.get(), static_cast<int>(data.size()),
                           write_results_.Callback(), TrafficAnnotation());
  }

  RecordingDelegate delegate_;
  std::unique_ptr<WebSocketHttp3StreamAdapter> adapter_;
  WebSocketHttp3Stream* stream_ = nullptr;
  NetBufferRef<SizedNetBuffer> read_buffer_;
  test::Results read_results_;
  test::Results write_results_;
};

TEST_F(WebSocketHttp3StreamAdapterTest, HeadersGoOutAndComeBack) {
  Http2HeaderBlock request;
  request.Insert(":method", "CONNECT");
  request.Insert(":protocol", "websocket");
  adapter_->WriteHeaders(std::move(request), /*fin=*/false);
  ASSERT_EQ(1u, stream_->written_headers().size());
  EXPECT_EQ("websocket", *stream_->written_headers()[0].Find(":protocol"));
  EXPECT_FALSE(stream_->fin_sent());
  ReceiveHeaders({{":status", "200"}, {"sec-websocket-protocol", "chat"}});
  EXPECT_EQ((std::vector<std::string>{"sent", "headers 200"}),
            delegate_.events);
  EXPECT_TRUE(stream_->FinishedReadingHeaders());
}

// The adapter gives the stream its priority: set before the headers, it
// goes out with them; once the stream is gone, nothing.
TEST_F(WebSocketHttp3StreamAdapterTest, PriorityGoesOutWithTheHeaders) {
  adapter_->SetPriority(HttpStreamPriority{1, false});
  EXPECT_TRUE(connection_->priority_updates().empty());
  Http2HeaderBlock request;
  request.Insert(":method", "CONNECT");
  adapter_->WriteHeaders(std::move(request), /*fin=*/false);
  ASSERT_EQ(1u, connection_->priority_updates().size());
  EXPECT_EQ(stream_->id(), connection_->priority_updates()[0].id);
  EXPECT_EQ(1, connection_->priority_updates()[0].urgency);
  EXPECT_FALSE(connection_->priority_updates()[0].incremental);
  adapter_->Disconnect();
  adapter_->SetPriority(HttpStreamPriority{5, false});
  EXPECT_EQ(1u, connection_->priority_updates().size());
}

TEST_F(WebSocketHttp3StreamAdapterTest, InvalidResponseHeadersResetTheStream) {
  ReceiveHeaders({{":status", "200"}, {"Upper", "x"}});
  EXPECT_EQ(QUIC_BAD_APPLICATION_PAYLOAD, stream_->stream_error());
  EXPECT_EQ((std::vector<std::string>{"closed -101"}), delegate_.events);
  EXPECT_FALSE(adapter_->has_stream());
}

TEST_F(WebSocketHttp3StreamAdapterTest,
       ReadsQueuedDataAtOnceAndWaitsOtherwise) {
  ReceiveHeaders({{":status", "200"}});
  stream_->OnStreamData("queued", false);
  std::string data;
  EXPECT_EQ(4, Read(4, &data));
  EXPECT_EQ("queu", data);
  EXPECT_EQ(2, Read(10, &data));
  EXPECT_EQ("ed", data);

  EXPECT_EQ(ERR_IO_PENDING, Read(10, &data));
  stream_->OnStreamData("later", false);
  EXPECT_EQ((std::vector<int>{5}), read_results_.values);
  EXPECT_EQ("later", std::string(read_buffer_->data(), 5));
  EXPECT_EQ(11, adapter_->ReceivedBytes());

  // The peer's FIN ends a waiting read with 0 even without bytes.
  EXPECT_EQ(ERR_IO_PENDING, Read(10, &data));
  stream_->OnStreamData("", true);
  EXPECT_EQ((std::vector<int>{5, 0}), read_results_.values);
  EXPECT_EQ(0, Read(10, &data));
}

TEST_F(WebSocketHttp3StreamAdapterTest, WriteWaitsWhileTheStreamBuffers) {
  EXPECT_EQ(3, Write("abc"));
  EXPECT_EQ(3, adapter_->SentBytes());
  stream_->SetWriteBlocked(true);
  EXPECT_EQ(ERR_IO_PENDING, Write("defgh"));
  EXPECT_TRUE(write_results_.values.empty());
  stream_->OnWriteUnblocked();
  EXPECT_EQ((std::vector<int>{5}), write_results_.values);
  EXPECT_EQ(8, adapter_->SentBytes());
  EXPECT_FALSE(stream_->fin_sent());
}

TEST_F(WebSocketHttp3StreamAdapterTest, CloseCodesReachPendingCallsReadFirst) {
  struct Case {
    const char* name;
    std::optional<int32_t> reset_code;  // none: the connection closed
    int result;
  };
  const Case cases[] = {
      {"no error", QUIC_STREAM_NO_ERROR, ERR_CONNECTION_CLOSED},
      {"cancelled", QUIC_STREAM_CANCELLED, ERR_ABORTED},
      {"general protocol error", 18, ERR_QUIC_PROTOCOL_ERROR},
      {"internal error", 19, ERR_FAILED},
      {"bad payload", QUIC_BAD_APPLICATION_PAYLOAD, ERR_CONNECTION_RESET},
      {"connection error", std::nullopt, ERR_QUIC_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!stream_) SetUp();
    ReceiveHeaders({{":status", "200"}});
    std::string data;
    ASSERT_EQ(ERR_IO_PENDING, Read(10, &data));
    stream_->SetWriteBlocked(true);
    ASSERT_EQ(ERR_IO_PENDING, Write("x"));
    std::vector<std::string> order;
    if (c.reset_code) {
      stream_->OnStreamReset(static_cast<QuicRstStreamErrorCode>(*c.reset_code),
                             0);
    } else {
      stream_->OnConnectionClosed(QUIC_INTERNAL_ERROR);
    }
    EXPECT_EQ((std::vector<int>{c.result}), read_results_.values);
    EXPECT_EQ((std::vector<int>{c.result}), write_results_.values);
    EXPECT_EQ((std::vector<std::string>{"headers 200",
                                        "closed " + std::to_string(c.result)}),
              delegate_.events);
    // Gone: reads are unexpected, writes refused without touching it.
    EXPECT_EQ(ERR_UNEXPECTED, Read(10, &data));
    EXPECT_EQ(ERR_CONNECTION_CLOSED, Write("y"));
    EXPECT_EQ(0, adapter_->SentBytes());
    env_.RunUntilIdle();
    adapter_.reset();
    stream_ = nullptr;
    delegate_.events.clear();
    read_results_.values.clear();
    write_results_.values.clear();
  }
}

TEST_F(WebSocketHttp3StreamAdapterTest,
       WriteAfterTheSessionDestroyedTheStream) {
  owner_.session.reset();
  EXPECT_FALSE(adapter_->has_stream());
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Write("late"));
  std::string data;
  EXPECT_EQ(ERR_UNEXPECTED, Read(4, &data));
}

TEST_F(WebSocketHttp3StreamAdapterTest,
       DestroyedInsideTheReadCallbackOfAClose) {
  std::string data;
  read_buffer_ = SizedNetBuffer::Create(4);
  ASSERT_EQ(ERR_IO_PENDING, adapter_->Read(read_buffer_.get(), 4,
                                           base::BindSingleUse([this](int rv) {
                                             read_results_.values.push_back(rv);
                                             adapter_.reset();
                                           })));
  stream_->SetWriteBlocked(true);
  ASSERT_EQ(ERR_IO_PENDING, Write("x"));
  stream_->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
  EXPECT_EQ((std::vector<int>{ERR_ABORTED}), read_results_.values);
  EXPECT_TRUE(write_results_.values.empty());
  EXPECT_TRUE(delegate_.events.empty());
}

// The connection closes inside the adapter's own write. Headers: the
// delegate hears the close (and, here, destroys the adapter in it), never
// that the headers were sent. Body: the write fails, with no read pending
// and with one whose callback destroys the adapter.
TEST_F(WebSocketHttp3StreamAdapterTest, ConnectionClosedInsideAWrite) {
  enum class Kind { kHeaders, kBody, kBodyWithARead };
  for (const Kind kind : {Kind::kHeaders, Kind::kBody, Kind::kBodyWithARead}) {
    SCOPED_TRACE(static_cast<int>(kind));
    adapter_.reset();
    delegate_.events.clear();
    read_results_.values.clear();
    next_connection_ = std::make_unique<ClosingConnection>();
    SetUp();
    switch (kind) {
      case Kind::kHeaders: {
        class DestroyingDelegate : public RecordingDelegate {
         public:
          explicit DestroyingDelegate(
              std::unique_ptr<WebSocketHttp3StreamAdapter>* adapter)
              : adapter_(adapter) {}
          void OnClose(int status) override {
            RecordingDelegate::OnClose(status);
            adapter_->reset();
          }
          std::unique_ptr<WebSocketHttp3StreamAdapter>* adapter_;
        } destroying(&adapter_);
        adapter_.reset();
        const QuicStreamId id =
            session()->GetNextOutgoingBidirectionalStreamId();
        adapter_ = CreateWebSocketHttp3StreamAdapter(session(), &destroying);
        ASSERT_TRUE(session()->GetActiveStream(id));
        Http2HeaderBlock request;
        request.Insert(":method", "CONNECT");
        adapter_->WriteHeaders(std::move(request), /*fin=*/false);
        EXPECT_FALSE(adapter_);
        EXPECT_EQ((std::vector<std::string>{"closed -356"}),
                  destroying.events);
        break;
      }
      case Kind::kBody:
        EXPECT_EQ(ERR_CONNECTION_CLOSED, Write("x"));
        EXPECT_FALSE(adapter_->has_stream());
        EXPECT_EQ((std::vector<std::string>{"closed -356"}), delegate_.events);
        break;
      case Kind::kBodyWithARead: {
        read_buffer_ = SizedNetBuffer::Create(4);
        ASSERT_EQ(ERR_IO_PENDING,
                  adapter_->Read(read_buffer_.get(), 4,
                                 base::BindSingleUse([this](int rv) {
                                   read_results_.values.push_back(rv);
                                   adapter_.reset();
                                 })));
        auto buffer = MakeNetBuffer<StringNetBuffer>(std::string("x"));
        WebSocketHttp3StreamAdapter* adapter = adapter_.get();
        EXPECT_EQ(ERR_CONNECTION_CLOSED,
                  adapter->Write(buffer.get(), 1, write_results_.Callback(),
                                 TrafficAnnotation()));
        EXPECT_EQ((std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}),
                  read_results_.values);
        EXPECT_FALSE(adapter_);
        EXPECT_TRUE(delegate_.events.empty());
        break;
      }
    }
    EXPECT_TRUE(write_results_.values.empty());
    env_.RunUntilIdle();
    ASSERT_EQ(1u, owner_.closes.size());
    EXPECT_EQ("Request not accepted", owner_.closes[0].details);
  }
}

TEST_F(WebSocketHttp3StreamAdapterTest, DisconnectCancelsTheStreamQuietly) {
  adapter_->Disconnect();
  EXPECT_EQ(QUIC_STREAM_CANCELLED, stream_->stream_error());
  EXPECT_TRUE(delegate_.events.empty());
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Write("z"));
  adapter_.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(0u, session()->GetNumActiveStreams());
}

}  // namespace
}  // namespace net

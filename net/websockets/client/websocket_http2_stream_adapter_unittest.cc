// The HTTP/2 adapter on a real session with node's http2 module.
#include "net/websockets/client/websocket_http2_stream_adapter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/spdy/spdy_http_utils.h"
#include "net/spdy/spdy_session.h"
#include "net/websockets/client/websocket_http2_peer_for_testing.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// Logs each notice as text in order of arrival, so a test can compare the whole sequence. Sent
// headers are logged but do not end a Wait; received headers and a close do.
class RecordingAdapterDelegate : public WebSocketHttp2StreamAdapterDelegate {
 public:
  void OnHeadersSent() override { events.push_back("sent"); }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    const std::string* status = headers.Find(":status");
    events.push_back("headers " + (status ? *status : std::string("?")));
    Quit();
  }
  void OnClose(int status) override {
    events.push_back("closed " + std::to_string(status));
    Quit();
  }
  // Only a notice that comes during the call ends the wait early; one logged before it is not
  // remembered. After 30 seconds the loop quits anyway, and the caller's check of events then
  // shows what was missing.
  void Wait() {
    base::RunLoop loop;
    quit_ = loop.QuitClosure();
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
  }
  std::vector<std::string> events;

 private:
  void Quit() {
    // Empty when no Wait is running, as when a close arrives while a test waits on a read callback
    // instead.
    if (quit_) std::move(quit_).Run();
  }
  base::SingleUseClosure quit_;
};

class WebSocketHttp2StreamAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    port_ = peer_.Start(&net_log_);
    ASSERT_NE(0, port_);
  }

  // An adapter on a new stream whose CONNECT was answered.
  void Open() { Open(&delegate_, &adapter_); }

  // The ASSERT macros leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well. The adapter is made before the headers are sent, since it must already
  // be the stream's delegate to pass on the sent notice.
  void Open(RecordingAdapterDelegate* delegate,
            std::unique_ptr<WebSocketHttp2StreamAdapter>* adapter) {
    const url::CanonicalURL url(
        "https://127.0.0.1:" + std::to_string(port_) + "/raw");
    SpdyStreamRequest request;
    TestCompletionCallback started;
    ASSERT_EQ(OK, started.GetResult(request.Start(
                      SPDY_BIDIRECTIONAL_STREAM, peer_.owner.session->GetWeakHandle(),
                      url, /*can_send_early=*/true, NetRequestPriority::MEDIUM,
                      SourcedNetLog(),
                      started.callback())));
    base::WeakHandle<SpdyStream> stream = request.TakeStream();
    *adapter = std::make_unique<WebSocketHttp2StreamAdapter>(
        stream, delegate, NetLogSource());
    HttpRequestHeaders request_headers;
    request_headers.Put("Origin", "http://127.0.0.1");
    request_headers.Put("Sec-WebSocket-Version", "13");
    Http2HeaderBlock headers;
    RequestToHttp2HeadersForWebSocket(url, request_headers, &headers);
    // MORE_DATA_TO_SEND keeps the client's side of the stream open for the writes that follow the
    // CONNECT.
    EXPECT_EQ(ERR_IO_PENDING, stream->SendRequestHeaders(std::move(headers),
                                                         MORE_DATA_TO_SEND));
    delegate->Wait();
    ASSERT_EQ((std::vector<std::string>{"sent", "headers 200"}),
              delegate->events);
  }

  void Write(const std::string& text) { Write(adapter_.get(), text); }
  // Expects the full length as the result, whether the write finishes at once or through the
  // callback.
  void Write(WebSocketHttp2StreamAdapter* adapter, const std::string& text) {
    auto buffer = MakeNetBuffer<StringNetBuffer>(text);
    TestCompletionCallback wrote;
    EXPECT_EQ(static_cast<int>(text.size()),
              wrote.GetResult(adapter->Write(buffer.get(), buffer->size(),
                                             wrote.callback(),
                                             TrafficAnnotation())));
  }

  // One read's bytes, or its error as text.
  std::string Read() { return Read(adapter_.get()); }
  // Returns at most 4096 bytes and possibly fewer, so longer messages need a loop. A failure such
  // as ERR_CONNECTION_CLOSED comes back as "error -100".
  std::string Read(WebSocketHttp2StreamAdapter* adapter) {
    auto buffer = SizedNetBuffer::Create(4096);
    TestCompletionCallback read;
    const int rv = read.GetResult(
        adapter->Read(buffer.get(), buffer->size(), read.callback()));
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), rv);
  }

  // Members are destroyed in reverse order: the adapter goes first and cancels its stream while
  // the delegate, the peer's session and the executor still exist.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  test::Http2WebSocketPeer peer_;
  int32_t port_ = 0;
  RecordingAdapterDelegate delegate_;
  std::unique_ptr<WebSocketHttp2StreamAdapter> adapter_;
};

TEST_F(WebSocketHttp2StreamAdapterTest, BytesGoBothWays) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Write("frame bytes");
  EXPECT_EQ("frame bytes", Read());
  // Larger than both the 4096-byte read buffer and HTTP/2's default maximum frame size of 16384,
  // so the echo takes at least five reads to collect.
  Write(std::string(20000, 'z'));
  std::string echoed;
  while (echoed.size() < 20000) echoed += Read();
  EXPECT_EQ(std::string(20000, 'z'), echoed);
}

TEST_F(WebSocketHttp2StreamAdapterTest, CloseNoticeWaitsForQueuedData) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Write("end");
  // An echo on a second stream comes after the peer's data and end on the
  // first, which thus arrive with no read pending.
  RecordingAdapterDelegate other_delegate;
  std::unique_ptr<WebSocketHttp2StreamAdapter> other;
  ASSERT_NO_FATAL_FAILURE(Open(&other_delegate, &other));
  Write(other.get(), "barrier");
  EXPECT_EQ("barrier", Read(other.get()));
  // The two events are those of Open. The stream has ended by now, but OnClose found data in the
  // queue and held the notice back.
  EXPECT_EQ(2u, delegate_.events.size()) << "closed before the data was read";
  EXPECT_EQ("last words", Read());
  // The read above emptied the queue and only posted the notice, so it runs inside this wait and
  // ends it.
  delegate_.Wait();
  EXPECT_EQ("closed " + std::to_string(ERR_CONNECTION_CLOSED),
            delegate_.events.back());
  EXPECT_EQ("error " + std::to_string(ERR_CONNECTION_CLOSED), Read());
}

// Covers a close that finds a read waiting and nothing queued: the read's callback gets the error
// first, then the delegate is told within the same OnClose call. The notice is therefore already
// logged when the wait for the read returns.
TEST_F(WebSocketHttp2StreamAdapterTest, ResetReachesAPendingRead) {
  ASSERT_NO_FATAL_FAILURE(Open());
  auto buffer = SizedNetBuffer::Create(100);
  TestCompletionCallback read;
  ASSERT_EQ(ERR_IO_PENDING,
            adapter_->Read(buffer.get(), buffer->size(), read.callback()));
  Write("reset");
  const int rv = read.WaitForResult();
  EXPECT_LT(rv, 0);
  EXPECT_EQ("closed " + std::to_string(rv), delegate_.events.back());
  // Every later call answers with the same error.
  EXPECT_EQ("error " + std::to_string(rv), Read());
}

// After Disconnect the stream sends no close, so the error seen here is the adapter's initial one.
TEST_F(WebSocketHttp2StreamAdapterTest, DisconnectIsFinal) {
  ASSERT_NO_FATAL_FAILURE(Open());
  adapter_->DetachDelegate();
  adapter_->Disconnect();
  EXPECT_EQ("error " + std::to_string(ERR_CONNECTION_CLOSED), Read());
  auto buffer = MakeNetBuffer<StringNetBuffer>(std::string("x"));
  // An empty callback will do because Write returns the error before storing it. The check for
  // sent headers still passes, since Disconnect does not reset that flag.
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            adapter_->Write(buffer.get(), 1, NetCompletionCallback(),
                            TrafficAnnotation()));
  // Still only the two events of Open: a local disconnect adds no close notice.
  EXPECT_EQ(2u, delegate_.events.size());
}

}  // namespace
}  // namespace net

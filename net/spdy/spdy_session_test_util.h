// Test-only: the HTTP/2 session fixtures shared by the session, stream and
// HTTP stream tests: a socket the test feeds, an owner that keeps the
// session, and fixtures that start a session and open streams on it.

#ifndef NET_SPDY_SPDY_SESSION_TEST_UTIL_H_
#define NET_SPDY_SPDY_SESSION_TEST_UTIL_H_

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"
#include "net/spdy/self_signed_certificate_test_util.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/upload/failing_upload_reader_for_testing.h"

#include "net/spdy/fed_socket_for_testing.h"
#include "net/spdy/spdy_session.h"

namespace net {

inline std::string Frame(const SpdyFrameIR& frame) {
  Http2FrameEncoder encoder;
  return encoder.SerializeFrame(frame);
}

class SpdySessionTest : public testing::Test {
 protected:
  SpdySessionParams Params() {
    SpdySessionParams params;
    params.host_port = "h.test:443";
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.clock = env_.GetMockTickClock();
    params.net_log = &net_log_;
    return params;
  }

  // Starts a session over a socket that first delivers `input`, then
  // runs until nothing is left to do.
  // With `record`, the socket comes in a pooled handle that notes what the
  // session registers with it.
  void Start(std::string input, SpdySessionParams params = {},
             HandleRecord* record = nullptr) {
    if (params.initial_settings.empty()) params = Params();
    owner_ = TestOwner();
    initial_window_update_ = params.session_max_recv_window_size > 65535;
    auto socket = std::make_unique<FedSocket>(&env_, &net_log_, &written_);
    if (!input.empty()) socket->Feed(std::move(input));
    socket_ = socket.get();
    owner_.session = std::make_unique<SpdySession>(std::move(params));
    session_ = owner_.session.get();
    if (record) {
      auto handle = std::make_unique<StallableSocketHandle>(record);
      handle->SetSocket(std::move(socket));
      handle->set_reuse_type(record->reuse_type);
      session_->InitWithSocketHandle(std::move(handle), &owner_);
    } else {
      session_->InitWithSocket(std::move(socket), &owner_);
    }
    env_.RunUntilIdle();
  }

  // The frames written after the preface and the first SETTINGS frame.
  std::string FramesWritten() {
    const std::string& written = owner_.session ? socket_->written() : written_;
    size_t skip = kHttp2ConnectionPreface.size();
    // The initial SETTINGS frame is as long as its header says.
    size_t length = (static_cast<unsigned char>(written[skip]) << 16) |
                    (static_cast<unsigned char>(written[skip + 1]) << 8) |
                    static_cast<unsigned char>(written[skip + 2]);
    skip += kFrameHeaderSize + length;
    // And the WINDOW_UPDATE that raises the session window, when sent.
    if (initial_window_update_) skip += kFrameHeaderSize + 4;
    RecordingFrameVisitor visitor;
    Http2FrameDecoder decoder(&visitor);
    decoder.ProcessInput(written.data() + skip, written.size() - skip);
    return visitor.Text();
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  // What the socket wrote, once destroyed; outlives the session.
  std::string written_;
  bool initial_window_update_ = false;
  TestOwner owner_;
  FedSocket* socket_ = nullptr;  // Owned by the session.
  SpdySession* session_ = nullptr;    // Owned by owner_ until removed.
};

// A stream user that writes down what it hears, one line per event.
class RecordingDelegate : public SpdyStream::Delegate {
 public:
  void OnHeadersSent() override { Add("headers-sent"); }
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override {
    Add("early-hints " + *headers.Find(":status"));
  }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    Add("headers " + *headers.Find(":status"));
  }
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override {
    if (!buffer) {
      Add("end");
      return;
    }
    received += std::string(buffer->GetRemainingData(),
                            buffer->GetRemainingSize());
    // Consuming gives the credit back, as a reader of the body would.
    buffer->Consume(buffer->GetRemainingSize());
  }
  void OnDataSent() override { Add("data-sent"); }
  void OnTrailers(const Http2HeaderBlock& trailers) override {
    Add("trailers " + trailers.DebugString());
  }
  void OnClose(int status) override {
    closed = true;
    close_status = status;
  }
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return source; }

  void Add(std::string event) { events += event + "\n"; }

  std::string events;
  std::string received;
  bool closed = false;
  int close_status = 1;
  // What the stream's HEADERS event names as its cause.
  NetLogSource source;
};

inline Http2HeaderBlock RequestHeaders() {
  Http2HeaderBlock headers;
  headers.Insert(":method", "GET");
  headers.Insert(":scheme", "https");
  headers.Insert(":authority", "h.test");
  headers.Insert(":path", "/");
  return headers;
}

inline Http2HeaderBlock Status(std::string_view status) {
  Http2HeaderBlock headers;
  headers.Insert(":status", status);
  return headers;
}

// The ids of the HEADERS frames in `frames`, in wire order.
inline std::vector<uint32_t> HeadersIds(const std::string& frames) {
  std::vector<uint32_t> ids;
  unsigned id;
  for (size_t at = 0; (at = frames.find("headers ", at)) != std::string::npos;
       ++at) {
    if ((at == 0 || frames[at - 1] == '\n') &&
        sscanf(frames.c_str() + at, "headers %u", &id) == 1) {
      ids.push_back(id);
    }
  }
  return ids;
}

class SpdyStreamTest : public SpdySessionTest {
 protected:
  // One stream on the session; its HEADERS are queued (not yet written).
  struct User {
    // A delegate going away detaches, as every stream user must.
    ~User() {
      if (stream) stream->DetachDelegate();
    }
    SpdyStreamRequest request;
    RecordingDelegate delegate;
    base::WeakHandle<SpdyStream> stream;
  };

  [[nodiscard]] int Request(
      User* user, NetRequestPriority priority = NetRequestPriority::LOW,
      test::TestCompletionCallback* done = nullptr, bool can_send_early = true,
      SourcedNetLog stream_log = SourcedNetLog()) {
    NetCompletionCallback callback =
        done ? done->callback() : NetCompletionCallback();
    int rv = user->request.Start(
        SPDY_REQUEST_RESPONSE_STREAM, session_->GetWeakHandle(),
        url::CanonicalURL("https://h.test/"), can_send_early, priority,
        std::move(stream_log), std::move(callback));
    if (rv == OK) Open(user);
    return rv;
  }
  void Open(User* user) {
    user->stream = user->request.TakeStream();
    user->stream->SetDelegate(&user->delegate);
  }
  void Send(User* user, SpdySendStatus status = NO_MORE_DATA_TO_SEND) {
    EXPECT_EQ(ERR_IO_PENDING,
              user->stream->SendRequestHeaders(RequestHeaders(), status));
  }
  void Feed(const std::string& bytes) {
    socket_->Feed(bytes);
    env_.RunUntilIdle();
  }
  std::string Headers(uint32_t id, const Http2HeaderBlock& block,
                      bool fin = false) {
    return server_->SerializeFrame(SpdyHeadersIR{id, block, fin});
  }

  std::unique_ptr<Http2FrameEncoder> server_ =
      std::make_unique<Http2FrameEncoder>();
};

}  // namespace net

#endif  // NET_SPDY_SPDY_SESSION_TEST_UTIL_H_

// The session's write loop: each socket write carries one queued frame,
// and writes the socket takes only in part still put every frame on the
// wire whole and in order.

#include "net/spdy/spdy_session.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"

namespace net {
namespace {

// An HTTP/2 socket that counts its writes and leaves what it wrote behind
// when the session destroys it.
class CountingSocket : public test::ScriptedSocket {
 public:
  CountingSocket(NetLog* net_log, std::string* written_at_end)
      : ScriptedSocket(test::Loopback(443), {}, net_log),
        written_at_end_(written_at_end) {
    EXPECT_EQ(OK, Connect(NetCompletionCallback()));
  }
  ~CountingSocket() override { *written_at_end_ = written(); }

  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation& annotation) override {
    ++writes;
    return ScriptedSocket::Write(buf, buf_len, std::move(callback), annotation);
  }
  int NegotiatedProtocol() const override {
    return static_cast<int>(NextProto::kProtoHTTP2);
  }

  int writes = 0;

 private:
  std::string* written_at_end_;
};

class TestOwner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    session.reset();
  }
  std::unique_ptr<SpdySession> session;
};

std::string Frame(const SpdyFrameIR& frame) {
  Http2FrameEncoder encoder;
  return encoder.SerializeFrame(frame);
}

struct Exchanged {
  std::string written;
  int writes = 0;
};

// Starts a session over a socket whose first read holds a SETTINGS frame
// and `pings` PINGs, and runs until nothing is left to do: the session
// writes its preface and answers them all (a SETTINGS ACK, a PING ACK each).
Exchanged Exchange(int pings, int write_chunk) {
  base::MockTimeEnvironment env;
  NetLog net_log;
  Exchanged run;
  TestOwner owner;
  auto socket = std::make_unique<CountingSocket>(&net_log, &run.written);
  socket->set_write_chunk(write_chunk);
  std::string input =
      Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 50}}});
  for (int i = 0; i < pings; ++i) {
    input += Frame(SpdyPingIR{static_cast<uint64_t>(1000 + i), false});
  }
  socket->AddRead({test::Mode::kSync, std::move(input)});
  CountingSocket* raw = socket.get();
  SpdySessionParams params;
  params.host_port = "h.test:443";
  params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                             {SETTINGS_ENABLE_PUSH, 0},
                             {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                             {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
  params.clock = env.GetMockTickClock();
  params.net_log = &net_log;
  owner.session = std::make_unique<SpdySession>(std::move(params));
  owner.session->InitWithSocket(std::move(socket), &owner);
  env.RunUntilIdle();
  run.writes = raw->writes;
  owner.session.reset();
  return run;
}

TEST(SpdySessionWriteTest, EachWriteCarriesOneQueuedFrame) {
  // The preface with its SETTINGS and WINDOW_UPDATE is queued as one
  // buffer; then come the SETTINGS ACK and twenty PING ACKs, queued
  // together by one read, yet written one at a time: a frame of higher
  // priority queued meanwhile waits for one frame at most.
  const Exchanged whole = Exchange(20, 0);
  EXPECT_EQ(1 + 1 + 20, whole.writes);
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  const size_t preface = kHttp2ConnectionPreface.size();
  ASSERT_GT(whole.written.size(), preface);
  decoder.ProcessInput(whole.written.data() + preface,
                       whole.written.size() - preface);
  const std::string text = visitor.Text();
  EXPECT_NE(std::string::npos, text.find("settings-ack\nping 1000 ack\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("ping 1019 ack\n")) << text;
}

TEST(SpdySessionWriteTest, ShortWritesKeepEveryFrameWholeAndInOrder) {
  const Exchanged whole = Exchange(20, 0);
  // Five bytes at a time cut every frame header and payload somewhere.
  const Exchanged chunked = Exchange(20, 5);
  EXPECT_EQ(whole.written, chunked.written);
  EXPECT_GT(chunked.writes, 60);
}

}  // namespace
}  // namespace net

// Real uploads through a request context whose network layer is wrapped in
// the throttling transactions, to a python3 server on 127.0.0.1 that
// answers with the length of the body it received. The interceptors
// measure time on a mock clock and run their timers on a mock runner; the
// loads run on the IO loop, and mock time stands still while it runs.

#include "services/network/throttling/throttling_network_transaction.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/peer_process_for_testing.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"
#include "services/network/throttling/throttling_registry.h"
#include <gtest/gtest.h>

namespace network {
namespace {

// Reads each POST body whole and answers "length=N"; ends itself after
// two minutes.
constexpr char kServerScript[] = R"PY(
import os, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
threading.Timer(120, os._exit, [0]).start()
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = ("length=%d" % len(body)).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class ThrottledUploadRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start({ZV_PYTHON3, "-c", kServerScript}));
    std::optional<std::string> port =
        server_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    url_ = url::CanonicalURL("http://127.0.0.1:" + *port + "/upload");
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(mock_->GetMockTickClock(), mock_);
    net::RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    builder.set_network_layer_wrapper(base::BindSingleUse(
        [](std::unique_ptr<net::HttpTransactionFactory> network_layer)
            -> std::unique_ptr<net::HttpTransactionFactory> {
          return std::make_unique<ThrottlingNetworkTransactionFactory>(
              std::move(network_layer));
        }));
    context_ = builder.BuildRequestContext();
  }
  void TearDown() override {
    request_.reset();
    context_.reset();
    base::RunLoop().RunUntilIdle();
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr, nullptr);
  }

  // Posts `size` bytes under the test's throttling profile.
  void Post(size_t size) {
    body_.assign(size, 'u');
    request_ = context_->CreateRequest(url_, net::NetRequestPriority::MEDIUM,
                                       &delegate_, net::TrafficAnnotation{5},
                                       false, net::NetLogSource());
    request_->set_method("POST");
    request_->set_upload(net::ElementsUploadDataStream::CreateWithReader(
        std::make_unique<net::UploadBytesElementReader>(body_.data(),
                                                        body_.size())));
    ThrottlingRegistry::BindSourceToProfile(request_->net_log_source().id,
                                            profile_);
    request_->Start();
  }
  ThrottlingNetworkInterceptor* Interceptor() {
    return ThrottlingRegistry::FindInterceptor(request_->net_log_source().id,
                                               url_);
  }
  // Runs the IO loop until `done` holds, for at most 20 s.
  void RunIoUntil(const std::function<bool()>& done) {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!done() && base::MonotonicNow() < deadline) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(1));
      loop.Run();
    }
  }
  // The IO loop until the load waits in the interceptor, then mock time up
  // to the interceptor's next timer, until the load is over.
  void Drive() {
    ThrottlingNetworkInterceptor* interceptor = Interceptor();
    for (int i = 0; i < 100 && !delegate_.done(); ++i) {
      RunIoUntil([&] {
        return delegate_.done() || (interceptor && interceptor->pending_count());
      });
      if (delegate_.done()) return;
      ASSERT_TRUE(interceptor && interceptor->pending_count());
      mock_->FastForwardBy(mock_->NextPendingTaskDelay());
    }
  }
  base::TimeDelta MockElapsed() const { return mock_->NowTicks() - start_; }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::PeerProcessForTesting server_;
  url::CanonicalURL url_;
  base::TaskRunnerRef<base::MockTimeTaskRunner> mock_ =
      new base::MockTimeTaskRunner();
  const base::MonotonicTime start_ = mock_->NowTicks();
  const base::RandomToken profile_{31, 32};
  const base::RandomToken rule_set_{41, 42};
  std::string body_;
  std::unique_ptr<net::URLRequestContext> context_;
  net::test::TestDelegate delegate_;
  std::unique_ptr<net::URLRequest> request_;
};

TEST_F(ThrottledUploadRoadTest, TheBodyIsSentAtTheUploadThroughput) {
  // One 1500-byte packet a second upwards, downloads unlimited: a body of
  // 3001 bytes takes three packets.
  ThrottlingRegistry::ApplyRuleSet(
      profile_, rule_set_,
      {{std::string(), ThrottlingConditions(false, 0, 0, 1500)}});
  Post(3001);
  ASSERT_TRUE(Interceptor());
  Drive();
  ASSERT_TRUE(delegate_.done());
  EXPECT_EQ(delegate_.final_result, net::OK);
  EXPECT_EQ(delegate_.body, "length=3001");
  EXPECT_EQ(MockElapsed(), base::TimeDelta::FromSeconds(3));
}

TEST_F(ThrottledUploadRoadTest, UploadsPassUnthrottledWhenOnlyDownloadsAreLimited) {
  // Offline conditions fail the load on its way back, whatever the body.
  ThrottlingRegistry::ApplyRuleSet(
      profile_, rule_set_,
      {{std::string(), ThrottlingConditions(true, 0, 0, 1500)}});
  Post(3001);
  RunIoUntil([&] { return delegate_.done(); });
  EXPECT_EQ(delegate_.final_result, net::ERR_INTERNET_DISCONNECTED);

  // A download limit alone lets the body out at once: only the answer's
  // bytes are paid for, in one packet.
  ThrottlingRegistry::ApplyRuleSet(
      profile_, rule_set_,
      {{std::string(), ThrottlingConditions(false, 0, 1500, 0)}});
  delegate_ = net::test::TestDelegate();
  const base::MonotonicTime before = mock_->NowTicks();
  Post(3001);
  Drive();
  ASSERT_TRUE(delegate_.done());
  EXPECT_EQ(delegate_.final_result, net::OK);
  EXPECT_EQ(delegate_.body, "length=3001");
  EXPECT_EQ(mock_->NowTicks() - before, base::TimeDelta::FromSeconds(1));
}

}  // namespace
}  // namespace network

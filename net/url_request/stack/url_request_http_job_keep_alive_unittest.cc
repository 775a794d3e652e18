// Sequential GETs to nginx over one keep-alive connection: a request whose
// body has been read to its end gives its connection back at once, so the
// next request reuses it however the caller starts that request: from a
// posted task, or synchronously from inside the finished request's last
// read, with the finished request still alive; and a request waiting at
// the group's socket limit takes such a connection as soon as it is back.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_features.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// More requests than the pool's six sockets per group.
constexpr int kRequests = 9;

// nginx over plain HTTP/1.1 with keep-alive; /small.txt fits in one read,
// /large.txt takes several, /chunked is sent in chunks.
class KeepAliveNginx {
 public:
  KeepAliveNginx()
      : dir_(fs::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
             ("nginx-keep-alive-" + std::to_string(getpid()))) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "small.txt") << "small body\n";
    std::ofstream(dir_ / "html" / "large.txt") << LargeBody();
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  keepalive_requests 1000;\n"
         << "  default_type text/plain;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "    location = /chunked {\n"
         << "      chunked_transfer_encoding on;\n"
         << "      gzip on;\n      gzip_types text/plain;\n"
         << "      gzip_min_length 1;\n"
         << "      alias " << d << "/html/large.txt;\n    }\n"
         << "  }\n}\n";
    conf.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()}, options);
  }
  ~KeepAliveNginx() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::string LargeBody() {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// Fetches one URL `count` times, one after the other, reading each body to
// its end and keeping every finished request alive. The next request starts
// right inside the finished one's last read, or from a posted task.
class SequentialFetches : public URLRequestDelegate {
 public:
  SequentialFetches(URLRequestContextImpl* context, std::string url, int count,
                    bool start_next_synchronously, base::SingleUseClosure done)
      : context_(context),
        url_(std::move(url)),
        count_(count),
        synchronous_(start_next_synchronously),
        done_(std::move(done)) {}

  void StartNext() {
    if (static_cast<int>(requests_.size()) == count_) {
      std::move(done_).Run();
      return;
    }
    bodies.emplace_back();
    requests_.push_back(CreateURLRequest(context_, url::CanonicalURL(url_),
                                         NetRequestPriority::MEDIUM, this, {}));
    requests_.back()->Start();
  }

  void OnResponseStarted(URLRequest* request, int net_error) override {
    if (net_error != OK) {
      End(net_error);
      return;
    }
    ReadLoop(request);
  }
  void OnReadCompleted(URLRequest* request, int bytes_read) override {
    if (bytes_read <= 0) {
      End(bytes_read);
      return;
    }
    bodies.back().append(buffer_->data(), bytes_read);
    ReadLoop(request);
  }

  const std::vector<std::unique_ptr<URLRequestImpl>>& requests() const {
    return requests_;
  }
  std::vector<std::string> bodies;
  std::vector<int> results;

 private:
  void ReadLoop(URLRequest* request) {
    for (;;) {
      const int rv = request->Read(buffer_.get(), buffer_->size());
      if (rv == ERR_IO_PENDING) return;
      if (rv <= 0) {
        End(rv);
        return;
      }
      bodies.back().append(buffer_->data(), rv);
    }
  }
  void End(int result) {
    results.push_back(result);
    if (synchronous_) {
      StartNext();
      return;
    }
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse([](SequentialFetches* self) { self->StartNext(); },
                            this));
  }

  URLRequestContextImpl* const context_;
  const std::string url_;
  const int count_;
  const bool synchronous_;
  base::SingleUseClosure done_;
  std::vector<std::unique_ptr<URLRequestImpl>> requests_;
  NetBufferRef<SizedNetBuffer> buffer_ = SizedNetBuffer::Create(4096);
};

// Over the socket pools of the stream factory's jobs (false) and over the
// HTTP stream pool that Happy Eyeballs v3 switches to (true).
class URLRequestKeepAliveTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    context_ = builder.BuildRequestContext();
  }
  void TearDown() override {
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Read when the context's host resolver is made.
  ScopedDnsFeatureForTesting stream_pool_{kHappyEyeballsV3, GetParam()};
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  KeepAliveNginx server_;
  std::unique_ptr<URLRequestContextImpl> context_;
};

TEST_P(URLRequestKeepAliveTest, TheNextRequestReusesTheFinishedOnesConnection) {
  struct Case {
    const char* path;
    bool synchronous;
  };
  const Case kCases[] = {
      {"/small.txt", true}, {"/small.txt", false}, {"/large.txt", true},
      {"/large.txt", false}, {"/chunked", true},   {"/chunked", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) +
                 (c.synchronous ? " started synchronously" : " posted"));
    // Each case starts on a fresh connection, not on the one the case
    // before left idle.
    context_->http_network_session()->CloseAllConnections(
        ERR_ABORTED, "test case ended");
    base::RunLoop loop;
    SequentialFetches fetches(context_.get(), server_.Url(c.path), kRequests,
                              c.synchronous, loop.QuitClosure());
    base::OneShotTimer limit;
    limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10),
                loop.QuitClosure());
    fetches.StartNext();
    loop.Run();

    // Every request ended with its whole body; none waits for a socket.
    ASSERT_EQ(static_cast<size_t>(kRequests), fetches.results.size())
        << "request " << fetches.results.size() + 1 << " never finished";
    const std::string expected =
        std::string(c.path) == "/small.txt" ? "small body\n"
                                            : KeepAliveNginx::LargeBody();
    for (int i = 0; i < kRequests; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(OK, fetches.results[i]);
      EXPECT_EQ(expected, fetches.bodies[i]);
      if (std::string(c.path) == "/chunked") {
        const HttpResponseHeaders* headers =
            fetches.requests()[i]->response_headers();
        ASSERT_TRUE(headers);
        EXPECT_EQ("chunked",
                  headers->JoinedValue("Transfer-Encoding").value_or(""));
        EXPECT_EQ("gzip",
                  headers->JoinedValue("Content-Encoding").value_or(""));
      }
    }
    // One connection carried them all.
    const LoadTimingRecord first = fetches.requests()[0]->load_timing();
    EXPECT_FALSE(first.socket_reused);
    for (int i = 1; i < kRequests; ++i) {
      SCOPED_TRACE(i);
      const LoadTimingRecord timing = fetches.requests()[i]->load_timing();
      EXPECT_TRUE(timing.socket_reused);
      EXPECT_EQ(first.socket_log_id, timing.socket_log_id);
    }
  }
}

// Seven requests at once to one origin: six get connections, the seventh
// waits at the group's limit and takes the connection of the first request
// that has read its body to the end, though that request stays alive.
TEST_P(URLRequestKeepAliveTest, ARequestAtTheGroupLimitTakesAReleasedSocket) {
  constexpr int kAtOnce = 7;
  base::RunLoop loop;
  int done = 0;
  std::vector<test::TestDelegate> delegates(kAtOnce);
  std::vector<std::unique_ptr<URLRequestImpl>> requests;
  for (test::TestDelegate& delegate : delegates) {
    delegate.set_on_done(base::BindSingleUse(
        [](int* done, base::RunLoop* loop) {
          if (++*done == kAtOnce) loop->Quit();
        },
        &done, &loop));
    requests.push_back(CreateURLRequest(
        context_.get(), url::CanonicalURL(server_.Url("/large.txt")),
        NetRequestPriority::MEDIUM, &delegate, {}));
  }
  base::OneShotTimer limit;
  limit.Start(FROM_HERE, base::TimeDelta::FromSeconds(10), loop.QuitClosure());
  for (auto& request : requests) request->Start();
  loop.Run();

  ASSERT_EQ(kAtOnce, done) << "a request waited for a socket forever";
  std::set<uint32_t> sockets;
  int reused = 0;
  for (int i = 0; i < kAtOnce; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OK, delegates[i].final_result.value_or(ERR_UNEXPECTED));
    EXPECT_EQ(KeepAliveNginx::LargeBody(), delegates[i].body);
    const LoadTimingRecord timing = requests[i]->load_timing();
    sockets.insert(timing.socket_log_id);
    reused += timing.socket_reused;
  }
  // At most six connections, and each request past them took one that an
  // earlier, still living, request had given back.
  EXPECT_LE(sockets.size(), 6u);
  EXPECT_EQ(kAtOnce - static_cast<int>(sockets.size()), reused);
}

INSTANTIATE_TEST_SUITE_P(SocketPoolsAndStreamPool, URLRequestKeepAliveTest,
                         testing::Bool());

}  // namespace
}  // namespace net

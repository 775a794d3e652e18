#include "webdriver/net/http_fetch.h"

#include <string>

#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "webdriver/net/http_peer_for_testing.h"
#include "base/test/peer_process_for_testing.h"

namespace webdriver {
namespace {

class HttpFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    factory_ = std::make_unique<URLLoaderFactory>(io_thread_.GetTaskRunner());
    ASSERT_TRUE(peer_.Start({"node", "-e", kHttpPeerScript}));
    std::optional<std::string> port = peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    base_url_ = "http://127.0.0.1:" + *port;
  }

  // A fetch with a short limit, so that a silent peer does not hold the
  // test for the full ten seconds.
  bool FetchWithTimeout(const std::string& path, std::string* response,
                        base::TimeDelta timeout) {
    FetchState state;
    state.url = url::CanonicalURL(base_url_ + path);
    state.factory = factory_.get();
    state.task_runner = io_thread_.GetTaskRunner();
    state.response = response;
    state.timeout = timeout;
    return Fetch(&state);
  }

  base::Thread io_thread_{"io"};
  std::unique_ptr<URLLoaderFactory> factory_;
  base::PeerProcessForTesting peer_;
  std::string base_url_;
};

TEST_F(HttpFetchTest, OnlyStatus200WithABodySucceeds) {
  std::string body;
  ASSERT_TRUE(FetchUrlText(base_url_ + "/json/version", factory_.get(), &body));
  EXPECT_EQ(R"J({"Browser":"Vellum/131.0.6778.0","webSocketDebuggerUrl":"ws://127.0.0.1/dizirire/browser/x","WebKit-Version":"537.36 (@1)"})J",
            body);

  std::string unchanged = "before";
  EXPECT_FALSE(FetchUrlText(base_url_ + "/missing", factory_.get(), &unchanged));
  EXPECT_EQ("before", unchanged);

  ASSERT_TRUE(FetchUrlText(base_url_ + "/chunked", factory_.get(), &body));
  EXPECT_EQ(R"({"a":1})", body);
  body = "x";
  ASSERT_TRUE(FetchUrlText(base_url_ + "/empty", factory_.get(), &body));
  EXPECT_EQ("", body);
  ASSERT_TRUE(FetchUrlText(base_url_ + "/ua", factory_.get(), &body));
  EXPECT_EQ("ziveziverovu", body);
}

TEST_F(HttpFetchTest, SilentPeerTimesOutAndClosedPortFails) {
  std::string body = "before";
  const base::MonotonicTime start = base::MonotonicNow();
  EXPECT_FALSE(FetchWithTimeout("/silent", &body, base::TimeDelta::FromMilliseconds(300)));
  EXPECT_GE(base::MonotonicNow() - start, base::TimeDelta::FromMilliseconds(300));
  EXPECT_EQ("before", body);

  peer_.Stop();
  EXPECT_FALSE(FetchWithTimeout("/json/version", &body, base::TimeDelta::FromSeconds(30)));
  EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(20));
}

}  // namespace
}  // namespace webdriver

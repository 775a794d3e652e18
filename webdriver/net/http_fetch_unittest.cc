#include "webdriver/net/http_fetch.h"

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/strings/string_split.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "webdriver/net/fetch_factory_for_testing.h"
#include "webdriver/net/http_peer_for_testing.h"
#include "base/test/peer_process_for_testing.h"

namespace webdriver {
namespace {

class HttpFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Start());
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
    state.factory = road_.factory();
    state.task_runner = road_.io_task_runner();
    state.response = response;
    state.timeout = timeout;
    return Fetch(&state);
  }

  URLLoaderFactoryWrapper* factory() const { return road_.factory(); }

  FetchFactoryForTesting road_;
  base::PeerProcessForTesting peer_;
  std::string base_url_;
};

TEST_F(HttpFetchTest, OnlyStatus200WithABodySucceeds) {
  std::string body;
  ASSERT_TRUE(FetchUrlText(base_url_ + "/json/version", factory(), &body));
  EXPECT_EQ(R"J({"Browser":"Vellum/131.0.6778.0","webSocketDebuggerUrl":"ws://127.0.0.1/dizirire/browser/x","WebKit-Version":"537.36 (@1)"})J",
            body);

  std::string unchanged = "before";
  EXPECT_FALSE(FetchUrlText(base_url_ + "/missing", factory(), &unchanged));
  EXPECT_EQ("before", unchanged);

  ASSERT_TRUE(FetchUrlText(base_url_ + "/chunked", factory(), &body));
  EXPECT_EQ(R"({"a":1})", body);
  body = "x";
  ASSERT_TRUE(FetchUrlText(base_url_ + "/empty", factory(), &body));
  EXPECT_EQ("", body);
  ASSERT_TRUE(FetchUrlText(base_url_ + "/ua", factory(), &body));
  EXPECT_EQ("ziveziverovu", body);

  // Encoded bodies arrive decoded.
  ASSERT_TRUE(FetchUrlText(base_url_ + "/gzip", factory(), &body));
  EXPECT_EQ(R"({"packed":true})", body);

  // A redirect is followed to the document it names.
  ASSERT_TRUE(FetchUrlText(base_url_ + "/redirect", factory(), &body));
  EXPECT_EQ(R"J({"Browser":"Vellum/131.0.6778.0","webSocketDebuggerUrl":"ws://127.0.0.1/dizirire/browser/x","WebKit-Version":"537.36 (@1)"})J",
            body);
}

// The header lines of the request, as the peer received them.
std::vector<std::string> SentHeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(HttpFetchTest, RequestsCarryTheServersHeaders) {
  std::string body;
  ASSERT_TRUE(FetchUrlText(base_url_ + "/headers", factory(), &body));
  const std::vector<std::string> lines = SentHeaderLines(body);
  EXPECT_THAT(lines, testing::Contains("User-Agent: ziveziverovu"));
  EXPECT_THAT(lines, testing::Contains("Accept-Encoding: gzip, deflate"));
  EXPECT_THAT(lines, testing::Contains("Host: " + base_url_.substr(7)));
  // No cache sits in front of the network: a second fetch is sent again.
  std::string again;
  ASSERT_TRUE(FetchUrlText(base_url_ + "/headers", factory(), &again));
  EXPECT_THAT(SentHeaderLines(again),
              testing::Contains("User-Agent: ziveziverovu"));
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

// A port out of range makes an invalid URL: that fetch fails on its own and
// the next one goes through the same factory.
TEST_F(HttpFetchTest, AnInvalidUrlFailsOnlyItsOwnFetch) {
  std::string body = "before";
  EXPECT_FALSE(FetchUrlText("http://127.0.0.1:99999/json/version", factory(),
                            &body));
  EXPECT_EQ("before", body);
  ASSERT_TRUE(FetchUrlText(base_url_ + "/json/version", factory(), &body));
  EXPECT_NE(body.find("webSocketDebuggerUrl"), std::string::npos);
}

TEST_F(HttpFetchTest, FetchesThatWouldWaitOnThemselvesFailAtOnce) {
  std::string body = "before";
  bool on_command_thread = true;
  road_.RunOnCommandThread([&] {
    on_command_thread = FetchUrlText(base_url_ + "/json/version", factory(), &body);
  });
  EXPECT_FALSE(on_command_thread);
  EXPECT_EQ("before", body);
  // The road itself is unharmed.
  EXPECT_TRUE(FetchUrlText(base_url_ + "/json/version", factory(), &body));
}

// The TCP sockets this process holds connected to `port` on the loopback
// address, in any state (one the peer has closed, too), read from the
// kernel's table and matched against the process's own descriptors.
int ConnectionsTo(int port) {
  std::set<std::string> inodes;
  base::FileEnumerator fds(base::FilePath("/proc/self/fd"), false,
                           base::FileEnumerator::ENUM_NAMES_ONLY);
  for (base::FilePath fd = fds.Next(); !fd.empty(); fd = fds.Next()) {
    base::FilePath target;
    if (base::ReadSymbolicLink(fd, &target) &&
        target.value().starts_with("socket:["))
      inodes.insert(target.value().substr(8, target.value().size() - 9));
  }
  std::string table;
  if (!base::ReadFileToString(base::FilePath("/proc/self/net/tcp"), &table))
    return -1;
  // Remote address 127.0.0.1:port.
  char remote[32];
  snprintf(remote, sizeof(remote), "0100007F:%04X", port);
  int count = 0;
  for (const std::string& row : base::SplitText(
           table, "\n", base::WhitespaceHandling::kTrimWhitespace,
           base::SplitResultMode::kDropEmpty)) {
    std::vector<std::string> fields = base::SplitText(
        row, " ", base::WhitespaceHandling::kTrimWhitespace,
        base::SplitResultMode::kDropEmpty);
    if (fields.size() > 9 && fields[2] == remote && inodes.contains(fields[9]))
      ++count;
  }
  return count;
}

// A fetch leaves its connection to the peer open for reuse, until the
// server's idle connections are closed: left alone it would stay (half
// closed, once the peer's own keep-alive time of 5 s is over).
TEST_F(HttpFetchTest, KeptConnectionClosesWithTheIdleOnes) {
  const int port = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
  std::string body;
  ASSERT_TRUE(FetchUrlText(base_url_ + "/json/version", factory(), &body));
  EXPECT_EQ(1, ConnectionsTo(port));
  road_.getter()->CloseIdleConnections();
  int left = -1;
  for (int i = 0; i < 800; ++i) {
    left = ConnectionsTo(port);
    if (left == 0) break;
    base::SleepFor(base::TimeDelta::FromMilliseconds(10));
  }
  EXPECT_EQ(0, left);
  // The next fetch opens a connection of its own.
  ASSERT_TRUE(FetchUrlText(base_url_ + "/json/version", factory(), &body));
}

}  // namespace
}  // namespace webdriver

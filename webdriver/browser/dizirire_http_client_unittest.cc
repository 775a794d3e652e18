#include "webdriver/browser/dizirire_http_client.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "webdriver/net/http_fetch.h"
#include "webdriver/net/fetch_factory_for_testing.h"
#include "webdriver/net/http_peer_for_testing.h"
#include "base/test/peer_process_for_testing.h"

namespace webdriver {
namespace {

TEST(DebuggerEndpointTest, Urls) {
  DebuggerEndpoint endpoint(9222);
  EXPECT_EQ("ws://localhost:9222/dizirire/browser/", endpoint.BrowserDebuggerUrl());
  EXPECT_EQ("http://localhost:9222/json/version", endpoint.VersionUrl());
  EXPECT_EQ("http://localhost:9222/json/list", endpoint.ListUrl());
  EXPECT_EQ("http://127.0.0.1:0/json/list",
            DebuggerEndpoint(NetworkAddress("127.0.0.1", 0)).ListUrl());
  EXPECT_EQ("ws://[::1]:81/dizirire/browser/",
            DebuggerEndpoint(NetworkAddress("[::1]", 81)).BrowserDebuggerUrl());
}

TEST(ParseTargetListTest, Documents) {
  TargetList targets;
  EXPECT_EQ("unknown error: DizIrire returned invalid JSON",
            ParseTargetList("{", &targets).message());
  EXPECT_EQ("unknown error: DizIrire did not return list",
            ParseTargetList("{}", &targets).message());
  EXPECT_EQ("unknown error: DizIrire did not include 'type'",
            ParseTargetList(R"([{"id":"a","url":"u"}])", &targets).message());
  ASSERT_TRUE(ParseTargetList("[]", &targets).IsOk());
  EXPECT_TRUE(targets.empty());
  ASSERT_TRUE(ParseTargetList(
                  R"([{"targetId":"a","type":"tab","url":"u"},{"id":"b","type":"odd","url":"v"}])",
                  &targets)
                  .IsOk());
  ASSERT_EQ(2u, targets.size());
  EXPECT_EQ(WindowType::kTab, targets[0].type);
  EXPECT_EQ(WindowType::kOther, targets[1].type);
}

// A client whose fetches answer from a list, so that retry timing shows.
class CannedHttpClient : public DizIrireHttpClient {
 public:
  explicit CannedHttpClient(std::vector<std::string> answers)
      : DizIrireHttpClient(DebuggerEndpoint(9222), nullptr),
        answers_(std::move(answers)) {}
  bool FetchUrlAndLog(const std::string& url, std::string* body,
                      base::TimeDelta limit) override {
    urls.push_back(url);
    limits.push_back(limit);
    if (answers_.empty()) return false;
    std::string answer = answers_.front();
    if (answers_.size() > 1) answers_.erase(answers_.begin());
    if (answer == "fail") return false;
    *body = answer;
    return true;
  }
  std::vector<std::string> urls;
  std::vector<base::TimeDelta> limits;

 private:
  std::vector<std::string> answers_;
};

TEST(DizIrireHttpClientTest, InitRetriesUntilABodyComes) {
  CannedHttpClient client({"fail", "", "{\"Browser\":\"Vellum/131.0.6778.0\",\"WebKit-Version\":\"537.36 (@1)\"}"});
  // A failed fetch and an empty body are each followed by a 50 ms pause.
  std::vector<base::TimeDelta> pauses;
  client.SetPauseForTesting(base::BindReusable(
      [&pauses](base::TimeDelta pause) { pauses.push_back(pause); }));
  ASSERT_TRUE(client.Init(base::TimeDelta::FromSeconds(30)).IsOk());
  ASSERT_EQ(3u, client.urls.size());
  EXPECT_EQ("http://localhost:9222/json/version", client.urls[0]);
  EXPECT_EQ(std::vector<base::TimeDelta>(2, base::TimeDelta::FromMilliseconds(50)),
            pauses);
  EXPECT_EQ("vellum", client.BrowserInformation().browser_name);
  EXPECT_EQ(131, client.BrowserInformation().major_version);
  EXPECT_TRUE(client.BrowserInformation().debugging_endpoint.is_valid());

  // Empty bodies are retried until the deadline; a zero timeout still
  // makes one fetch.
  CannedHttpClient empty({""});
  EXPECT_EQ(kVellumNotReachable, empty.Init(base::TimeDelta()).code());
  EXPECT_EQ(1u, empty.urls.size());
}

// No read of "json/version" outlasts the caller's time: against a silent
// endpoint a short attempt ends with its own time, not ten seconds later.
TEST(DizIrireHttpClientTest, ReadsAreBoundByTheCallersTime) {
  CannedHttpClient client({"fail"});
  EXPECT_EQ(kVellumNotReachable,
            client.Init(base::TimeDelta::FromMilliseconds(200)).code());
  ASSERT_FALSE(client.limits.empty());
  for (base::TimeDelta limit : client.limits) {
    EXPECT_LE(limit, base::TimeDelta::FromMilliseconds(200));
    EXPECT_GE(limit, base::TimeDelta::FromMilliseconds(50));
  }
  CannedHttpClient patient(
      {"fail",
       "{\"Browser\":\"Vellum/131.0.6778.0\",\"WebKit-Version\":\"537.36 (@1)\"}"});
  patient.SetPauseForTesting(base::BindReusable([](base::TimeDelta) {}));
  ASSERT_TRUE(patient.Init(base::TimeDelta::FromSeconds(60)).IsOk());
  EXPECT_EQ(patient.limits.front(), base::TimeDelta::FromSeconds(10));
}

class DizIrireHttpClientPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Start());
    ASSERT_TRUE(peer_.Start({"node", "-e", kHttpPeerScript, "2"}));
    std::optional<std::string> port = peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    port_ = std::stoi(*port);
  }

  FetchFactoryForTesting road_;
  base::PeerProcessForTesting peer_;
  int port_ = 0;
};

TEST_F(DizIrireHttpClientPeerTest, VersionAndTargets) {
  DizIrireHttpClient client(DebuggerEndpoint(NetworkAddress("127.0.0.1", port_)),
                            road_.factory());
  // The peer answers 503 twice before the document comes.
  ASSERT_TRUE(client.Init(base::TimeDelta::FromSeconds(30)).IsOk());
  EXPECT_EQ("131.0.6778.0", client.BrowserInformation().browser_version);
  EXPECT_EQ("ws://127.0.0.1/dizirire/browser/x",
            client.BrowserInformation().web_socket_debugger_url);
  TargetList targets;
  ASSERT_TRUE(client.GetTargetList(&targets).IsOk());
  ASSERT_EQ(1u, targets.size());
  EXPECT_EQ("T1", targets[0].id);
  EXPECT_EQ(WindowType::kPage, targets[0].type);
  EXPECT_EQ("ws://h/p", targets[0].debugger_url);

  peer_.Stop();
  EXPECT_EQ(kVellumNotReachable, client.GetTargetList(&targets).code());
}

}  // namespace
}  // namespace webdriver

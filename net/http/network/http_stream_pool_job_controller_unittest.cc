// Where the stream pool's job controller and its TCP-based attempts post
// their tasks, over scripted sockets under mock time: each task carries
// the location of the step that posted it, as task-queue dumps show.

#include "net/http/network/http_stream_pool_job_controller.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/task/single_thread_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;

const IPEndPoint kServer(IPAddress(127, 0, 0, 1), 80);

class PoolPostingLocationsTest : public testing::Test {
 protected:
  PoolPostingLocationsTest() {
    resolver_.endpoints = {test::Endpoints({}, {kServer})};
  }
  ~PoolPostingLocationsTest() override { EndSession(); }

  // A new session: nothing one case leaves idle serves the next.
  void NewSession() {
    EndSession();
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        &sockets_, &resolver_, time_.GetMockTickClock());
  }
  void EndSession() {
    request_.reset();
    delegate_ = test::RecordingStreamDelegate();
    env_.reset();
  }

  HttpStreamPoolRequestInfo Info(const std::string& origin) {
    return test::DirectRequestInfo(origin, env_->net_log());
  }

  // Runs a request (or a preconnect) to `origin` until nothing is left to
  // do, and gives the functions that posted the tasks meanwhile.
  std::vector<std::string> PostedFrom(const std::string& origin,
                                      bool preconnect) {
    const auto recording =
        base::MakeTaskRunnerRef<test::LocationRecordingRunner>(
            base::GetCurrentSingleThreadTaskRunner());
    base::CurrentSingleThreadRunnerScope scope(
        recording, base::CurrentSingleThreadRunnerScope::Override());
    if (preconnect) {
      EXPECT_EQ(ERR_IO_PENDING,
                env_->pool()->Preconnect(Info(origin), 1,
                                         base::BindSingleUse([](int) {})));
    } else {
      request_ = std::make_unique<HttpStreamRequest>(
          &helper_,
          SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
          StreamType::HTTP_STREAM);
      env_->pool()->RequestStream(request_.get(), &delegate_, Info(origin),
                                  NetRequestPriority::MEDIUM, {}, true, true);
    }
    time_.RunUntilIdle();
    std::vector<std::string> functions;
    for (const std::string& location : recording->posted_from())
      functions.push_back(location.substr(0, location.find('@')));
    return functions;
  }

  const ScopedStreamPoolParamsForTesting params_{
      base::FeatureParams{{"consistency_check", "strict"}}};
  base::MockTimeEnvironment time_;
  test::ScriptedSocketFactory sockets_;
  test::UnservedRequestHelper helper_;
  test::FakeEndpointResolver resolver_;
  std::unique_ptr<test::PoolSessionEnvironment> env_;
  test::RecordingStreamDelegate delegate_;
  std::unique_ptr<HttpStreamRequest> request_;
};

bool Has(const std::vector<std::string>& functions, const std::string& name) {
  return std::find(functions.begin(), functions.end(), name) !=
         functions.end();
}

// The controller posts each outcome under the step that reached it, and
// an attempt's slow timer is posted from the attempt's start; no task is
// named after a helper that only forwards it.
TEST_F(PoolPostingLocationsTest, TasksCarryTheStepThatPostedThem) {
  const struct {
    const char* name;
    const char* origin;
    test::ScriptedConnect script;
    bool preconnect;
    std::vector<std::string> expected;
  } kCases[] = {
      {"unsafe port", "http://a.test:6000", {Mode::kAsync, OK}, false,
       {"HandleStreamRequest"}},
      {"stream ready", "http://a.test", {Mode::kAsync, OK}, false,
       {"Start", "OnStreamReady"}},
      {"stream failed", "http://a.test",
       {Mode::kAsync, ERR_CONNECTION_REFUSED}, false,
       {"Start", "OnStreamFailed"}},
      {"preconnect", "http://a.test", {Mode::kAsync, OK}, true,
       {"Start", "OnPreconnectComplete"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sockets_.scripts = {{kServer, c.script}};
    NewSession();
    const std::vector<std::string> functions =
        PostedFrom(c.origin, c.preconnect);
    for (const std::string& name : c.expected)
      EXPECT_TRUE(Has(functions, name)) << name;
    EXPECT_FALSE(Has(functions, "PostTask"));
    EXPECT_FALSE(Has(functions, "StartSlowTimer"));
  }
}

}  // namespace
}  // namespace net

// CORS redirects on the server's real road: a SimpleURLLoader, the shared
// factory of a TransitionalURLLoaderFactoryOwner, and on an IO thread the
// network context, its CORS factory and loader (which starts the service
// URL loader in process) and a URL request, to a python3 server on
// 127.0.0.1. A redirect that has to start the request over must leave the
// first load below behind without letting it end the second.

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "net/base/net_errors.h"
#include "net/url_request/url_request_context_getter.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"

namespace network {
namespace {

using lumo::test::RunOn;

class Getter : public net::URLRequestContextGetter {
 public:
  explicit Getter(base::TaskRunnerRef<base::SingleThreadTaskRunner> runner)
      : runner_(std::move(runner)) {}
  net::URLRequestContext* ProvideContext() override {
    if (!context_) {
      net::RequestContextBuilder builder;
      ConfigureAsTheServer(builder);
      context_ = builder.BuildRequestContext();
    }
    return context_.get();
  }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner()
      const override {
    return runner_;
  }

 private:
  ~Getter() override = default;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner_;
  std::unique_ptr<net::URLRequestContext> context_;
};

struct Outcome {
  std::optional<std::string> body;
  int32_t net_error = 0;
  std::string final_url;
};

class CorsURLLoaderRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = new Getter(io_.GetTaskRunner());
    getter_->AddReference();
    owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(
        getter_, /*is_trusted=*/false);
    ASSERT_TRUE(server_.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "120"}));
    std::optional<std::string> port =
        server_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + *port;
  }

  void TearDown() override {
    owner_.reset();
    getter_->ReleaseReference();
    RunOn(io_, [] {});
    io_.Stop();
  }

  Outcome Fetch(std::unique_ptr<lumom::ResourceRequest> request) {
    std::unique_ptr<SimpleURLLoader> loader = SimpleURLLoader::Create(
        std::move(request), lumom::TrafficAnnotation{3556498});
    loader->SetDeadline(base::TimeDelta::FromSeconds(10));
    Outcome outcome;
    base::RunLoop run_loop;
    loader->FetchToString(
        owner_->SharedFactory().get(),
        base::BindSingleUse(
            [](Outcome* outcome, base::RunLoop* run_loop,
               std::optional<std::string> body) {
              outcome->body = std::move(body);
              run_loop->Quit();
            },
            &outcome, &run_loop),
        1 << 20);
    run_loop.Run();
    outcome.net_error = loader->GetNetError();
    outcome.final_url = loader->FinalURL().spec();
    return outcome;
  }

  // The loads and preflights the server has seen on its /cors/ paths.
  std::pair<int, int> Counts() {
    auto request = std::make_unique<lumom::ResourceRequest>();
    request->url.url = base_ + "/count";
    std::istringstream text(Fetch(std::move(request)).body.value_or("-1 -1"));
    std::pair<int, int> counts{-1, -1};
    text >> counts.first >> counts.second;
    return counts;
  }

  size_t LiveLoaders() {
    size_t live = 1;
    for (int i = 0; i < 5000 && live != 0; ++i) {
      RunOn(io_, [&] {
        NetworkContext* context = owner_->network_context_for_testing();
        live = context ? context->live_loader_count_for_testing() : 0;
      });
      if (live) base::SleepFor(base::TimeDelta::FromMilliseconds(1));
    }
    return live;
  }

  base::ThreadTaskExecutor executor_;
  base::Thread io_{"io"};
  Getter* getter_ = nullptr;
  std::unique_ptr<TransitionalURLLoaderFactoryOwner> owner_;
  base::PeerProcessForTesting server_;
  std::string base_;
};

// A CORS request from http://other.test, the page the first /cors/ path
// redirects to, and the load that reaches it.
struct RedirectCase {
  const char* name;
  const char* method;
  bool custom_header;       // "X-Custom" needs a preflight
  const char* counts;       // "<loads> <preflights>" the server saw for it
};

TEST_F(CorsURLLoaderRoadTest, ARedirectThatStartsOverReachesItsTarget) {
  const RedirectCase cases[] = {
      // Followed in place: the request below carries on.
      {"safelisted GET", "GET", false, "2 0"},
      // A 302 turns the POST into a GET: the request starts over.
      {"POST turned into GET", "POST", false, "2 0"},
      // The new URL needs a preflight of its own.
      {"preflighted GET", "GET", true, "2 2"},
      {"preflighted POST", "POST", true, "2 2"},
  };
  const std::string allow =
      "allow-origin=http://other.test&allow-headers=x-custom"
      "&allow-methods=POST";
  std::pair<int, int> before{0, 0};
  int index = 0;
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths of its own, so that no case finds another's preflight cached.
    const std::string path = "/cors/" + std::to_string(index++);
    // The location is a query value, so its own query is escaped.
    const std::string target = path + "b?" + allow;
    std::string escaped;
    for (char ch : target) {
      if (ch == '?') escaped += "%3F";
      else if (ch == '&') escaped += "%26";
      else if (ch == '=') escaped += "%3D";
      else escaped += ch;
    }
    auto request = std::make_unique<lumom::ResourceRequest>();
    request->url.url = base_ + path + "a?" + allow + "&location=" + escaped;
    request->method = c.method;
    request->mode = 2;  // cors
    request->credentials_mode = 0;
    request->request_initiator =
        lumom::OriginRecord{"http", "other.test", 80, std::nullopt};
    if (c.custom_header)
      request->headers.headers.push_back({"X-Custom", {"1"}});
    Outcome outcome = Fetch(std::move(request));
    EXPECT_EQ(outcome.net_error, net::OK);
    EXPECT_EQ(outcome.body, "cors");
    EXPECT_EQ(outcome.final_url, base_ + target);
    const std::pair<int, int> now = Counts();
    EXPECT_EQ(std::to_string(now.first - before.first) + " " +
                  std::to_string(now.second - before.second),
              c.counts);
    before = now;
    EXPECT_EQ(LiveLoaders(), 0u);
  }
}

}  // namespace
}  // namespace network

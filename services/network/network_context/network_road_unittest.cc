// The whole road of the server's own fetches, on real pipes and sockets: a
// SimpleURLLoader on this thread, the shared factory of a
// TransitionalURLLoaderFactoryOwner, and on an IO thread the network
// context, its CORS factory and loader, the service URL loader and a URL
// request of a real request context, to a python3 server on 127.0.0.1.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "net/base/net_errors.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/url_request_context_getter.h"
#include "services/network/cors/cors_url_loader_factory.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"
#include "services/network/prefetch/prefetch_serving_url_loader_factory.h"

namespace network {
namespace {

using lumo::test::RunOn;

// The server's request context, as its front end builds it: its user
// agent, no HTTP cache, always a direct connection.
class RoadGetter : public net::URLRequestContextGetter {
 public:
  explicit RoadGetter(base::TaskRunnerRef<base::SingleThreadTaskRunner> runner)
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
  ~RoadGetter() override = default;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner_;
  std::unique_ptr<net::URLRequestContext> context_;
};

struct Result {
  std::optional<std::string> body;
  int32_t net_error = 0;
  int response_code = 0;
  std::string final_url;
};

class NetworkRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = new RoadGetter(io_.GetTaskRunner());
    getter_->AddReference();
    owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(
        getter_, /*is_trusted=*/false);
    ASSERT_TRUE(server_.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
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

  Result Fetch(const std::string& path, uint64_t max_body_size = 16 << 20,
               base::TimeDelta deadline = base::TimeDelta::FromSeconds(10)) {
    auto request = std::make_unique<lumom::ResourceRequest>();
    request->url.url = path.rfind("http", 0) == 0 ? path : base_ + path;
    return Fetch(std::move(request), max_body_size, deadline);
  }

  Result Fetch(std::unique_ptr<lumom::ResourceRequest> request,
               uint64_t max_body_size = 16 << 20,
               base::TimeDelta deadline = base::TimeDelta::FromSeconds(10)) {
    std::unique_ptr<SimpleURLLoader> loader = SimpleURLLoader::Create(
        std::move(request), lumom::TrafficAnnotation{3556498});
    loader->SetDeadline(deadline);
    Result result;
    base::RunLoop run_loop;
    loader->FetchToString(
        owner_->SharedFactory().get(),
        base::BindSingleUse(
            [](Result* result, base::RunLoop* run_loop,
               std::optional<std::string> body) {
              result->body = std::move(body);
              run_loop->Quit();
            },
            &result, &run_loop),
        max_body_size);
    run_loop.Run();
    result.net_error = loader->GetNetError();
    if (std::shared_ptr<net::HttpResponseHeaders> headers =
            loader->ResponseHeaders())
      result.response_code = headers->response_code();
    result.final_url = loader->FinalURL().spec();
    return result;
  }

  // The live loaders once the teardown the last fetch set off has run: a
  // loader whose client went away notices on its own sequence.
  size_t LiveLoaders() {
    size_t live = CountLiveLoaders();
    for (int i = 0; i < 10000 && live != 0; ++i) {
      base::SleepFor(base::TimeDelta::FromMilliseconds(1));
      live = CountLiveLoaders();
    }
    return live;
  }

  size_t CountLiveLoaders() {
    size_t live = 0;
    RunOn(io_, [&] {
      NetworkContext* context = owner_->network_context_for_testing();
      if (!context) return;
      live = context->live_loader_count_for_testing();
    });
    return live;
  }

  base::ThreadTaskExecutor executor_;
  base::Thread io_{"io"};
  RoadGetter* getter_ = nullptr;
  std::unique_ptr<TransitionalURLLoaderFactoryOwner> owner_;
  base::PeerProcessForTesting server_;
  std::string base_;
};

TEST_F(NetworkRoadTest, DocumentsArriveByteForByte) {
  Result version = Fetch("/json/version");
  EXPECT_EQ(version.net_error, net::OK);
  EXPECT_EQ(version.response_code, 200);
  EXPECT_EQ(version.body,
            "{\"Browser\":\"Vellum/131.0.6778.0\","
            "\"webSocketDebuggerUrl\":\"ws://127.0.0.1/dizirire/browser/x\"}");
  EXPECT_EQ(Fetch("/chunked").body, "{\"a\":1}");
  EXPECT_EQ(Fetch("/gzip").body, "{\"packed\":true}");
  Result empty = Fetch("/empty");
  EXPECT_EQ(empty.response_code, 200);
  EXPECT_EQ(empty.body, "");
  // A redirect is followed to the document it names.
  Result moved = Fetch("/redirect");
  EXPECT_EQ(moved.response_code, 200);
  EXPECT_EQ(moved.final_url, base_ + "/json/version");
  EXPECT_EQ(moved.body, version.body);
  // A body of several pipe capacities arrives whole.
  Result big = Fetch("/big?n=3145728");
  ASSERT_TRUE(big.body);
  ASSERT_EQ(big.body->size(), 3145728u);
  for (size_t i = 0; i < big.body->size(); i += 4099)
    ASSERT_EQ(static_cast<uint8_t>((*big.body)[i]), i % 256) << i;
  EXPECT_EQ(LiveLoaders(), 0u);
}

TEST_F(NetworkRoadTest, FailuresGiveNoBody) {
  Result missing = Fetch("/missing");
  EXPECT_EQ(missing.response_code, 404);
  EXPECT_FALSE(missing.body);
  Result auth = Fetch("/auth");
  EXPECT_EQ(auth.response_code, 401);
  EXPECT_FALSE(auth.body);
  Result short_body = Fetch("/short");
  EXPECT_FALSE(short_body.body);
  EXPECT_NE(short_body.net_error, net::OK);
  Result too_big = Fetch("/big?n=17825792");
  EXPECT_FALSE(too_big.body);
  EXPECT_EQ(too_big.net_error, net::ERR_INSUFFICIENT_RESOURCES);
  // A port nothing listens on: the server's own port after it stopped.
  const std::string refused_url = base_ + "/json/version";
  server_.Stop();
  Result refused = Fetch(refused_url);
  EXPECT_FALSE(refused.body);
  EXPECT_EQ(refused.net_error, net::ERR_CONNECTION_REFUSED);
  EXPECT_EQ(LiveLoaders(), 0u);
}

TEST_F(NetworkRoadTest, TheServerSeesTheFrontEndsHeaders) {
  Result seen = Fetch("/headers");
  ASSERT_TRUE(seen.body);
  EXPECT_NE(seen.body->find("User-Agent: ziveziverovu"), std::string::npos);
  EXPECT_NE(seen.body->find("Sec-Fetch-Site: none"), std::string::npos);
  EXPECT_NE(seen.body->find("Sec-Fetch-Mode: no-cors"), std::string::npos);
  EXPECT_NE(seen.body->find("Sec-Fetch-Dest: empty"), std::string::npos);
  EXPECT_EQ(seen.body->find("Origin:"), std::string::npos);
}

// A CORS request with a header outside the safelist from another origin.
std::unique_ptr<lumom::ResourceRequest> CorsRequest(const std::string& url) {
  auto request = std::make_unique<lumom::ResourceRequest>();
  request->url.url = url;
  request->mode = 2;  // cors
  request->credentials_mode = 0;
  request->request_initiator =
      lumom::OriginRecord{"http", "other.test", 80, std::nullopt};
  request->headers.headers.push_back({"X-Custom", {"1"}});
  return request;
}

TEST_F(NetworkRoadTest, ACorsRequestIsPreflightedOnceThenServedFromTheCache) {
  const std::string url =
      base_ + "/cors/a?allow-origin=http://other.test&allow-headers=x-custom"
              "&max-age=60";
  Result first = Fetch(CorsRequest(url));
  EXPECT_EQ(first.net_error, net::OK);
  EXPECT_EQ(first.body, "cors");
  Result second = Fetch(CorsRequest(url));
  EXPECT_EQ(second.body, "cors");
  // Two loads, one preflight.
  EXPECT_EQ(Fetch("/count").body, "2 1");

  // A preflight the server refuses stops the load before it is sent.
  Result refused = Fetch(CorsRequest(base_ + "/cors/b?allow-origin=http://else.test"));
  EXPECT_FALSE(refused.body);
  EXPECT_EQ(refused.net_error, net::ERR_FAILED);
  EXPECT_EQ(Fetch("/count").body, "2 2");
  EXPECT_EQ(LiveLoaders(), 0u);
}

// A request for `url` whose permissions policy (of a.test) lets b.test,
// named with `scheme`, use one feature and carries `inherited` as its
// inherited feature bytes.
std::unique_ptr<lumom::ResourceRequest> PolicyRequest(const std::string& url,
                                                      std::string inherited,
                                                      std::string scheme) {
  auto request = std::make_unique<lumom::ResourceRequest>();
  request->url.url = url;
  lumom::PermissionsPolicyRecord policy;
  policy.origin = lumom::OriginRecord{"https", "a.test", 443, std::nullopt};
  policy.text = std::move(inherited);
  lumom::PolicyDeclaration declaration;
  declaration.feature = 5;
  lumom::AllowlistOrigin allowed;
  allowed.pattern = std::move(scheme);
  allowed.host = "b.test";
  allowed.scalars = static_cast<uint32_t>(-1);
  declaration.allowed_origins.push_back(std::move(allowed));
  policy.declarations.push_back(std::move(declaration));
  request->permissions_policy = std::move(policy);
  return request;
}

// A permissions policy that makes no policy fails the request's read at the
// network context's factory: the request never reaches the server and the
// factory's pipe is closed, so the next fetch over it fails too. A sound
// policy is served.
TEST_F(NetworkRoadTest, RequestsWithAnUnreadablePermissionsPolicyAreRefused) {
  const std::string url = base_ + "/cors/policy";
  Result sound = Fetch(PolicyRequest(url, std::string(19, '\x01'), "https"));
  EXPECT_EQ(sound.net_error, net::OK);
  EXPECT_EQ(sound.body, "cors");
  EXPECT_EQ(Fetch("/count").body, "1 0");

  const struct {
    const char* name;
    std::string inherited;
    std::string scheme;
  } refused[] = {
      {"20 inherited bytes", std::string(20, '\x01'), "https"},
      {"an allowed origin without a scheme", "", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(
        getter_, /*is_trusted=*/false);
    Result result = Fetch(PolicyRequest(url, c.inherited, c.scheme));
    EXPECT_FALSE(result.body);
    EXPECT_NE(result.net_error, net::OK);
    // The factory is gone: even a plain fetch over it fails now.
    EXPECT_FALSE(Fetch("/json/version").body);
    owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(
        getter_, /*is_trusted=*/false);
    EXPECT_EQ(Fetch("/count").body, "1 0");
  }
  EXPECT_EQ(LiveLoaders(), 0u);
}

TEST_F(NetworkRoadTest, ASilentServerTimesOutOnce) {
  Result silent = Fetch("/silent", 16 << 20, base::TimeDelta::FromMilliseconds(500));
  EXPECT_FALSE(silent.body);
  EXPECT_EQ(silent.net_error, net::ERR_TIMED_OUT);
  EXPECT_EQ(LiveLoaders(), 0u);
}

TEST_F(NetworkRoadTest, ManyFetchesLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(Fetch("/json/version").body) << i;
    ASSERT_FALSE(Fetch("http://127.0.0.1:1/json/version").body) << i;
  }
  EXPECT_EQ(LiveLoaders(), 0u);
}

}  // namespace
}  // namespace network

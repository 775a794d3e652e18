// Prefetching on real pipes and sockets: a network context on an IO thread
// with its prefetch cache, a prefetch through the context's own factory
// to a python3 server on 127.0.0.1, and later loads from a renderer's
// factory that take the prefetched load over, or do not.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/metrics/histogram_functions.h"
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
#include "services/network/cors/record_conversions.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/network_context/network_context.h"
#include "services/network/prefetch/prefetch_cache.h"
#include "services/network/prefetch/prefetch_features.h"

namespace network {
namespace {

constexpr int32_t kRenderer = 7;

using lumo::test::RunOn;

struct Result {
  std::optional<std::string> body;
  int32_t net_error = 0;
};

class PrefetchRoadTest : public testing::Test {
 protected:
  void Start(bool use_matches) {
    lumo::test::UseCoreThunks();
    PrefetchCacheLimits limits;
    limits.erase_grace_time = base::TimeDelta();
    features_.emplace(/*prefetch=*/true, use_matches, limits);
    ASSERT_TRUE(server_.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
    std::optional<std::string> port =
        server_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + *port;
    origin_ = lumom::OriginRecord{"http", "127.0.0.1",
                                  static_cast<uint16_t>(std::stoi(*port)), {}};
    isolation_.top_frame_origin = origin_;
    isolation_.frame_origin = origin_;

    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    io_started_ = true;
    lumo::ScopedHandle context_far, factory_far;
    ASSERT_EQ(lumo::CreateMessagePipe(context_end_, context_far), LUMO_RESULT_OK);
    lumo::ScopedHandle factory_end;
    ASSERT_EQ(lumo::CreateMessagePipe(factory_end, factory_far), LUMO_RESULT_OK);
    RunOn(io_, [&] {
      net::RequestContextBuilder builder;
      builder.BuilderDisableHttpCache();
      builder.set_proxy_config_source(
          std::make_unique<net::FixedProxyConfigService>(
              net::CreateDirectProxyConfig()));
      request_context_ = builder.BuildRequestContext();
      context_ = std::make_unique<NetworkContext>(
          std::move(context_far), request_context_.get(),
          std::vector<std::string>());
      // A renderer's factory, locked to the server's origin.
      lumom::URLLoaderFactoryParams params;
      params.process_id = lumom::ChildProcessIdRecord{kRenderer};
      params.request_initiator_origin_lock = origin_;
      params.isolation_info = isolation_;
      context_->OpenURLLoaderFactory(
          lumo::PendingReceiverHandle(std::move(factory_far)),
          std::move(params));
    });
    renderer_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(factory_end), base::GetCurrentSequencedTaskRunner());
  }

  void TearDown() override {
    renderer_.reset();
    if (io_started_) {
      RunOn(io_, [&] {
        context_.reset();
        request_context_.reset();
      });
      io_.Stop();
    }
  }

  lumom::ResourceRequest Request(const std::string& path) {
    lumom::ResourceRequest request;
    request.url.url = base_ + path;
    request.request_initiator = initiator_ ? *initiator_ : origin_;
    request.mode = mode_;
    return request;
  }

  // Prefetches `path` and waits until its response and completion are
  // held by the cache.
  void Prefetch(const std::string& path) {
    RunOn(io_, [&] {
      lumom::ResourceRequest request = Request(path);
      request.trusted_params.emplace();
      request.trusted_params->isolation_info = isolation_;
      context_->Prefetch(1, 0, request, lumom::TrafficAnnotation{3556498});
    });
    for (int i = 0; i < 10000; ++i) {
      size_t recorded = 0;
      RunOn(io_, [&] {
        if (PrefetchCacheEntry* entry = Entry(path)) {
          recorded = entry->recorded_message_count();
          if (!entry->loader_disconnected()) recorded = 0;
        }
      });
      if (recorded >= 2) return;
      base::SleepFor(base::TimeDelta::FromMilliseconds(1));
    }
    ADD_FAILURE() << "the prefetch of " << path << " did not finish";
  }

  // On the IO thread: the matchable entry for `path`.
  PrefetchCacheEntry* Entry(const std::string& path) {
    return context_->prefetch_cache()->Lookup(
        cors::ToNetworkIsolationKey(isolation_), base_ + path);
  }
  bool HasEntry(const std::string& path) {
    bool found = false;
    RunOn(io_, [&] { found = Entry(path) != nullptr; });
    return found;
  }

  Result Fetch(lumom::ResourceRequest request) {
    std::unique_ptr<SimpleURLLoader> loader = SimpleURLLoader::Create(
        std::make_unique<lumom::ResourceRequest>(std::move(request)),
        lumom::TrafficAnnotation{3556498});
    loader->SetDeadline(base::TimeDelta::FromSeconds(10));
    Result result;
    base::RunLoop run_loop;
    loader->FetchToString(
        renderer_->operator->(),
        base::BindSingleUse(
            [](Result* result, base::RunLoop* run_loop,
               std::optional<std::string> body) {
              result->body = std::move(body);
              run_loop->Quit();
            },
            &result, &run_loop),
        1 << 20);
    run_loop.Run();
    result.net_error = loader->GetNetError();
    return result;
  }
  // "<GETs> <OPTIONS>" the server saw on its /cors/ paths.
  std::optional<std::string> ServerCounts() {
    return Fetch(Request("/count")).body;
  }

  base::ThreadTaskExecutor executor_;
  std::optional<ScopedPrefetchFeaturesForTesting> features_;
  base::Thread io_{"io"};
  bool io_started_ = false;
  base::PeerProcessForTesting server_;
  std::string base_;
  lumom::OriginRecord origin_;
  lumom::IsolationInfo isolation_;
  // The initiator and mode of the requests made, when not the defaults.
  std::optional<lumom::OriginRecord> initiator_;
  int32_t mode_ = 1;
  lumo::ScopedHandle context_end_;
  std::unique_ptr<net::URLRequestContext> request_context_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> renderer_;
};

TEST_F(PrefetchRoadTest, AMatchingRequestIsServedFromThePrefetch) {
  Start(/*use_matches=*/true);
  Prefetch("/cors/page");
  EXPECT_EQ(ServerCounts(), "1 0");

  Result served = Fetch(Request("/cors/page"));
  EXPECT_EQ(served.net_error, net::OK);
  EXPECT_EQ(served.body, "cors");
  // The server saw the prefetch only; the entry was taken over.
  EXPECT_EQ(ServerCounts(), "1 0");
  EXPECT_FALSE(HasEntry("/cors/page"));

  // A request that differs (here in a header) erases the prefetch and
  // loads on its own.
  Prefetch("/cors/other");
  EXPECT_EQ(ServerCounts(), "2 0");
  lumom::ResourceRequest differing = Request("/cors/other");
  differing.headers.headers.push_back({"X-Extra", {"1"}});
  Result own = Fetch(std::move(differing));
  EXPECT_EQ(own.body, "cors");
  EXPECT_EQ(ServerCounts(), "3 0");
  EXPECT_FALSE(HasEntry("/cors/other"));
}

TEST_F(PrefetchRoadTest, WithoutUseMatchesAMatchStartsItsOwnLoad) {
  Start(/*use_matches=*/false);
  Prefetch("/cors/page");
  Result own = Fetch(Request("/cors/page"));
  EXPECT_EQ(own.body, "cors");
  EXPECT_EQ(ServerCounts(), "2 0");
  // The entry goes once the grace time (0 here) has passed.
  bool gone = false;
  for (int i = 0; i < 10000 && !gone; ++i) {
    gone = !HasEntry("/cors/page");
    if (!gone) base::SleepFor(base::TimeDelta::FromMilliseconds(1));
  }
  EXPECT_TRUE(gone);
}

TEST_F(PrefetchRoadTest, ARendererRequestWithoutInitiatorIsRefused) {
  Start(/*use_matches=*/true);
  Prefetch("/cors/page");
  lumom::ResourceRequest request = Request("/cors/page");
  request.request_initiator.reset();
  Result refused = Fetch(std::move(request));
  EXPECT_EQ(refused.net_error, net::ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(refused.body);
  // Nothing was loaded for it, and the prefetch is still there.
  EXPECT_TRUE(HasEntry("/cors/page"));
}

TEST_F(PrefetchRoadTest, AnOpaqueInitiatorAndANavigationAreEligible) {
  Start(/*use_matches=*/true);
  // An opaque initiator passes any lock.
  const lumom::OriginRecord opaque{"", "", 0, lumom::TokenRecord{5, 6}};
  initiator_ = opaque;
  Prefetch("/cors/opaque");
  lumom::ResourceRequest from_opaque = Request("/cors/opaque");
  Result served = Fetch(std::move(from_opaque));
  EXPECT_EQ(served.body, "cors");
  // A navigation is checked with its URL's origin, whatever initiated it.
  initiator_ = lumom::OriginRecord{"http", "elsewhere.test", 80, {}};
  mode_ = 4;
  Prefetch("/cors/navigation");
  Result navigated = Fetch(Request("/cors/navigation"));
  EXPECT_EQ(navigated.body, "cors");
  initiator_.reset();
  mode_ = 1;
  // Neither later request reached the server.
  EXPECT_EQ(ServerCounts(), "2 0");
}

TEST_F(PrefetchRoadTest, AnInitiatorTheLockForbidsIsABadMessage) {
  Start(/*use_matches=*/true);
  lumom::ResourceRequest other = Request("/cors/page");
  other.request_initiator = lumom::OriginRecord{"http", "other.test", 80, {}};
  Result refused = Fetch(std::move(other));
  EXPECT_EQ(refused.net_error, net::ERR_INVALID_ARGUMENT);
  // The report closed the renderer's factory pipe: nothing more loads.
  Result after = Fetch(Request("/count"));
  EXPECT_FALSE(after.body);
  EXPECT_NE(after.net_error, net::OK);
}

}  // namespace
}  // namespace network

// A proxy lookup whose resolution does not finish: destroyed, it tells its
// client ERR_ABORTED with no list; a client that goes away first cancels
// the resolution and ends the lookup without a message.
#include "services/network/network_context/proxy_lookup_request.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/proxy_resolution/proxy_decision.h"

namespace network {
namespace {

// A resolution service whose every resolution stays pending; it counts the
// resolutions asked for and the pending requests still alive.
class PendingProxyService : public net::ProxyResolutionService {
 public:
  class Request : public net::ProxyResolveRequest {
   public:
    explicit Request(int* alive) : alive_(alive) { ++*alive_; }
    ~Request() override { --*alive_; }
    int32_t GetLoadState() const override {
      return net::kLoadStateResolvingProxyForUrl;
    }

   private:
    int* const alive_;
  };

  int ResolveProxyForUrl(const url::CanonicalURL&, std::string_view method,
                         const net::NetworkAnonymizationKey&,
                         net::ProxyDecision*, net::NetCompletionCallback,
                         std::unique_ptr<net::ProxyResolveRequest>* request,
                         const net::SourcedNetLog&,
                         net::NetRequestPriority) override {
    methods.emplace_back(method);
    *request = std::make_unique<Request>(&alive);
    return net::ERR_IO_PENDING;
  }
  void ReportSuccess(const net::ProxyDecision&) override {}
  void SetProxyDelegate(net::ProxyDecisionDelegate*) override {}
  void OnShutdown() override {}
  void ClearBadProxies() override {}
  const net::BadProxyTable& BadProxies() const override { return bad_; }
  base::DictValue ProxyNetLogValues() override { return base::DictValue(); }
  bool CastToConfiguredService(
      net::ConfiguredProxyResolutionService**) override {
    return false;
  }

  std::vector<std::string> methods;
  int alive = 0;

 private:
  net::BadProxyTable bad_;
};

class LookupClient : public lumom::ProxyLookupClient {
 public:
  void OnProxyLookupComplete(
      int32_t net_error,
      const std::optional<lumom::ProxyListRecord>& proxy_info) override {
    results.push_back(net_error);
    had_list.push_back(proxy_info.has_value());
  }
  std::vector<int32_t> results;
  std::vector<bool> had_list;
};

class ProxyLookupJobTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A started lookup over `service_` whose client is `client_`.
  std::unique_ptr<ProxyLookupJob> StartLookup() {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end),
              LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::ProxyLookupClientReceiver>(
        &client_, std::move(client_end),
        base::GetCurrentSequencedTaskRunner());
    auto lookup = std::make_unique<ProxyLookupJob>(
        lumo::PendingRemoteHandle(std::move(service_end), 0), &service_,
        net::NetworkAnonymizationKey(),
        base::BindSingleUse([](int* out, ProxyLookupJob*) { ++*out; },
                            &forgotten_));
    lookup->Start(url::CanonicalURL("http://lookup.test/"));
    return lookup;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  PendingProxyService service_;
  LookupClient client_;
  std::unique_ptr<lumom::ProxyLookupClientReceiver> receiver_;
  int forgotten_ = 0;
};

TEST_F(ProxyLookupJobTest, ADestroyedPendingLookupReportsAborted) {
  std::unique_ptr<ProxyLookupJob> lookup = StartLookup();
  ASSERT_EQ(service_.alive, 1);
  // The lookup asks with an empty method.
  EXPECT_EQ(service_.methods, std::vector<std::string>{""});
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(client_.results.empty());

  lookup.reset();
  EXPECT_EQ(service_.alive, 0);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client_.results, std::vector<int32_t>{net::ERR_ABORTED});
  EXPECT_EQ(client_.had_list, std::vector<bool>{false});
  // Only a lookup that reported or lost its client asks to be forgotten.
  EXPECT_EQ(forgotten_, 0);
}

TEST_F(ProxyLookupJobTest, AClientThatLeavesCancelsTheLookupSilently) {
  std::unique_ptr<ProxyLookupJob> lookup = StartLookup();
  ASSERT_EQ(service_.alive, 1);
  receiver_.reset();
  for (int i = 0; i < 100 && forgotten_ == 0; ++i)
    base::RunLoop().RunUntilIdle();
  EXPECT_EQ(forgotten_, 1);
  EXPECT_EQ(service_.alive, 0);
  lookup.reset();
  EXPECT_TRUE(client_.results.empty());
}

}  // namespace
}  // namespace network

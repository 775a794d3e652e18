// A network context bound to one end of a "NetworkContext" pipe, over a
// request context built as the server builds its own (its user agent, no
// HTTP cache, always a direct connection), with a remote on the other end;
// all on one IO thread, with a thread pool for the verifier. Beside it, the
// helpers the network-context tests share: that builder set-up, a loopback
// endpoint record and one GET run to its end.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_TEST_FIXTURE_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_TEST_FIXTURE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"
#include "services/network/network_context/network_context.h"
#include "url/canonical_url.h"

namespace network {

// The server's request-context settings: its user agent, no HTTP cache,
// always a direct connection.
inline void ConfigureAsTheServer(net::RequestContextBuilder& builder) {
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
}

// 127.0.0.1 and `port`, as the interfaces carry an endpoint.
inline lumom::IPEndPointRecord LoopbackRecord(uint16_t port) {
  lumom::IPEndPointRecord endpoint;
  endpoint.address.address_bytes = {127, 0, 0, 1};
  endpoint.port = port;
  return endpoint;
}

// The two ends of a new message pipe: ours, and theirs to hand over.
struct Pipe {
  lumo::ScopedHandle ours, theirs;
  Pipe() { EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK); }
};

// One GET of `url` on `context`, run until `delegate` hears its end or
// 10 s have passed (`delegate.done()` tells which).
inline std::unique_ptr<net::URLRequestImpl> FetchWithin10Seconds(
    net::URLRequestContextImpl* context, const std::string& url,
    net::test::TestDelegate* delegate) {
  auto request =
      net::CreateURLRequest(context, url::CanonicalURL(url),
                            net::NetRequestPriority::MEDIUM, delegate, {});
  base::RunLoop loop;
  delegate->set_on_done(loop.QuitClosure());
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
  request->Start();
  loop.Run();
  return request;
}

class NetworkContextOverServerStackTest : public testing::Test {
 protected:
  void SetUp() override {
    BuildRequestContext("NetworkContextTest");
    BindContext();
  }

  // The message-pipe system, the thread pool (named `pool_name`) and the
  // request context, with what ConfigureBuilder changes.
  void BuildRequestContext(const char* pool_name) {
    lumo::test::UseCoreThunks();
    // The verifier works on the thread pool.
    base::ThreadPool::CreateAndStartInstance(pool_name);
    net::RequestContextBuilder builder;
    ConfigureAsTheServer(builder);
    ConfigureBuilder(builder);
    request_context_ = builder.BuildRequestContext();
  }
  // A context over the request context, on a new pipe.
  void BindContext() {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(theirs), request_context_.get(), std::vector<std::string>());
    remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(ours), executor_.GetTaskRunner());
  }

  void TearDown() override {
    remote_.reset();
    context_.reset();
    Settle();
    // The session's caches leave their registrations to this thread.
    base::ThreadPool::Get()->FlushForTesting();
    Settle();
    request_context_.reset();
    Settle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // What a test changes of the request context before it is built.
  virtual void ConfigureBuilder(net::RequestContextBuilder&) {}

  // Makes `entry` the context's only connection-allowlist entry, waiting
  // for the context's answer.
  void SetOnlyAllowlistEntry(lumom::ConnectionAllowlistEntryRecord entry) {
    lumom::ConnectionAllowlistEntriesRecord entries;
    entries.entries.push_back(std::move(entry));
    bool set = false;
    (*remote_)->SetConnectionAllowlists(
        entries, base::BindSingleUse([](bool* set) { *set = true; }, &set));
    SettleUntil(set);
  }

  void Settle() { base::RunLoop().RunUntilIdle(); }
  // Runs until `flag` is set, a bounded number of rounds.
  void SettleUntil(const bool& flag) {
    for (int i = 0; i < 200 && !flag; ++i) Settle();
    EXPECT_TRUE(flag) << "no reply";
  }

  net::URLRequestContextImpl* request_context() const {
    return request_context_.get();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::NetworkContextRemote> remote_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_TEST_FIXTURE_H_

// A network context bound to one end of a "NetworkContext" pipe, over a
// request context built as the server builds its own (its user agent, no
// HTTP cache, always a direct connection), with a remote on the other end;
// all on one IO thread, with a thread pool for the verifier.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_TEST_FIXTURE_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_TEST_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/request_context_builder.h"
#include "net/url_request/url_request_context_impl.h"
#include "services/network/network_context/network_context.h"

namespace network {

class NetworkContextOverServerStackTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    // The verifier works on the thread pool.
    base::ThreadPool::CreateAndStartInstance("NetworkContextTest");
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    ConfigureBuilder(builder);
    request_context_ = builder.BuildRequestContext();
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

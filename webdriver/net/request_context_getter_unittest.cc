/*
 * Exercises the getter against a real IO thread. The fixture starts the thread and creates the
 * getter on its task runner; the first test posts its checks there and blocks until they finish,
 * while the second calls from the test's own thread to trip the thread check.
 */
#include "webdriver/net/request_context_getter.h"

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "net/http/network/http_network_layer.h"
#include "url/canonical_url.h"

namespace webdriver {
namespace {

class RequestContextGetterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = RequestContextGetter::Create(io_thread_.GetTaskRunner());
  }

  // Runs `task` on the IO thread and waits for it.
  void RunOnIOThread(base::SingleUseClosure task) {
    // The event can live on this stack because Wait returns only after the task has signalled it.
    base::WaitableEvent done(base::WaitableEvent::ResetMode::AUTO,
                             base::WaitableEvent::StartState::UNSIGNALED);
    io_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](base::SingleUseClosure task, base::WaitableEvent* done) {
                         std::move(task).Run();
                         done->Signal();
                       },
                       std::move(task), &done));
    done.Wait();
  }

  // Members are destroyed in reverse order, so getter_ gives up its reference while the IO thread
  // still exists to delete it.
  base::Thread io_thread_{"io"};
  base::TaskRunnerRef<RequestContextGetter> getter_;
};

TEST_F(RequestContextGetterTest, BuildsTheServersContextOnce) {
  RunOnIOThread(base::BindSingleUse(
      [](RequestContextGetter* getter) {
        net::URLRequestContextImpl* context = getter->ProvideContext();
        // A failed ASSERT leaves only this lambda; the task runner check after it still runs.
        ASSERT_TRUE(context);
        EXPECT_EQ(context, getter->ProvideContext());
        ASSERT_TRUE(context->user_agent_settings());
        EXPECT_EQ("ziveziverovu", context->user_agent_settings()->UserAgent());
        EXPECT_EQ("", context->user_agent_settings()->AcceptLanguage());
        // No HTTP cache sits above the network layer.
        EXPECT_NE(nullptr, dynamic_cast<net::HttpNetworkLayer*>(
                               context->http_transaction_factory()));
        ASSERT_TRUE(context->proxy_resolution_service());
        net::ProxyDecision decision;
        // A fixed direct configuration resolves synchronously, so the null callback is enough; a
        // pending result would fail the comparison with OK.
        EXPECT_EQ(net::OK,
                  context->proxy_resolution_service()->ResolveProxyForUrl(
                      url::CanonicalURL("http://a.test/"), "GET",
                      net::NetworkAnonymizationKey(), &decision,
                      net::NetCompletionCallback(), nullptr,
                      net::SourcedNetLog(), net::NetRequestPriority::MEDIUM));
        EXPECT_TRUE(decision.proxy_chain().is_direct());
      },
      getter_.get()));
  EXPECT_TRUE(getter_->NetworkTaskRunner() == io_thread_.GetTaskRunner());
}

TEST_F(RequestContextGetterTest, ProvidingOffTheIOThreadIsFatal) {
  // The death test makes the call in a child process, so the failed CHECK does not end the test
  // program.
  EXPECT_DEATH(getter_->ProvideContext(), "");
}

}  // namespace
}  // namespace webdriver

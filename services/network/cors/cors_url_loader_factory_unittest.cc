/*
 * Drives a CORS URL loader factory end to end over message pipes. The fixture builds a request
 * context and a NetworkContext on top of it, opens a factory from parameters that a test fills in,
 * sends loads into it and pumps the run loop until recording clients, factories and observers hold
 * something to compare. Nothing sent over a pipe is handled until the loop runs, so a test sends
 * first, settles next and checks last. Many loads aim at port 1 of the loopback address: the port
 * policy ends them with ERR_UNSAFE_PORT, which shows that a load got past the factory's own checks
 * without needing a server. Loads that need a real answer use a Python child process, and loads
 * that must stay pending use a socket that does not accept.
 */
#include "services/network/cors/cors_url_loader_factory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/network_context.h"
#include "services/network/prefetch/prefetch_serving_url_loader_factory.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/dizirire_observer_rows.lumom-test.h"
#include "services/network/public/bindings/policy_reporters.lumom.h"
#include "services/network/shared_dictionary/memory_dictionary_storage.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network::cors {
namespace {

// Records what a load's client is told.
class RecordingClient : public lumom::URLLoaderClient {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo&, lumo::ScopedHandle,
                  const std::optional<std::vector<uint8_t>>&) override {
    // Only the fact of a response is kept. The body handle is an unnamed by-value parameter, so it
    // is gone when the call returns; a test that needs the bytes uses DrainingClient.
    responded = true;
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {}
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    // The reply runs at once, and std::move spends the single-use callback.
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    completion = status.error_code;
  }

  bool responded = false;
  // Empty until OnComplete arrives, so a test can tell a load that is still running from one that
  // ended with code 0.
  std::optional<int32_t> completion;
};

// Records the loads that reach a factory through its pipe.
class RecordingFactory : public lumom::URLLoaderFactory {
 public:
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(lumo::PendingReceiverHandle, int32_t request_id,
                            uint32_t, lumom::ResourceRequest& request,
                            lumo::PendingRemoteHandle,
                            const lumom::TrafficAnnotation&) override {
    // The load is noted and nothing else. The loader and client handles go out of scope on return,
    // so this factory gives no answer of its own and the sender's client gets no response from it.
    urls.push_back(request.url.url);
    ids.push_back(request_id);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  std::vector<std::string> urls;
  std::vector<int32_t> ids;
};

// Holds one context and at most one remote to a factory at a time. Tests change the parameters
// from Browser(), call Open, then Load, then Settle; those that need another request context
// replace the members in the order TearDown uses.
class CorsURLLoaderFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    net::RequestContextBuilder builder;
    // Without a cache, a load cannot be answered from what an earlier load in the same test left
    // behind.
    builder.BuilderDisableHttpCache();
    // A fixed direct configuration keeps the proxy settings of the machine that runs the tests out
    // of the result.
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    lumo::ScopedHandle ours, theirs;
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs with a null
    // context_.
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // The context gets a raw pointer to the request context, which must outlive it. The list names
    // the one header this context accepts as CORS-exempt; the refusal test relies on "X-Unknown"
    // not being in it.
    context_ = std::make_unique<NetworkContext>(
        std::move(theirs), request_context_.get(),
        std::vector<std::string>{"X-Exempt"});
    // Our end is held for the life of the test, so the context does not see its peer go away.
    context_pipe_ = std::move(ours);
  }

  // The remote goes first, then the context that serves it. The final Settle runs the tasks those
  // closings posted while the executor and the request context are still there.
  void TearDown() override {
    factory_.reset();
    context_.reset();
    Settle();
  }

  // Runs what is ready now and returns. It does not wait for an answer from another process or for
  // a delayed task, which is why some tests call it in a bounded loop or wait with a deadline.
  void Settle() { base::RunLoop().RunUntilIdle(); }

  // Opens a factory with `params` and keeps a remote to it.
  void Open(lumom::URLLoaderFactoryParams params) {
    // The context serves one end and factory_ keeps the other. A second call replaces the earlier
    // remote, so tests that open several factories reset factory_ and settle between rounds to let
    // the old one go.
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    context_->OpenURLLoaderFactory(
        lumo::PendingReceiverHandle(std::move(theirs)), std::move(params));
    factory_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(ours), executor_.GetTaskRunner());
    // The handler can only set the flag to true, and Open does not clear it. A test that opens
    // more than one factory has to set factory_closed_ back to false itself.
    factory_->client()->set_connection_error_handler(base::BindSingleUse(
        [](bool* closed) { *closed = true; }, &factory_closed_));
  }

  // Only the process is filled in. The other parameters keep their defaults, so what a test is
  // about shows in the lines it adds.
  static lumom::URLLoaderFactoryParams Browser() {
    lumom::URLLoaderFactoryParams params;
    params.process_id = lumom::BrowserProcessMarker{};
    return params;
  }

  // Sends one load; the client records its answer.
  void Load(lumom::ResourceRequest request, RecordingClient* client,
            uint32_t options = 0) {
    // Each load has two pipes: one on which the caller controls the loader and one on which the
    // client hears the answer. An ASSERT here leaves only this helper, not the test that called
    // it.
    lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    // Both near ends are kept in the fixture so that the load is not ended by a closed pipe. A
    // test ends its pending loads by clearing clients_ and loaders_.
    loaders_.push_back(std::move(loader_ours));
    // The receiver stores `client` as a plain pointer. The client must stay alive for as long as a
    // message for it can still be delivered, or clients_ must be cleared first.
    clients_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(client_ours), executor_.GetTaskRunner()));
    (*factory_)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, options,
        std::move(request),
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{7});
  }

  // Sets the URL alone. Mode, initiator, destination and load flags stay at the record's defaults
  // until the caller changes them.
  static lumom::ResourceRequest Get(const std::string& url) {
    lumom::ResourceRequest request;
    request.url.url = url;
    return request;
  }

  // Gives null unless the context has exactly one factory, so a factory left over from an earlier
  // round is not inspected by mistake. The pointer is borrowed and must not be used after that
  // factory goes.
  cors::CorsURLLoaderFactory* OnlyCorsFactory() {
    return context_->url_loader_factory_count() == 1
               ? context_->first_url_loader_factory_for_testing()
                     ->cors_factory()
               : nullptr;
  }

  // Declared first and so destroyed last: the remotes and receivers below are all given its task
  // runner. The IO pump lets this same thread watch sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  // Declared before context_ because the context points at it and must be destroyed first. To swap
  // it in a test, reset context_ before assigning here.
  std::unique_ptr<net::URLRequestContext> request_context_;
  lumo::ScopedHandle context_pipe_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> factory_;
  bool factory_closed_ = false;
  // Near ends of the loader pipes made by Load; dropping one tells its loader that the caller has
  // gone.
  std::vector<lumo::ScopedHandle> loaders_;
  std::vector<std::unique_ptr<lumom::URLLoaderClientReceiver>> clients_;
};

// A refusal comes in two strengths. For the data: URL and the restricted flag the client is told
// and the factory pipe closes as well; for the unknown header only the load fails. In each case
// the client must get its completion, even when the factory pipe goes away.
TEST_F(CorsURLLoaderFactoryTest, RefusalsCompleteWithInvalidArgument) {
  struct Case {
    const char* name;
    bool trusted;
    lumom::ResourceRequest request;
    bool closes_pipe;
  };
  std::vector<Case> cases;
  cases.push_back({"data: URL", true, Get("data:text/plain,x"), true});
  {
    // Port 1 would give ERR_UNSAFE_PORT if the load got through, so ERR_INVALID_ARGUMENT shows
    // that the refusal came before the port policy.
    lumom::ResourceRequest restricted = Get("http://127.0.0.1:1/");
    restricted.load_flags = 0x40;
    cases.push_back({"restricted load flag, untrusted", false,
                     std::move(restricted), true});
  }
  {
    lumom::ResourceRequest unknown = Get("http://127.0.0.1:1/");
    // SetUp passes only "X-Exempt" to the context, so this name is outside the list even for a
    // trusted factory.
    unknown.cors_exempt_headers.headers.push_back({"X-Unknown", {"1"}});
    cases.push_back({"unknown CORS-exempt header", true, std::move(unknown),
                     false});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the flag true, and a stale true would hide a pipe that failed to close
    // in the second case and break the third, which expects false.
    factory_closed_ = false;
    lumom::URLLoaderFactoryParams params = Browser();
    params.is_trusted = c.trusted;
    Open(std::move(params));
    RecordingClient client;
    Load(std::move(c.request), &client);
    Settle();
    EXPECT_EQ(client.completion, net::ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(client.responded);
    EXPECT_EQ(factory_closed_, c.closes_pipe);
    // Nothing reached the network and nothing stays alive.
    EXPECT_EQ(context_->live_loader_count_for_testing(), 0u);
    // The round's factory is dropped and the closing handled before the next round opens its own.
    factory_.reset();
    Settle();
  }
}

// Both pipes lead to the same factory, so a refused message must cost only the sender that used
// that pipe. The test breaks the first pipe, checks that the clone still loads, then closes the
// clone and expects the factory to go.
TEST_F(CorsURLLoaderFactoryTest, AReportedMessageClosesOnlyThePipeItCameOn) {
  Open(Browser());
  lumo::ScopedHandle clone_ours, clone_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(clone_ours, clone_theirs), LUMO_RESULT_OK);
  (*factory_)->Clone(lumo::PendingReceiverHandle(std::move(clone_theirs)));
  // The clone needs its own remote and its own closed flag; factory_closed_ watches only the pipe
  // that Open made.
  auto clone = std::make_unique<lumom::URLLoaderFactoryRemote>(
      std::move(clone_ours), executor_.GetTaskRunner());
  bool clone_closed = false;
  clone->client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* closed) { *closed = true; }, &clone_closed));
  RecordingClient refused;
  Load(Get("data:text/plain,x"), &refused);
  Settle();
  EXPECT_EQ(refused.completion, net::ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(factory_closed_);
  EXPECT_FALSE(clone_closed);
  // One, not two: cloning adds a pipe to the existing factory, and the remaining pipe keeps that
  // factory alive.
  EXPECT_EQ(context_->url_loader_factory_count(), 1u);

  // The clone still loads.
  RecordingClient through_clone;
  // Load() sends through factory_, whose pipe has just closed, so the two pipes for this load are
  // made by hand.
  lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs), LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  // Declared after through_clone and therefore destroyed before it, so the receiver cannot call a
  // client that is gone.
  lumom::URLLoaderClientReceiver receiver(&through_clone, std::move(client_ours),
                                          executor_.GetTaskRunner());
  (*clone)->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_theirs)), 2, 0,
      Get("http://127.0.0.1:1/json/version"),
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{7});
  // One Settle may return before the answer is in. The bound of 1000 turns makes a lost answer a
  // failed expectation below instead of a hang.
  for (int i = 0; i < 1000 && !through_clone.completion; ++i) Settle();
  EXPECT_EQ(through_clone.completion, net::ERR_UNSAFE_PORT);

  // The last pipe closing takes the factory along.
  clone.reset();
  // The far side learns of the closed pipe through the run loop, so the count drops some turns
  // after the reset.
  for (int i = 0; i < 1000 && context_->url_loader_factory_count() != 0; ++i)
    Settle();
  EXPECT_EQ(context_->url_loader_factory_count(), 0u);
}

TEST_F(CorsURLLoaderFactoryTest, WithoutWebSecurityTheServiceFactoryLoadsAlone) {
  lumom::URLLoaderFactoryParams params = Browser();
  params.disable_web_security = true;
  Open(std::move(params));
  RecordingClient client;
  Load(Get("http://127.0.0.1:1/json/version"), &client);
  Settle();
  // One URL loader, no CORS loader: the port policy ends the load.
  EXPECT_EQ(client.completion, net::ERR_UNSAFE_PORT);
  // The finished loader has already been removed, not just told to stop.
  EXPECT_EQ(context_->live_loader_count_for_testing(), 0u);
}

// The internal load flags are refused unless the context is bound to one
// network; such a context accepts a factory without web security.
TEST_F(CorsURLLoaderFactoryTest, InternalLoadFlagsNeedAContextBoundToANetwork) {
  // The network binding can be set only through the implementation class. The ASSERT ends the test
  // if the builder hands back some other type.
  auto* impl = dynamic_cast<net::URLRequestContextImpl*>(request_context_.get());
  ASSERT_NE(impl, nullptr);
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    // The binding is changed on the living request context before each Open, so one context serves
    // both rounds.
    impl->set_bound_network(bound ? 5 : net::kInvalidNetworkHandle);
    lumom::URLLoaderFactoryParams params = Browser();
    // Trusted: the flag is not one an untrusted caller may use at all.
    params.is_trusted = true;
    params.disable_web_security = true;
    Open(std::move(params));
    RecordingClient client;
    lumom::ResourceRequest request = Get("http://127.0.0.1:1/json/version");
    request.load_flags = 0x10000;
    Load(std::move(request), &client);
    Settle();
    // Same request, two outcomes. Unbound, it is refused and the pipe closes, so factory_closed_
    // is true; bound, it travels on to the port policy and the pipe stays open, so the flag stays
    // false.
    EXPECT_EQ(client.completion,
              bound ? net::ERR_UNSAFE_PORT : net::ERR_INVALID_ARGUMENT);
    EXPECT_EQ(factory_closed_, !bound);
    factory_.reset();
    factory_closed_ = false;
    Settle();
  }
  // The loop ends with the bound round, so the binding is taken off before the context is torn
  // down.
  impl->set_bound_network(net::kInvalidNetworkHandle);
}

// Follows a factory's lifetime through its two kinds of holder, pipes and loads. With the pipe
// closed the pending load alone keeps it; when that load ends, the factory has to go by itself.
TEST_F(CorsURLLoaderFactoryTest, TheLastLoaderOfAFactoryWithoutPipesTakesItAlong) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
  // The first line the server prints is its port number. Waiting for it also holds the test back
  // until the server has got that far.
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);
  Open(Browser());
  RecordingClient client;
  // The load has to stay unanswered: the loader counts below, and the reset that follows, mean
  // something only while it is pending.
  Load(Get("http://127.0.0.1:" + *port + "/silent"), &client);
  Settle();
  // A borrowed pointer, used only before the reset further down, because the factory is destroyed
  // at the end of the test.
  CorsURLLoaderFactory* cors_factory = OnlyCorsFactory();
  ASSERT_TRUE(cors_factory);
  // One load makes two loaders: a CORS loader that faces the client and, below it, the URL loader
  // that does the fetch.
  EXPECT_EQ(cors_factory->cors_url_loader_count(), 1u);
  EXPECT_EQ(cors_factory->url_loader_count(), 1u);
  // The CORS loader reached the service factory in process, and its URL
  // loader calls it directly.
  ASSERT_TRUE(cors_factory->first_url_loader_for_testing());
  EXPECT_TRUE(
      cors_factory->first_url_loader_for_testing()->has_sync_client_for_testing());

  // Reset closes the factory's pipe but keeps it while its load lives.
  context_->ResetURLLoaderFactories();
  Settle();
  // The remote has lost its peer although the factory object is still counted on the next line.
  // The closed pipe and the end of the factory are separate events.
  EXPECT_TRUE(factory_closed_);
  EXPECT_EQ(context_->url_loader_factory_count(), 1u);

  // The client goes: the loaders end, and the factory with them.
  clients_.clear();
  // With the client receivers already cleared, dropping the loader ends leaves nobody on this side
  // who wants the load.
  loaders_.clear();
  for (int i = 0; i < 1000 && context_->url_loader_factory_count() != 0; ++i)
    Settle();
  EXPECT_EQ(context_->url_loader_factory_count(), 0u);
  // Checked apart from the factory count, so that a loader which outlived its factory would show.
  EXPECT_EQ(context_->live_loader_count_for_testing(), 0u);
}

// An override carries two pipes that run in opposite directions. Loads sent to the opened factory
// leave through the first to the recorder; the second lets the holder of the override send loads
// on to the service factory that was replaced.
TEST_F(CorsURLLoaderFactoryTest, AnOverrideTakesTheLoadsAndTheOverriddenPipeReachesTheService) {
  RecordingFactory overriding;
  lumo::ScopedHandle overriding_ours, overriding_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(overriding_ours, overriding_theirs),
            LUMO_RESULT_OK);
  // Declared after `overriding`, which it points to, so it is destroyed first.
  lumom::URLLoaderFactoryReceiver overriding_receiver(
      &overriding, std::move(overriding_ours), executor_.GetTaskRunner());
  lumo::ScopedHandle overridden_ours, overridden_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(overridden_ours, overridden_theirs),
            LUMO_RESULT_OK);
  lumom::URLLoaderFactoryParams params = Browser();
  // The remote handle is where loads are sent. The receiver handle is the end that the replaced
  // factory serves, and overridden_ours is the matching near end used below.
  params.factory_override = lumom::URLLoaderFactoryOverride{
      lumo::PendingRemoteHandle(std::move(overriding_theirs), 0),
      lumo::PendingReceiverHandle(std::move(overridden_theirs)), false};
  Open(std::move(params));
  RecordingClient client;
  Load(Get("http://127.0.0.1:1/through-the-override"), &client);
  Settle();
  // Comparing the whole list shows that the load arrived with its URL intact and that it arrived
  // once. The client's completion is not looked at, since the recorder does not answer.
  EXPECT_EQ(overriding.urls,
            std::vector<std::string>{"http://127.0.0.1:1/through-the-override"});

  // The overridden factory's pipe goes to the service factory: the refused
  // port policy answers.
  lumom::URLLoaderFactoryRemote overridden(std::move(overridden_ours),
                                           executor_.GetTaskRunner());
  RecordingClient direct;
  lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs), LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  lumom::URLLoaderClientReceiver direct_receiver(
      &direct, std::move(client_ours), executor_.GetTaskRunner());
  // Sent by hand because Load() would go through factory_ and so to the recorder.
  overridden->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_theirs)), 2, 0,
      Get("http://127.0.0.1:1/direct"),
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{7});
  for (int i = 0; i < 1000 && !direct.completion; ++i) Settle();
  EXPECT_EQ(direct.completion, net::ERR_UNSAFE_PORT);
  // Still one: the direct load went to the service factory and did not come round through the
  // override.
  EXPECT_EQ(overriding.urls.size(), 1u);
}

// An override made in process without a pipe to its overriding factory has
// nothing to fetch through: each load ends as one whose factory went away,
// and the factory goes on serving.
TEST_F(CorsURLLoaderFactoryTest, AnOverrideWithoutItsFactoryPipeAbortsEachLoad) {
  lumom::URLLoaderFactoryParams params = Browser();
  params.factory_override = lumom::URLLoaderFactoryOverride{
      lumo::PendingRemoteHandle(), lumo::PendingReceiverHandle(), false};
  Open(std::move(params));
  RecordingClient first, second;
  Load(Get("http://127.0.0.1:1/first"), &first);
  // Sent on the same pipe as the first, so its ERR_ABORTED shows that the factory still handled a
  // load after failing another.
  Load(Get("http://127.0.0.1:1/second"), &second);
  Settle();
  EXPECT_EQ(first.completion, net::ERR_ABORTED);
  EXPECT_EQ(second.completion, net::ERR_ABORTED);
  // This sets an aborted load apart from a refused one, where the error can come with a closed
  // factory pipe.
  EXPECT_FALSE(factory_closed_);
}

// Keeps and drains the body of the one response a load gets.
class DrainingClient : public lumom::URLLoaderClient {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo&, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    // The handle is only stored here, which keeps the reading end open while the body is written.
    // The bytes are taken later by Drain.
    body_ = std::move(body);
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {}
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    completion = status.error_code;
    // Ends the loop of a test that waits for this load. The check is needed because `done` is null
    // unless a test has set it.
    if (done) done->Quit();
  }

  // Reads what the body pipe holds now.
  void Drain() {
    char buffer[4096];
    // Without a response body_ is not valid, the loop is skipped and `body` stays empty.
    while (body_.is_valid()) {
      // ReadData takes the room available and gives back the number of bytes read, so the size is
      // set to 4096 again for each call. For the 19 bytes of "a shared dictionary" the first pass
      // appends 19 and the second finds nothing more and returns.
      uint32_t size = sizeof(buffer);
      if (lumo::SystemThunks::ReadData(body_.get(), nullptr, buffer, &size) !=
          LUMO_RESULT_OK)
        return;
      body.append(buffer, size);
    }
  }

  std::string body;
  std::optional<int32_t> completion;
  // Borrowed from the test. It can be set after the load is sent, as long as that is before the
  // loop runs, because OnComplete is delivered only from the running loop.
  base::RunLoop* done = nullptr;

 private:
  lumo::ScopedHandle body_;
};

// Records the kind, URL and blocked flag of each access report.
class RecordingDictionaryAccess : public lumom::SharedDictionaryAccessObserver {
 public:
  // Makes this object the receiver and returns the other end for the factory parameters. There is
  // room for one receiver, so a second call drops the first pipe.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    // CHECK, not ASSERT: gtest's fatal assertions return without a value and so do not compile in
    // a function that returns one.
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::SharedDictionaryAccessObserverReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void ReportDictionaryAccess(const lumom::SharedDictionaryAccess& access) override {
    reports.push_back(std::to_string(access.kind) + " " + access.url.url +
                      (access.blocked ? " blocked" : ""));
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  std::vector<std::string> reports;

 private:
  std::unique_ptr<lumom::SharedDictionaryAccessObserverReceiver> receiver_;
};

// Runs the full life of a shared dictionary: a load stores it, the storage for the page's
// isolation key finds it by URL pattern, a later matching request announces it, and the observer
// hears of both accesses.
TEST_F(CorsURLLoaderFactoryTest, ADictionaryFromARealServerIsStoredForItsKey) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);
  const std::string origin_text = "http://127.0.0.1:" + *port;
  const url::SecurityOrigin origin{url::CanonicalURL(origin_text)};
  const lumom::OriginRecord origin_record = lumom::OriginToRecord(origin);

  // A request context whose transactions offer stored dictionaries.
  factory_.reset();
  // The context points at the request context, so it goes before request_context_ is replaced
  // below.
  context_.reset();
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  builder.set_enable_dictionary_aware_transactions(true, /*enable_dcz=*/false);
  request_context_ = builder.BuildRequestContext();
  lumo::ScopedHandle context_ours, context_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(context_ours, context_theirs),
            LUMO_RESULT_OK);
  context_ = std::make_unique<NetworkContext>(
      std::move(context_theirs), request_context_.get(),
      std::vector<std::string>{});
  // Installed before the factory is opened and before any load runs. The dictionary read back
  // below is in this manager's storage.
  context_->SetSharedDictionaryManager(
      std::make_unique<MemorySharedDictionaryManager>());
  ASSERT_NE(context_->cookie_settings(), nullptr);
  lumom::URLLoaderFactoryParams params = Browser();
  params.isolation_info.request_type = 2;
  // Top frame and frame share one origin. The storage is looked up later under the key made of
  // that origin and its site, so the two places have to agree.
  params.isolation_info.top_frame_origin = origin_record;
  params.isolation_info.frame_origin = origin_record;
  // Sites for cookies travel in site form: no port.
  const lumom::SiteForCookiesRecord site_record =
      SiteForCookiesToRecord(net::SiteForCookiesFromOrigin(origin));
  params.isolation_info.site_for_cookies = site_record;
  params.client_security_state.emplace();
  // Stated by hand, since the page's address is plain http.
  params.client_security_state->is_secure_context = true;
  RecordingDictionaryAccess access_observer;
  params.shared_dictionary_observer = access_observer.Bind();
  Open(std::move(params));

  // A same-origin load (cors mode, so no CORS checks apply) of `path`.
  // The bodies fit the client's pipe: a load completes once its body has
  // been written, and stored when it is a dictionary.
  auto load = [&](const std::string& path, DrainingClient* client) {
    lumom::ResourceRequest request = Get(origin_text + path);
    request.mode = 2;
    request.request_initiator = origin_record;
    request.site_for_cookies = site_record;
    // The request has to opt in before its response may become a dictionary. The developer-tools
    // test below leaves this out and gets issue 7 instead.
    request.allow_dictionary_registration = true;
    lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    // The receiver and pipe ends are local to the lambda. It returns only after the load has
    // completed, so nothing has to be kept in the fixture.
    lumom::URLLoaderClientReceiver receiver(client, std::move(client_ours),
                                            executor_.GetTaskRunner());
    (*factory_)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, 0,
        std::move(request),
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{7});
    // Runs until OnComplete calls Quit. `done` points at a local loop and is dead once the lambda
    // returns, but the receiver that could use it goes at the same time.
    base::RunLoop run_loop;
    client->done = &run_loop;
    run_loop.Run();
    client->Drain();
  };
  DrainingClient client;
  load("/dictionary", &client);
  // Code 0 is net::OK.
  ASSERT_EQ(client.completion, 0);
  EXPECT_EQ(client.body, "a shared dictionary");

  // The key repeats the factory's isolation: the frame origin and the site of the top frame.
  const std::shared_ptr<DictionaryStorage> storage =
      context_->shared_dictionary_manager()->GetStorage(
          DictionaryIsolationKey(origin, net::SchemefulSite(origin)));
  // The lookup goes by the pattern stored with the dictionary, not by the address it came from:
  // "/headers" finds it although it was loaded from "/dictionary", while "/other" below finds
  // nothing.
  const std::shared_ptr<net::SharedDictionary> stored = storage->FindDictionary(
      url::CanonicalURL(origin_text + "/headers"), /*destination=*/0);
  ASSERT_NE(stored, nullptr);
  // The cast holds because the manager installed above is the in-memory one, whose dictionaries
  // have this type.
  EXPECT_EQ(static_cast<MemorySharedDictionary&>(*stored).data(),
            "a shared dictionary");
  EXPECT_EQ(storage->FindDictionary(url::CanonicalURL(origin_text + "/other"),
                                    0),
            nullptr);

  // A later request the pattern matches names the dictionary by its
  // SHA-256.
  DrainingClient headers;
  load("/headers", &headers);
  ASSERT_EQ(headers.completion, 0);
  // The server's "/headers" reply lists the request's headers in its body. The digest is written
  // in base64 between colons, the byte-sequence form of structured headers, so another dictionary
  // text needs another value here.
  EXPECT_NE(headers.body.find("Available-Dictionary: "
                              ":Gmd48iE5+4dM01cc3T0AEOCJeBx8NPe/ogiu3Vu1b1c=:"),
            std::string::npos)
      << headers.body;
  // The write check of the first load and the read check of the second
  // both reached the factory's access observer.
  for (int i = 0; i < 100 && access_observer.reports.size() < 2; ++i)
    Settle();
  // Kind 1 belongs to the write made by the first load and kind 0 to the read made by the second.
  // The vectors are compared in order, so the write must be reported first.
  EXPECT_EQ(access_observer.reports,
            (std::vector<std::string>{"1 " + origin_text + "/dictionary",
                                      "0 " + origin_text + "/headers"}));
}


// Records each resource-policy violation a reporter hears, as
// "<url> <destination>".
template <typename Interface, typename Receiver>
class RecordingPolicyReporter : public Interface {
 public:
  // May be called for a first pipe, and Clone adds more. All receivers report to this one object,
  // so `reports` gathers what arrives through the original and through its clones.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<Receiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void ReportCorpViolation(const lumom::URLRecord& blocked_url,
                           int32_t destination, bool report_only) override {
    // A violation of an enforced policy gives "<url> 0" for destination 0; one that is only
    // reported has " report-only" at the end.
    reports.push_back(blocked_url.url + " " + std::to_string(destination) +
                      (report_only ? " report-only" : ""));
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    ++clones;
    receivers_.push_back(std::make_unique<Receiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner()));
    // The close handler is set on clones and not on the pipe from Bind, so closed_clones does not
    // count the original going away.
    receivers_.back()->client()->set_connection_error_handler(
        base::BindSingleUse([](int* closed) { ++*closed; }, &closed_clones));
  }

  std::vector<std::string> reports;
  int clones = 0;
  int closed_clones = 0;

 private:
  // Held by pointer, so a receiver stays where it is when the vector grows.
  std::vector<std::unique_ptr<Receiver>> receivers_;
};

// The factory keeps the reporters its parameters bring: a load that the
// embedder policy and the document isolation policy both block is
// reported to each.
TEST_F(CorsURLLoaderFactoryTest, TheFactorysPolicyReportersHearBlockedLoads) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);
  RecordingPolicyReporter<lumom::CrossOriginEmbedderPolicyReporter,
                          lumom::CrossOriginEmbedderPolicyReporterReceiver>
      embedder;
  RecordingPolicyReporter<lumom::DocumentIsolationPolicyReporter,
                          lumom::DocumentIsolationPolicyReporterReceiver>
      isolation;
  lumom::URLLoaderFactoryParams params = Browser();
  params.client_security_state.emplace();
  // Both policies are set on the one factory, so a single blocked load has to produce a report on
  // two separate pipes.
  params.client_security_state->cross_origin_embedder_policy.value = 1;
  params.client_security_state->document_isolation_policy.value = 1;
  params.coep_reporter = embedder.Bind();
  params.dip_reporter = isolation.Bind();
  Open(std::move(params));

  // A page's "no-cors" load of another origin's resource that does not
  // say it may be embedded.
  const std::string url = "http://127.0.0.1:" + *port + "/json/version";
  lumom::ResourceRequest request = Get(url);
  request.request_initiator =
      lumom::OriginRecord{"http", "page.test", 80, std::nullopt};
  RecordingClient client;
  Load(std::move(request), &client);
  // The server answers in its own time: slices of 5 ms, 20 s at most.
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  // The completion and the reports use different pipes, so the client can be finished before the
  // isolation reporter has heard anything. The loop waits for both.
  while ((!client.completion || isolation.reports.empty()) &&
         base::MonotonicNow() < end) {
    // A RunLoop can be run only once, so each slice makes a new one. The delayed quit ends the
    // slice even if nothing arrives.
    base::RunLoop loop;
    executor_.GetTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
    loop.Run();
  }
  EXPECT_EQ(client.completion, net::ERR_BLOCKED_BY_RESPONSE);
  // Exactly one entry, without the " report-only" suffix: the load was blocked under an enforced
  // policy and reported once.
  EXPECT_EQ(embedder.reports, std::vector<std::string>{url + " 0"});
  EXPECT_EQ(isolation.reports, std::vector<std::string>{url + " 0"});
}

// A web bundle's own fetch hands the bundle's factory a clone of the
// factory's embedder-policy reporter, which it keeps for as long as the
// bundle is served: the bundle outlives the factory that fetched it.
TEST_F(CorsURLLoaderFactoryTest, ABundleKeepsAClonedEmbedderPolicyReporter) {
  RecordingPolicyReporter<lumom::CrossOriginEmbedderPolicyReporter,
                          lumom::CrossOriginEmbedderPolicyReporterReceiver>
      embedder;
  lumom::URLLoaderFactoryParams params = Browser();
  params.client_security_state.emplace();
  params.client_security_state->cross_origin_embedder_policy.value = 1;
  params.coep_reporter = embedder.Bind();
  Open(std::move(params));
  // The port policy fails the fetch itself; the bundle's factory stays.
  lumom::ResourceRequest request = Get("http://127.0.0.1:1/bundle.wbn");
  request.destination = 19;
  request.web_bundle_params.emplace();
  // The bundle's URL is the request's own URL, which makes this load the fetch of the bundle
  // itself and not of a resource inside it.
  request.web_bundle_params->bundle_url.url = request.url.url;
  request.web_bundle_params->token = lumom::TokenRecord{0x12, 0x34};
  RecordingClient client;
  Load(std::move(request), &client);
  for (int i = 0; i < 1000 && !client.completion; ++i) Settle();
  EXPECT_EQ(client.completion, net::ERR_UNSAFE_PORT);
  // The fetch has already failed, yet the manager still has the bundle's factory. That factory is
  // the one holding the cloned reporter.
  EXPECT_EQ(context_->web_bundle_manager()->factory_count(), 1u);
  EXPECT_EQ(embedder.clones, 1);

  factory_.reset();
  Settle();
  // The clone does not depend on the pipe of the factory that fetched the bundle.
  EXPECT_EQ(embedder.closed_clones, 0);
  // The bundle manager belongs to the context, so destroying the context releases the bundle's
  // factory and closes its clone: the count goes from 0 to 1.
  context_.reset();
  Settle();
  EXPECT_EQ(embedder.closed_clones, 1);
}

// A listening socket on 127.0.0.1 that never accepts: connections to it
// wait, so a load through it stays alive.
class SilentListener {
 public:
  // The address is zeroed and the port left at 0, which asks the kernel for a free port. Failures
  // stop the process through CHECK, since a constructor cannot use gtest's fatal assertions.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
             0);
    // The kernel queues connections up to the backlog without an accept. The fullest test here
    // keeps five loads open at once, which fits in 8.
    CHECK_EQ(listen(fd_, 8), 0);
    socklen_t length = sizeof(address);
    // Reads back the port the kernel chose. `length` goes in as the size of the buffer, and the
    // port comes out in network byte order.
    CHECK_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length),
             0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends five loads that all hang on the listener and reads the shared mark from the URL request of
// each. They stay alive together, so each round has to pick out its own loader.
TEST_F(CorsURLLoaderFactoryTest, TheURLRequestOfAPervasiveResourceIsMarkedShared) {
  // Every host maps to the silent listener: nothing leaves the machine.
  SilentListener listener;
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  // The requests keep their https URLs, which the list is matched against, while each connection
  // goes to the listener.
  builder.set_host_mapping_rules("MAP * 127.0.0.1:" +
                                 std::to_string(listener.port()));
  // Remote and context go before the request context they use is replaced two lines further down.
  factory_.reset();
  context_.reset();
  request_context_ = builder.BuildRequestContext();
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  context_ = std::make_unique<NetworkContext>(
      std::move(theirs), request_context_.get(), std::vector<std::string>{});
  ASSERT_NE(context_->main_frame_origin_recency_tracker(), nullptr);

  const lumom::OriginRecord site =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://site.test")));
  // Each request brings its isolation: the factory has none.
  lumom::URLLoaderFactoryParams params = Browser();
  // The requests below carry trusted_params, so they are sent through a trusted factory.
  params.is_trusted = true;
  Open(std::move(params));
  // Built once and copied into each request. A nonce is added to the copy only, so it does not
  // leak into the next round.
  lumom::IsolationInfo isolation;
  isolation.request_type = 2;
  isolation.top_frame_origin = site;
  isolation.frame_origin = site;
  isolation.site_for_cookies.site.site = site;

  constexpr char kListed[] =
      "https://static01.shared-assets.example/scripts/core/1.4/core.min.js";
  struct Case {
    const char* url;
    // The isolation carries a nonce: its cookie partition never has full
    // cookie access.
    bool nonce;
    bool shared;
  } cases[] = {
      // On the built-in list (a wildcard line).
      {kListed, false, true},
      // The same resource with a query.
      {"https://static01.shared-assets.example/scripts/core/1.4/core.min.js?v=2",
       false, false},
      // Not on the list.
      {"https://static01.shared-assets.example/scripts/other.js", false, false},
      // Listed, but loaded in a nonce partition.
      {kListed, true, false},
      // The same again without the nonce.
      {kListed, false, true},
  };
  // The loads outlive their rounds, so their clients must too. Holding them by pointer keeps their
  // addresses fixed while the vector grows, and the receivers in clients_ point at them.
  std::vector<std::unique_ptr<RecordingClient>> clients;
  // The loaders already examined, by address.
  std::set<const network::URLLoader*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.nonce ? " with a nonce" : ""));
    lumom::ResourceRequest request = Get(c.url);
    request.destination = 13;  // script
    request.site_for_cookies.site.site = site;
    request.trusted_params.emplace();
    request.trusted_params->isolation_info = isolation;
    if (c.nonce)
      request.trusted_params->isolation_info.nonce = lumom::TokenRecord{5, 6};
    // A request the site makes itself: the site counts as active.
    request.aux_flag_9 = true;
    clients.push_back(std::make_unique<RecordingClient>());
    Load(std::move(request), clients.back().get());
    Settle();
    CorsURLLoaderFactory* cors_factory = OnlyCorsFactory();
    ASSERT_TRUE(cors_factory);
    // No load finishes, so the count goes up by one in each round, from 1 to 5.
    ASSERT_EQ(cors_factory->url_loader_count(), clients.size());
    // The newest loader's request.
    const network::URLLoader* newest = nullptr;
    // The loaders are keyed by address, so their order says nothing about age. The new one is
    // found as the one not in `seen`; if there is none, `newest` stays null and the ASSERT below
    // fails.
    for (const auto& [raw, loader] : cors_factory->url_loaders_for_testing()) {
      if (!seen.contains(raw)) newest = raw;
    }
    seen.insert(newest);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->url_request()->is_shared_resource(), c.shared);
    // A load that had ended would mean that the listener did not hold it, and its URL request
    // might be gone.
    EXPECT_FALSE(clients.back()->completion);
  }
  // The loads asked the context's own tracker: it remembers the site's
  // activity for a request that brings none of its own.
  lumom::ResourceRequest later = Get(kListed);
  // This request does not set aux_flag_9, so a true answer can rest only on the activity that the
  // earlier loads recorded for the site.
  later.destination = 13;
  later.site_for_cookies.site.site = site;
  EXPECT_TRUE(context_->main_frame_origin_recency_tracker()->IsSharedResource(
      later, url::SecurityOrigin(url::CanonicalURL("https://site.test")),
      nullptr));
  // The receivers point at clients owned by the local vector, so they are cleared before that
  // vector goes out of scope.
  clients_.clear();
  loaders_.clear();
}

// A factory that marks its loads' main-frame origin as recently accessed
// sets the load flag 0x80000, only while the cache's feature is on.
TEST_F(CorsURLLoaderFactoryTest, MarkedFactoriesFlagTheirLoadsWithTheFeatureOn) {
  SilentListener listener;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  // The mark and the feature are each tried without the other, and neither is enough alone.
  struct Case {
    bool mark;
    bool feature;
    bool flagged;
  } cases[] = {
      {true, true, true},
      {true, false, false},
      {false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mark) + " " + std::to_string(c.feature));
    // Stays in force until the end of the round, so both the opening of the factory and the load
    // see it.
    base::ScopedFeatureStateForTesting feature(
        "UpdateIsMainFrameOriginRecentlyAccessed", c.feature);
    lumom::URLLoaderFactoryParams params = Browser();
    params.mark_main_frame_origin_accessed = c.mark;
    params.disable_web_security = true;
    Open(std::move(params));
    RecordingClient client;
    Load(Get(url), &client);
    Settle();
    CorsURLLoaderFactory* cors_factory = OnlyCorsFactory();
    ASSERT_TRUE(cors_factory);
    ASSERT_EQ(cors_factory->url_loader_count(), 1u);
    // The count was just checked to be one, so the first entry is this round's loader.
    const network::URLLoader* loader =
        cors_factory->url_loaders_for_testing().begin()->first;
    // The mask leaves the single bit 0x80000, so other load flags may be set without changing the
    // result.
    EXPECT_EQ((loader->url_request()->load_flags() & 0x80000) != 0, c.flagged);
    EXPECT_FALSE(client.completion);
    // The round's loader and factory go before the next round.
    clients_.clear();
    // The client is local to the round, so its receiver has been cleared before it is destroyed.
    // Dropping the loader end then lets the pending load finish.
    loaders_.clear();
    factory_.reset();
    for (int i = 0; i < 100 && context_->url_loader_factory_count(); ++i)
      Settle();
    // OnlyCorsFactory gives null when there are two factories, so a leftover here would break the
    // next round.
    ASSERT_EQ(context_->url_loader_factory_count(), 0u);
  }
}

// The handle passed with a preload stands for the caller's interest. Without a manager it is let
// go at once; with one it is counted until the caller closes its end.
TEST_F(CorsURLLoaderFactoryTest, PreloadsGoToTheManagerWhileTheHandleLives) {
  lumo::ScopedHandle ours, theirs;
  // Without a manager the handle is dropped: its pipe closes.
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  context_->PreloadSharedDictionaries(
      {{"https://a.test/d"}}, lumo::PendingReceiverHandle(std::move(theirs)));
  Settle();
  LumoHandleSignalsState state{};
  // Asks the near end directly, as no remote or receiver is attached that could report the
  // closing.
  lumo::SystemThunks::QueryHandleSignalsState(ours.get(), &state);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);

  context_->SetSharedDictionaryManager(
      std::make_unique<MemorySharedDictionaryManager>());
  // Owned by the context and only borrowed here.
  SharedDictionaryManager* manager = context_->shared_dictionary_manager();
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  context_->PreloadSharedDictionaries(
      {{"https://a.test/d"}, {"data:,x"}},
      lumo::PendingReceiverHandle(std::move(theirs)));
  Settle();
  // The call named two URLs but passed one handle, and the count is of handles.
  EXPECT_EQ(manager->preloaded_handle_count(), 1u);
  // Closing the near end withdraws the preload; the manager notices through the run loop, hence
  // the bounded wait.
  ours.reset();
  for (int i = 0; i < 100 && manager->preloaded_handle_count() != 0; ++i)
    Settle();
  EXPECT_EQ(manager->preloaded_handle_count(), 0u);
}

// A developer-tools observer that serves every clone made of it and
// records the shared-dictionary issues reported through any of them.
class ClonedDizIrire : public lumom::test::DizIrireObserverRows::Echoing {
 public:
  // Each pipe gets its own receiver, and all of them call this object. A test can therefore bind
  // the same observer for several requests.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<lumom::DizIrireObserverReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    // Counts how often a clone was asked for, whether or not anything is reported through it
    // later.
    ++clones;
    receivers_.push_back(std::make_unique<lumom::DizIrireObserverReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner()));
  }
  void ReportSharedDictionaryIssue(const std::string& request_id,
                                   const lumom::URLRecord&,
                                   int32_t issue) override {
    // Gives entries such as "request-id-1 7": the request's id, then the issue code.
    issues.push_back(request_id + " " + std::to_string(issue));
  }

  int clones = 0;
  std::vector<std::string> issues;

 private:
  std::vector<std::unique_ptr<lumom::DizIrireObserverReceiver>> receivers_;
};

// Four loads cover each pairing of "has an id" and "brings its own observer". An id decides
// whether there is a report at all; the request's own observer only decides who hears it.
TEST_F(CorsURLLoaderFactoryTest, LoadsWithADeveloperToolsIdReportThroughAClone) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);
  const std::string origin_text = "http://127.0.0.1:" + *port;
  const lumom::OriginRecord origin =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL(origin_text)));
  context_->SetSharedDictionaryManager(
      std::make_unique<MemorySharedDictionaryManager>());
  ClonedDizIrire observer;
  lumom::URLLoaderFactoryParams params = Browser();
  params.isolation_info.request_type = 2;
  params.isolation_info.top_frame_origin = origin;
  params.isolation_info.frame_origin = origin;
  params.client_security_state.emplace();
  params.client_security_state->is_secure_context = true;
  params.dizirire_observer = observer.Bind();
  params.is_trusted = true;
  // Copied now because params is moved into Open on the next line.
  const lumom::IsolationInfo isolation = params.isolation_info;
  Open(std::move(params));

  // No load may register a dictionary (code 7); only those with a
  // developer-tools id are cloned an observer and report it: the request's
  // own observer when it brings one, else the factory's.
  ClonedDizIrire own_observer;
  // This local type hides the fixture's Load method inside the test, so the loads below are sent
  // by hand.
  struct Load {
    const char* id;
    bool own_observer;
  } loads[] = {{"", false}, {"request-id-1", false}, {"request-id-2", true},
               {"", true}};
  for (const Load& load : loads) {
    const char* id = load.id;
    lumom::ResourceRequest request = Get(origin_text + "/dictionary");
    request.mode = 2;
    request.request_initiator = origin;
    // A round without an id leaves the field unset.
    if (*id) request.debug_request_id = id;
    if (load.own_observer) {
      request.trusted_params.emplace();
      // The same isolation as the factory's, so the observer is the only thing these rounds
      // change.
      request.trusted_params->isolation_info = isolation;
      request.trusted_params->dizirire_observer = own_observer.Bind();
    }
    DrainingClient client;
    lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    lumom::URLLoaderClientReceiver receiver(&client, std::move(client_ours),
                                            executor_.GetTaskRunner());
    (*factory_)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, 0,
        std::move(request),
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{7});
    base::RunLoop run_loop;
    client.done = &run_loop;
    run_loop.Run();
    // A response that may not register a dictionary is still delivered in full; the issue is a
    // report, not an error.
    ASSERT_EQ(client.completion, 0);
  }
  // Issues come through pipes of their own and can arrive after the load's completion, so the wait
  // is for both observers.
  for (int i = 0; i < 100 && (observer.issues.empty() ||
                              own_observer.issues.empty());
       ++i) {
    Settle();
  }
  // One clone each from four loads: the two rounds without an id asked for none, not even the one
  // that brought its own observer.
  EXPECT_EQ(observer.clones, 1);
  EXPECT_EQ(observer.issues, std::vector<std::string>{"request-id-1 7"});
  EXPECT_EQ(own_observer.clones, 1);
  EXPECT_EQ(own_observer.issues, std::vector<std::string>{"request-id-2 7"});
}

// Adds up the samples over all buckets, since the measured times vary from run to run and only
// their number can be predicted. With no samples the sum is 0.
int64_t SampleCount(std::string_view histogram) {
  int64_t count = 0;
  for (const auto& [bucket, samples] :
       base::GetHistogramSamplesForTesting(histogram)) {
    count += samples;
  }
  return count;
}

// Two loads are sent, one that starts and one that is refused, and the two kinds of record must
// treat them differently: one duration, but two trace slices for the call.
TEST_F(CorsURLLoaderFactoryTest, SampledCallsRecordTheirTimesAndTraceSlices) {
  constexpr char kDuration[] =
      "NetworkService.CorsURLLoaderFactory.CreateLoaderAndStart2.Duration";
  constexpr char kThreadDuration[] =
      "NetworkService.CorsURLLoaderFactory.CreateLoaderAndStart2."
      "ThreadDuration";
  // Other tests in the same process may have added samples, so the counts are taken beforehand and
  // only the difference is checked.
  const int64_t durations = SampleCount(kDuration);
  const int64_t thread_durations = SampleCount(kThreadDuration);
  CorsURLLoaderFactory::SetSampleEveryCallForTesting(true);
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  ClonedDizIrire observer;
  lumom::URLLoaderFactoryParams params = Browser();
  params.dizirire_observer = observer.Bind();
  Open(std::move(params));
  // A load that reaches a loader is timed; a refused one is not.
  RecordingClient started;
  lumom::ResourceRequest request = Get("http://127.0.0.1:1/json/version");
  // With an id the load needs an observer, which accounts for the one GetDizIrireObserver slice
  // expected below.
  request.debug_request_id = "id-1";
  Load(std::move(request), &started);
  for (int i = 0; i < 1000 && !started.completion; ++i) Settle();
  EXPECT_EQ(started.completion, net::ERR_UNSAFE_PORT);
  RecordingClient refused;
  Load(Get("data:text/plain,x"), &refused);
  Settle();
  EXPECT_EQ(refused.completion, net::ERR_INVALID_ARGUMENT);
  // Both switches act outside this test's own objects, so they are turned back before the results
  // are checked.
  CorsURLLoaderFactory::SetSampleEveryCallForTesting(false);
  base::trace_event::SetCategoryEnabledForTesting("loading", false);

  EXPECT_EQ(SampleCount(kDuration), durations + 1);
  EXPECT_EQ(SampleCount(kThreadDuration), thread_durations + 1);
  std::map<std::string, int> begins;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Only begin events are counted, so a slice is not counted again at its end. rfind with
    // position 0 matches only at the start of the name.
    if (event.phase == base::trace_event::TracePhase::kBegin &&
        event.name.rfind("CorsURLLoaderFactory::", 0) == 0) {
      ++begins[event.name];
    }
  }
  // The recorded events are dropped so that a later test does not count them.
  base::trace_event::ClearTraceEventsForTesting();
  // The refused load still opens a CreateLoaderAndStart slice, hence 2, but it does not get as far
  // as fetching an observer, hence 1.
  EXPECT_EQ(begins, (std::map<std::string, int>{
                        {"CorsURLLoaderFactory::CorsURLLoaderFactory", 1},
                        {"CorsURLLoaderFactory::CreateLoaderAndStart", 2},
                        {"CorsURLLoaderFactory::GetDizIrireObserver", 1}}));
}

TEST_F(CorsURLLoaderFactoryTest, WithoutItsFeatureEveryLoadIsClonedAnObserver) {
  ClonedDizIrire observer;
  lumom::URLLoaderFactoryParams params = Browser();
  params.dizirire_observer = observer.Bind();
  Open(std::move(params));
  // Both rounds use the one factory opened above, so the feature must be looked at for each load
  // and not once when the factory is made.
  for (const bool clone_only_if_requested : {true, false}) {
    base::ScopedFeatureStateForTesting feature(
        "CloneDizIrireConnectionOnlyIfRequested", clone_only_if_requested);
    // The counter runs on across rounds, so each round compares with its own starting value.
    const int before = observer.clones;
    RecordingClient client;
    Load(Get("http://127.0.0.1:1/json/version"), &client);
    for (int i = 0; i < 1000 && !client.completion; ++i) Settle();
    EXPECT_EQ(client.completion, net::ERR_UNSAFE_PORT);
    // With the feature on no clone is expected, so the loop uses up its 100 turns and gives an
    // unwanted clone time to appear. With it off the loop ends at the first clone.
    for (int i = 0; i < 100 && observer.clones == before; ++i) Settle();
    EXPECT_EQ(observer.clones - before, clone_only_if_requested ? 0 : 1);
  }
}

}  // namespace
}  // namespace network::cors

// What the service URL loader factory hands the loads it makes, seen on
// the road a load of a network context's factory takes: the factory's
// header client, its device-bound-session observer and the context's
// origin access list, to the network service's road server on 127.0.0.1.

#include "services/network/loader/url_loader_factory.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/device_bound_session_hooks.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/cookies/cors_origin_access_lists.h"
#include "services/network/loader/test/stray_call.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/small_services.lumom.h"

namespace network {
namespace {

constexpr uint32_t kUseHeaderClient = 0x10;

lumom::OriginRecord Origin(std::string scheme, std::string host,
                           uint16_t port) {
  return lumom::OriginRecord{std::move(scheme), std::move(host), port,
                             std::nullopt};
}

// The end of one load: its completion and its whole body.
class DrainingClient : public lumom::URLLoaderClient,
                       public lumo::DataPipeDrainer::Client {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo&, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    body_open = body.is_valid();
    if (body_open)
      drainer = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body));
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
  }
  void OnDataAvailable(const void* data, size_t size) override {
    body.append(static_cast<const char*>(data), size);
  }
  void OnDataComplete() override { body_open = false; }

  bool done() const { return completion && !body_open; }

  std::optional<int32_t> completion;
  std::string body;
  bool body_open = false;
  std::unique_ptr<lumo::DataPipeDrainer> drainer;
};

// The factory's trusted header client: records which loads it is told of
// and keeps their header clients' pipes open until the test drops them.
class RecordingHeaderClient : public lumom::TrustedURLLoaderHeaderClient {
 public:
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::TrustedURLLoaderHeaderClientReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void AttachHeaderClient(int32_t request_id,
                          lumo::PendingReceiverHandle header_client) override {
    attached.push_back("load " + std::to_string(request_id));
    header_clients.push_back(std::move(header_client));
  }
  using lumom::TrustedURLLoaderHeaderClient::AttachHeaderClientForRequest;
  void AttachHeaderClientForRequest(
      lumom::URLRequestRecord& request,
      lumo::PendingReceiverHandle header_client) override {
    attached.push_back("preflight " + request.method + " " + request.url.url);
    header_clients.push_back(std::move(header_client));
  }

  std::vector<std::string> attached;
  std::vector<lumo::PendingReceiverHandle> header_clients;

 private:
  std::unique_ptr<lumom::TrustedURLLoaderHeaderClientReceiver> receiver_;
};

// Records each session access as "<type> <site> <session id>".
class RecordingSessionObserver
    : public lumom::DeviceBoundSessionAccessObserver {
 public:
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ =
        std::make_unique<lumom::DeviceBoundSessionAccessObserverReceiver>(
            this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void ReportSessionAccess(
      const lumom::DeviceBoundSessionAccess& access) override {
    const lumom::OriginRecord& site = access.session_key.site.site;
    std::string line = std::to_string(access.access_type) + " " + site.scheme +
                       "://" + site.host + " " + access.session_key.session_id;
    for (const std::string& name : access.attached_strings) line += " " + name;
    accesses.push_back(std::move(line));
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  std::vector<std::string> accesses;

 private:
  std::unique_ptr<lumom::DeviceBoundSessionAccessObserverReceiver> receiver_;
};

// A session service that uses session "s1" of the request's site for every
// request it is asked about, as the real service does for a request in a
// session's scope, and never holds a request back.
class UsingSessionService : public net::DeviceBoundSessionHooks {
 public:
  std::optional<net::DeferralAnswer> ShouldDefer(
      net::URLRequest& surface, net::HttpRequestHeaders*) override {
    // The job hands over requests of this stack.
    auto& request = static_cast<net::URLRequestImpl&>(surface);
    if (request.device_bound_session_access_callback()) {
      request.device_bound_session_access_callback().Run(net::SessionAccess(
          net::SessionAccess::AccessType::kUsed,
          net::DeviceSessionKey(net::RegistrableSite(request.current_url()),
                                "s1")));
    }
    return std::nullopt;
  }
  void DeferRequestForRefresh(net::URLRequest&, const net::DeferralAnswer&,
                              RestartCallback) override {}
  void ProcessRegistrationAndChallengeHeaders(
      net::URLRequest&, const net::HttpResponseHeaders*) override {}
};

class URLLoaderFactoryRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    ASSERT_TRUE(server_.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
    std::optional<std::string> port =
        server_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port);
    base_ = "http://127.0.0.1:" + *port;
    MakeContext(/*with_sessions=*/false);
  }
  void TearDown() override {
    factory_.reset();
    receivers_.clear();
    clients_.clear();
    loaders_.clear();
    remote_.reset();
    context_.reset();
    Settle();
  }

  // The context, over a request context as the server builds its own;
  // `with_sessions` adds a session service that uses a session for every
  // request.
  void MakeContext(bool with_sessions) {
    factory_.reset();
    remote_.reset();
    context_.reset();
    net::RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    if (with_sessions) {
      builder.set_device_bound_session_service(
          std::make_unique<UsingSessionService>());
    }
    request_context_ = builder.BuildRequestContext();
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(theirs), request_context_.get(), std::vector<std::string>());
    remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(ours), executor_.GetTaskRunner());
  }

  static lumom::URLLoaderFactoryParams Browser() {
    lumom::URLLoaderFactoryParams params;
    params.process_id = lumom::BrowserProcessMarker{};
    return params;
  }

  void Open(lumom::URLLoaderFactoryParams params) {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    context_->OpenURLLoaderFactory(
        lumo::PendingReceiverHandle(std::move(theirs)), std::move(params));
    factory_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(ours), executor_.GetTaskRunner());
  }

  lumom::URLRequestRecord Get(const std::string& path) {
    lumom::URLRequestRecord request;
    request.url.url = base_ + path;
    return request;
  }
  // A CORS GET from another origin with a header that needs a preflight,
  // which the server allows.
  lumom::URLRequestRecord CorsGet() {
    lumom::URLRequestRecord request = Get(
        "/cors/a?allow-origin=http://other.test&allow-headers=x-custom");
    request.mode = 2;
    request.credentials_mode = 0;
    request.request_initiator = Origin("http", "other.test", 80);
    request.headers.headers.push_back({"X-Custom", {"1"}});
    return request;
  }

  // Starts `request` through the factory; the client keeps what it hears.
  DrainingClient* Start(lumom::URLRequestRecord request, uint32_t options = 0,
                        int32_t request_id = 1) {
    auto client = std::make_unique<DrainingClient>();
    lumo::ScopedHandle loader_ours, loader_theirs, client_ours, client_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
             LUMO_RESULT_OK);
    CHECK_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
             LUMO_RESULT_OK);
    loaders_.push_back(std::move(loader_ours));
    receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
        client.get(), std::move(client_ours), executor_.GetTaskRunner()));
    (*factory_)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id,
        options, request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{7});
    clients_.push_back(std::move(client));
    return clients_.back().get();
  }
  // Runs until `client` is done, or 20 s; false when it is not.
  bool WaitFor(DrainingClient* client) {
    const base::MonotonicTime end =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!client->done() && base::MonotonicNow() < end) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return client->done();
  }
  DrainingClient* Load(lumom::URLRequestRecord request, uint32_t options = 0) {
    DrainingClient* client = Start(std::move(request), options);
    EXPECT_TRUE(WaitFor(client)) << "the load did not end";
    return client;
  }
  void Settle() { base::RunLoop().RunUntilIdle(); }

  // Gives `source` an allow list of one rule for "http://127.0.0.1", any
  // port, through the context's interface.
  void AllowLoopbackFor(const lumom::OriginRecord& source) {
    lumom::CookieAccessRuleRecord rule;
    rule.primary_pattern = "http";
    rule.secondary_pattern = "127.0.0.1";
    rule.first_enum = static_cast<int32_t>(
        OriginAccessRule::DomainMatchMode::kDisallowSubdomains);
    rule.second_enum =
        static_cast<int32_t>(OriginAccessRule::PortMatchMode::kAllowAnyPort);
    rule.third_enum = 1;  // priority: above the empty block list
    bool set = false;
    (*remote_)->SetOriginAccessLists(
        source, {rule}, {},
        base::BindSingleUse([](bool* set) { *set = true; }, &set));
    for (int i = 0; i < 200 && !set; ++i) Settle();
    ASSERT_TRUE(set);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::PeerProcessForTesting server_;
  std::string base_;
  std::unique_ptr<net::URLRequestContext> request_context_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::NetworkContextRemote> remote_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> factory_;
  std::vector<lumo::ScopedHandle> loaders_;
  std::vector<std::unique_ptr<lumom::URLLoaderClientReceiver>> receivers_;
  std::vector<std::unique_ptr<DrainingClient>> clients_;
};

// A load that asks for the header client gets one of its own through the
// factory's, a CORS preflight as a preflight; one that does not ask gets
// none. The load ends when its header client goes.
TEST_F(URLLoaderFactoryRoadTest, LoadsThatAskGetAHeaderClientOfTheirOwn) {
  RecordingHeaderClient header_client;
  lumom::URLLoaderFactoryParams params = Browser();
  params.header_client = header_client.Bind();
  Open(std::move(params));

  EXPECT_EQ(Load(Get("/json/version"))->completion, net::OK);
  EXPECT_TRUE(header_client.attached.empty());

  DrainingClient* asking = Load(Get("/json/version"), kUseHeaderClient);
  EXPECT_EQ(asking->completion, net::OK);
  EXPECT_NE(asking->body.find("Vellum"), std::string::npos);
  EXPECT_EQ(header_client.attached, std::vector<std::string>{"load 1"});

  header_client.attached.clear();
  DrainingClient* cors = Load(CorsGet(), kUseHeaderClient);
  EXPECT_EQ(cors->completion, net::OK);
  EXPECT_EQ(cors->body, "cors");
  EXPECT_EQ(header_client.attached,
            (std::vector<std::string>{
                "preflight OPTIONS " + CorsGet().url.url, "load 1"}));

  // A load that waits for its answer ends once its header client is gone.
  header_client.attached.clear();
  DrainingClient* silent = Start(Get("/silent"), kUseHeaderClient);
  for (int i = 0; i < 200 && header_client.attached.empty(); ++i) Settle();
  ASSERT_EQ(header_client.attached, std::vector<std::string>{"load 1"});
  EXPECT_FALSE(silent->completion);
  header_client.header_clients.clear();
  ASSERT_TRUE(WaitFor(silent));
  EXPECT_EQ(silent->completion, net::ERR_FAILED);
}

// The factory's header-client pipe is read only once a load that uses it
// is made: a stray message from the header client's side waits until then,
// and only then is refused, closing the pipe.
TEST_F(URLLoaderFactoryRoadTest,
       TheHeaderClientPipeIsReadFromTheFirstLoadUsingItOn) {
  lumo::ScopedHandle peer, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(peer, theirs), LUMO_RESULT_OK);
  ASSERT_TRUE(test::WriteStrayCall(peer));
  lumom::URLLoaderFactoryParams params = Browser();
  params.header_client = lumo::PendingRemoteHandle(std::move(theirs), 0);
  Open(std::move(params));
  Settle();
  EXPECT_FALSE(test::PeerClosed(peer));
  // A load that does not ask for the header client leaves it unread.
  EXPECT_EQ(Load(Get("/json/version"))->completion, net::OK);
  Settle();
  EXPECT_FALSE(test::PeerClosed(peer));

  DrainingClient* asking = Start(Get("/json/version"), kUseHeaderClient);
  for (int i = 0; i < 200 && !test::PeerClosed(peer); ++i) Settle();
  EXPECT_TRUE(test::PeerClosed(peer));
  // The load's own header client went out in the unread message and closes
  // with the pipe's last end; the load still ends (failed, or done when its
  // answer came first), it does not wait for ever.
  peer.reset();
  ASSERT_TRUE(WaitFor(asking));
  ASSERT_TRUE(asking->completion.has_value());
  EXPECT_TRUE(*asking->completion == net::ERR_FAILED ||
              *asking->completion == net::OK)
      << *asking->completion;
}

// The request stack's session accesses for a load reach the request's own
// device-bound-session observer when it brings one, else the factory's.
TEST_F(URLLoaderFactoryRoadTest, SessionAccessesReachTheLoadsObserver) {
  MakeContext(/*with_sessions=*/true);
  RecordingSessionObserver factory_observer;
  lumom::URLLoaderFactoryParams params = Browser();
  // Trusted: a request may bring its own observer.
  params.is_trusted = true;
  params.device_bound_session_observer = factory_observer.Bind();
  Open(std::move(params));

  EXPECT_EQ(Load(Get("/json/version"))->completion, net::OK);
  for (int i = 0; i < 100 && factory_observer.accesses.empty(); ++i) Settle();
  EXPECT_EQ(factory_observer.accesses,
            std::vector<std::string>{"1 http://127.0.0.1 s1"});

  RecordingSessionObserver own_observer;
  lumom::URLRequestRecord request = Get("/json/version");
  request.trusted_params.emplace();
  request.trusted_params->device_bound_session_observer = own_observer.Bind();
  EXPECT_EQ(Load(std::move(request))->completion, net::OK);
  for (int i = 0; i < 100 && own_observer.accesses.empty(); ++i) Settle();
  EXPECT_EQ(own_observer.accesses,
            std::vector<std::string>{"1 http://127.0.0.1 s1"});
  EXPECT_EQ(factory_observer.accesses.size(), 1u);
}

// What the context's origin access list allows a page reaches its loads:
// response blocking lets a listed cross-origin response through, and with
// the factory trusting initiators by the list the request goes out as one
// of no site at all.
TEST_F(URLLoaderFactoryRoadTest, TheOriginAccessListReachesTheLoads) {
  const lumom::OriginRecord page = Origin("http", "page.test", 80);
  auto page_get = [&](const std::string& path) {
    lumom::URLRequestRecord request = Get(path);
    request.request_initiator = page;
    return request;
  };
  Open(Browser());
  // The headers a page's load brings, through a factory that trusts
  // initiators by the list and blocks nothing.
  auto headers_seen = [&] {
    lumom::URLLoaderFactoryParams params = Browser();
    params.orb_enabled = false;
    params.trust_initiator_by_access_rules = true;
    Open(std::move(params));
    DrainingClient* client = Load(page_get("/headers"));
    EXPECT_EQ(client->completion, net::OK);
    Open(Browser());
    return client->body;
  };

  // Not listed: a JSON document of another origin is blocked, and the
  // request goes out cross-site.
  DrainingClient* blocked = Load(page_get("/json/version"));
  EXPECT_EQ(blocked->body, "");
  EXPECT_NE(headers_seen().find("Sec-Fetch-Site: cross-site"),
            std::string::npos);

  ASSERT_NO_FATAL_FAILURE(AllowLoopbackFor(page));
  DrainingClient* allowed = Load(page_get("/json/version"));
  EXPECT_EQ(allowed->completion, net::OK);
  EXPECT_NE(allowed->body.find("Vellum"), std::string::npos) << allowed->body;
  EXPECT_NE(headers_seen().find("Sec-Fetch-Site: none"), std::string::npos);
}

}  // namespace
}  // namespace network

// Private-state-token operations around real loads: the helper begins
// before the request starts and finalizes the response head.

#include "services/network/loader/test/url_loader_fixture.h"

namespace network {
namespace {

// A token helper that adds one request header when it begins and answers
// as scripted.
struct TokenScript {
  TrustTokenOperationStatus begin = TrustTokenOperationStatus::kOk;
  TrustTokenOperationStatus finalize = TrustTokenOperationStatus::kOk;
  int begins = 0;
  int finalizes = 0;
  // The token header's value in the lines the helper finalized on.
  std::optional<std::string> finalized_token = std::nullopt;
};

class ScriptedTokenHelper : public TrustTokenRequestHelper {
 public:
  explicit ScriptedTokenHelper(TokenScript* script) : script_(script) {}
  void Begin(const url::CanonicalURL&, BeginDone done) override {
    ++script_->begins;
    if (script_->begin != TrustTokenOperationStatus::kOk) {
      std::move(done).Run(std::nullopt, script_->begin);
      return;
    }
    net::HttpRequestHeaders headers;
    headers.Put("Sec-Private-State-Token", "request");
    std::move(done).Run(std::move(headers), TrustTokenOperationStatus::kOk);
  }
  // Takes the token header out of the lines, as the real helpers do.
  void Finalize(TrustTokenResponseHeaders* lines, FinalizeDone done) override {
    ++script_->finalizes;
    std::erase_if(*lines, [this](const auto& line) {
      if (base::LowercaseAscii(line.first) != "sec-private-state-token")
        return false;
      script_->finalized_token = line.second;
      return true;
    });
    std::move(done).Run(script_->finalize);
  }
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override {
    TokenOperationReport report;
    report.status = status;
    return report;
  }

 private:
  TokenScript* const script_;
};

class NoTokens : public TokenStore {
 public:
  bool HasTokens(const TrustTokenSuitableOrigin&) override { return false; }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin&,
                           const TrustTokenSuitableOrigin&) override {
    return false;
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin&,
      const TrustTokenSuitableOrigin&) override {
    return std::nullopt;
  }
};

// A factory's loader context that also has a token store behind it.
class TokenLoaderContext : public URLLoaderContext {
 public:
  TokenLoaderContext(URLLoaderContext* inner, TokenScript* script)
      : inner_(inner), script_(script) {
    pending_.SetStore(&store_);
  }

  bool IsolationRequired() const override { return inner_->IsolationRequired(); }
  const cors::OriginAccessRules* GetOriginAccessList() const override {
    return inner_->GetOriginAccessList();
  }
  const lumom::URLLoaderFactoryParams& GetFactoryParams() const override {
    return inner_->GetFactoryParams();
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return inner_->GetCoepReporter();
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return inner_->GetDipReporter();
  }
  lumom::NetworkContextClient* GetNetworkContextClient() override {
    return inner_->GetNetworkContextClient();
  }
  lumom::TrustedURLLoaderHeaderClient* GetUrlLoaderHeaderClient() override {
    return inner_->GetUrlLoaderHeaderClient();
  }
  net::URLRequestContext* GetUrlRequestContext() const override {
    return inner_->GetUrlRequestContext();
  }
  SchedulerClientRef GetSchedulerClient() const override {
    return inner_->GetSchedulerClient();
  }
  ResponseBlockingState* GetResourceBlockingState() override {
    return inner_->GetResourceBlockingState();
  }
  bool DataUseUpdatesEnabled() const override {
    return inner_->DataUseUpdatesEnabled();
  }
  std::shared_ptr<DeviceBoundSessionObserverHolder>
  GetDeviceBoundSessionObserverHolder() override {
    return inner_->GetDeviceBoundSessionObserverHolder();
  }
  lumom::TrustTokenAccessObserver* GetTrustTokenAccessObserver() override {
    return inner_->GetTrustTokenAccessObserver();
  }
  std::unique_ptr<TrustTokenRequestHelperFactory>
  CreateTrustTokenHelperFactory() override {
    auto maker = [](TokenScript* script, const TrustTokenSuitableOrigin&,
                    const TokenOperationParams&, TokenStore*,
                    const net::SourcedNetLog&) -> std::unique_ptr<TrustTokenRequestHelper> {
      return std::make_unique<ScriptedTokenHelper>(script);
    };
    return std::make_unique<TrustTokenRequestHelperFactory>(
        &pending_, base::BindReusable([] { return true; }),
        base::BindReusable(maker, script_), base::BindReusable(maker, script_));
  }

 private:
  URLLoaderContext* const inner_;
  TokenScript* const script_;
  NoTokens store_;
  PendingTokenStore pending_;
};

// A token-carrying GET of `url` made straight on `context`, its client
// bound to `client`. The loader goes as its factory's owner would drop it,
// which closes the body pipe behind the last bytes, and `done` tells that it
// went. Not to be moved: the loader's end callback holds it.
struct TokenLoad {
  // With `own_observer` the request brings its own token-access observer.
  TokenLoad(TokenLoaderContext& context, TestClient* client,
            const std::string& url,
            lumo::PendingRemoteHandle own_observer = {}) {
    lumo::ScopedHandle client_ours, client_theirs, loader_theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    EXPECT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    receiver = std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(client_ours), base::GetCurrentSequencedTaskRunner());
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.method = "GET";
    request.trust_token_params = lumom::TrustTokenParamsRecord{};
    if (own_observer.is_valid()) {
      request.trusted_params.emplace();
      request.trusted_params->trust_token_observer = std::move(own_observer);
    }
    loader = std::make_unique<URLLoader>(
        context,
        base::BindSingleUse(
            [](TokenLoad* load, URLLoader*) {
              load->done = true;
              load->loader.reset();
            },
            this),
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 0, request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        base::WeakHandle<lumom::URLLoaderClient>(), lumom::TrafficAnnotation{},
        7, 0);
  }
  TokenLoad(const TokenLoad&) = delete;
  TokenLoad& operator=(const TokenLoad&) = delete;

  lumo::ScopedHandle loader_ours;
  std::unique_ptr<lumom::URLLoaderClientReceiver> receiver;
  bool done = false;
  std::unique_ptr<URLLoader> loader;
};

// An issuance adds the helper's header to the request that goes out and is
// finalized on its response; a helper that fails to begin ends the load
// before anything is sent, one that fails to finalize ends it before the
// head reaches the client. The completion names the status the operation
// ended with.
TEST_F(URLLoaderRealRoadTest, TokenOperationsBeginBeforeAndFinalizeAfter) {
  DropFactory();
  lumom::URLLoaderFactoryParams params = BrowserParams();
  // The operation needs a top frame it may run for.
  params.automatically_assign_isolation_info = true;
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  const struct {
    const char* name;
    TrustTokenOperationStatus begin;
    TrustTokenOperationStatus finalize;
    int error;
    std::vector<std::string> calls;
    int finalizes;
    // What the completion says of the operation: its last step's status.
    TrustTokenOperationStatus reported;
  } cases[] = {
      {"both succeed", TrustTokenOperationStatus::kOk,
       TrustTokenOperationStatus::kOk, net::OK, {"response", "complete"}, 1,
       TrustTokenOperationStatus::kOk},
      {"begin fails", TrustTokenOperationStatus::kFailedPrecondition,
       TrustTokenOperationStatus::kOk, net::ERR_TRUST_TOKEN_OPERATION_FAILED,
       {"complete"}, 0, TrustTokenOperationStatus::kFailedPrecondition},
      {"finalize fails", TrustTokenOperationStatus::kOk,
       TrustTokenOperationStatus::kBadResponse,
       net::ERR_TRUST_TOKEN_OPERATION_FAILED, {"complete"}, 1,
       TrustTokenOperationStatus::kBadResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenScript script{c.begin, c.finalize};
    TokenLoaderContext token_context(factory_.get(), &script);
    TestClient client;
    TokenLoad load(token_context, &client, server_.Url("/echo-headers"));
    Wait(&client);
    EXPECT_TRUE(load.done);
    load.loader.reset();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, c.error);
    EXPECT_EQ(client.status->private_state_token_status,
              static_cast<int32_t>(c.reported));
    EXPECT_EQ(client.calls, c.calls);
    EXPECT_EQ(script.begins, 1);
    EXPECT_EQ(script.finalizes, c.finalizes);
    if (c.error == net::OK) {
      EXPECT_NE(client.body.find("sec-private-state-token: request\n"),
                std::string::npos)
          << client.body;
    }
  }
}

// Records each token access as "<kind> <origin> <peer origin> <flag>".
class RecordingTokenAccess : public lumom::TrustTokenAccessObserver {
 public:
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::TrustTokenAccessObserverReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void ReportTrustTokenAccess(const lumom::TrustTokenAccess& access) override {
    auto text = [](const lumom::OriginRecord& origin) {
      return origin.scheme + "://" + origin.host + ":" +
             std::to_string(origin.port);
    };
    if (access.index() == 2) {
      const auto& own = std::get<2>(access);
      accesses.push_back("signing " + text(own.origin) + " - " +
                         std::to_string(own.status_flag));
      return;
    }
    const lumom::TrustTokenAccessWithPeer& with_peer =
        access.index() == 0 ? std::get<0>(access) : std::get<1>(access);
    accesses.push_back(
        std::string(access.index() == 0 ? "issuance " : "redemption ") +
        text(with_peer.origin) + " " +
        (with_peer.peer_origin ? text(*with_peer.peer_origin) : "-") + " " +
        std::to_string(with_peer.status_flag));
  }
  void Clone(lumo::PendingReceiverHandle) override {}

  std::vector<std::string> accesses;

 private:
  std::unique_ptr<lumom::TrustTokenAccessObserverReceiver> receiver_;
};

// The operation's access goes to the request's own token-access observer
// when it brings one, else to the factory's: an issuance for the top frame
// with the request URL's origin as its issuer.
TEST_F(URLLoaderRealRoadTest, TokenAccessesReachTheLoadsObserver) {
  DropFactory();
  RecordingTokenAccess factory_observer;
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.automatically_assign_isolation_info = true;
  params.trust_token_observer = factory_observer.Bind();
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);
  const std::string url = server_.Url("/echo-headers");
  const std::string origin_text =
      url::SecurityOrigin(url::CanonicalURL(url)).Serialize();
  const std::string expected =
      "issuance " + origin_text + " " + origin_text + " 0";

  RecordingTokenAccess own_observer;
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "the request's own observer" : "the factory's");
    TokenScript script;
    TokenLoaderContext token_context(factory_.get(), &script);
    TestClient client;
    TokenLoad load(token_context, &client, url,
                   own ? own_observer.Bind() : lumo::PendingRemoteHandle());
    Wait(&client);
    load.loader.reset();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    RecordingTokenAccess& hearing = own ? own_observer : factory_observer;
    for (int i = 0; i < 100 && hearing.accesses.empty(); ++i)
      base::RunLoop().RunUntilIdle();
    EXPECT_EQ(hearing.accesses, std::vector<std::string>{expected});
  }
  EXPECT_EQ(factory_observer.accesses.size(), 1u);
}

// The helper takes its own header out of the response it finalizes on: the
// head the client gets is the trimmed one, with the status line and every
// other header as they came. A response without the header reaches the
// client byte for byte as the request has it.
TEST_F(URLLoaderRealRoadTest, FinalizedTokenOperationsTrimTheClientsHead) {
  DropFactory();
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.automatically_assign_isolation_info = true;
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  for (const char* path : {"/token", "/ok"}) {
    SCOPED_TRACE(path);
    TokenScript script;
    TokenLoaderContext token_context(factory_.get(), &script);
    TestClient client;
    TokenLoad load(token_context, &client, server_.Url(path));
    Wait(&client);
    load.loader.reset();
    ASSERT_TRUE(client.status);
    ASSERT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(script.finalizes, 1);
    const std::shared_ptr<net::HttpResponseHeaders> head = Headers(client);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->StatusLine(), "HTTP/1.1 200 OK");
    // The server's own lines, in the order it sent them.
    std::vector<std::string> names;
    size_t position = 0;
    std::string_view name, value;
    while (head->NextLine(&position, &name, &value))
      names.emplace_back(name);
    if (std::string_view(path) == "/token") {
      EXPECT_EQ(script.finalized_token, "issued");
      EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date",
                                                 "Content-Type", "X-Kept",
                                                 "Content-Length"}));
      EXPECT_EQ(head->JoinedValue("X-Kept"), "yes");
      EXPECT_EQ(head->JoinedValue("Content-Length"), "6");
      EXPECT_EQ(client.body, "tokens");
    } else {
      EXPECT_FALSE(script.finalized_token.has_value());
      EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date",
                                                 "Content-Type",
                                                 "Content-Length"}));
      EXPECT_EQ(client.body, OkBody());
    }
  }
}

}  // namespace
}  // namespace network

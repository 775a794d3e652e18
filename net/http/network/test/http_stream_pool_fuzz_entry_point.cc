#include "net/http/network/test/http_stream_pool_fuzz_entry_point.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/fuzz_input.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_stream.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "url/canonical_url.h"

namespace net::test {
namespace {

using base::test::FuzzInput;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  fprintf(stderr, "HTTP stream pool fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

// Three plain origins, so that groups compete for the pool's slots, and
// one over TLS, whose handshakes never finish on scripted sockets (they
// time out), so that TLS attempts hang beside TCP ones.
constexpr const char* kOrigins[] = {"http://a.test", "http://b.test",
                                    "http://c.test", "https://d.test"};
constexpr size_t kOriginCount = std::size(kOrigins);

uint16_t PortOf(size_t origin) { return origin == 3 ? 443 : 80; }

IPEndPoint V4(uint8_t last, uint16_t port) {
  return IPEndPoint(IPAddress(127, 0, 0, last), port);
}
IPEndPoint V6(uint16_t port) {
  return IPEndPoint(IPAddress::IPv6Localhost(), port);
}

// Every address a connect may go to: 127.0.0.1-3 and ::1 on both ports.
IPEndPoint EndpointNumber(size_t n) {
  const uint16_t port = n < 4 ? 80 : 443;
  return n % 4 == 3 ? V6(port) : V4(static_cast<uint8_t>(n % 4 + 1), port);
}
constexpr size_t kEndpointCount = 8;

// Limits read from the input: small ones, where the pool's and groups'
// checks bite, a group limit above the pool's, and the defaults.
constexpr uint32_t kPoolLimits[] = {1, 2, 3, 4, 6, 256};
constexpr uint32_t kGroupLimits[] = {1, 2, 3, 6, 10};

base::FeatureParams ReadParams(FuzzInput& in) {
  base::FeatureParams params;
  params.emplace("max_stream_per_pool",
                 std::to_string(kPoolLimits[in.Pick(std::size(kPoolLimits))]));
  params.emplace(
      "max_stream_per_group",
      std::to_string(kGroupLimits[in.Pick(std::size(kGroupLimits))]));
  params.emplace("consistency_check", "strict");
  return params;
}

// Mock-time steps: just before, at and past the 250 ms attempt delay, the
// 3 s consistency check, the TLS (30 s) and TCP (60 s) handshake limits,
// and the unused (60 s) and used (300 s) idle socket limits.
constexpr base::TimeDelta kSteps[] = {
    base::TimeDelta::FromMicroseconds(1),
    base::TimeDelta::FromMilliseconds(1),
    base::TimeDelta::FromMilliseconds(100),
    base::TimeDelta::FromMicroseconds(249999),
    base::TimeDelta::FromMilliseconds(250),
    base::TimeDelta::FromSeconds(1),
    base::TimeDelta::FromSeconds(3),
    base::TimeDelta::FromSeconds(30),
    base::TimeDelta::FromSeconds(60),
    base::TimeDelta::FromSeconds(61),
    base::TimeDelta::FromSeconds(300),
    base::TimeDelta::FromSeconds(301),
};

// Long enough for every hanging connect and handshake to time out, over
// every endpoint an origin may list.
constexpr base::TimeDelta kSettle = base::TimeDelta::FromMinutes(5);

constexpr size_t kMaxClients = 48;

// The resolver as the pool meets it: each request's endpoints are those of
// its origin when it starts (sync) or when it finishes (async, from a
// posted task, at once or after a delay), and a request still running
// hears of a change through OnServiceEndpointsUpdated, as from a resolver
// that answers in parts. Finished requests keep what they got.
class FuzzResolver : public HostResolver {
 public:
  enum class Timing { kSync, kAsync, kSlow };
  static constexpr base::TimeDelta kSlowAnswer =
      base::TimeDelta::FromMilliseconds(400);

  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions>) override {
    return CreateFailingRequest(ERR_NOT_IMPLEMENTED);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort&, const NetworkAnonymizationKey&, const SourcedNetLog&,
      const std::optional<ResolveOptions>&) override {
    return CreateFailingRequest(ERR_NOT_IMPLEMENTED);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    return std::make_unique<Request>(this, host.ToString());
  }
  bool IsHappyEyeballsV3Enabled() const override { return true; }

  // Tells every running request of `target` its endpoints changed.
  void Update(const std::string& target) {
    for (Request* request : std::set<Request*>(running_)) {
      if (request->target_ != target || !request->delegate_) continue;
      request->endpoints_ = endpoints[target];
      request->delegate_->OnServiceEndpointsUpdated();
    }
  }

  Timing timing = Timing::kSync;
  int error = OK;
  std::map<std::string, std::vector<ServiceEndpoint>> endpoints;

 private:
  class Request : public ServiceEndpointRequest {
   public:
    Request(FuzzResolver* owner, std::string target)
        : owner_(owner),
          target_(std::move(target)),
          timing_(owner->timing),
          error_(owner->error) {}
    ~Request() override { owner_->running_.erase(this); }

    int Start(Delegate* delegate) override {
      delegate_ = delegate;
      if (timing_ == Timing::kSync) return Finish();
      owner_->running_.insert(this);
      endpoints_ = owner_->endpoints[target_];
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE,
          base::BindSingleUse(
              [](base::WeakHandle<Request> self) {
                if (Request* request = self.get())
                  request->delegate_->OnServiceEndpointRequestFinished(
                      request->Finish());
              },
              weak_factory_.GetWeakHandle()),
          timing_ == Timing::kSlow ? kSlowAnswer : base::TimeDelta());
      return ERR_IO_PENDING;
    }
    const std::vector<ServiceEndpoint>& GetEndpointResults() override {
      return endpoints_;
    }
    const std::set<std::string>& GetDnsAliasResults() override {
      return aliases_;
    }
    bool EndpointsCryptoReady() override { return true; }
    ResolutionErrorInfo GetResolveErrorInfo() override {
      return ResolutionErrorInfo(finished_ ? error_ : OK, false);
    }
    const std::optional<CacheStaleness>& GetStaleInfo() const override {
      return stale_;
    }
    bool IsStaleWhileRefreshing() const override { return false; }
    void ChangeRequestPriority(NetRequestPriority) override {}
    std::optional<ResolutionDetails> GetResolutionDetails() const override {
      return std::nullopt;
    }
    std::string DebugString() const override { return "fuzz " + target_; }

   private:
    friend class FuzzResolver;

    int Finish() {
      owner_->running_.erase(this);
      finished_ = true;
      endpoints_ = error_ == OK ? owner_->endpoints[target_]
                                : std::vector<ServiceEndpoint>();
      return error_;
    }

    FuzzResolver* const owner_;
    const std::string target_;
    const Timing timing_;
    const int error_;
    Delegate* delegate_ = nullptr;
    bool finished_ = false;
    std::vector<ServiceEndpoint> endpoints_;
    std::set<std::string> aliases_;
    std::optional<CacheStaleness> stale_;
    base::WeakHandleFactory<Request> weak_factory_{this};
  };

  std::set<Request*> running_;
};

// One request's caller, as a transaction is: it may let the request go
// and keep the stream, and it checks each outcome as it arrives.
class FuzzDelegate : public HttpStreamRequestDelegate {
 public:
  explicit FuzzDelegate(std::string name) : name_(std::move(name)) {}

  void set_request(HttpStreamRequest* request) { request_ = request; }
  void OnRequestGone() { request_gone_ = true; }

  void OnStreamReady(const ProxyDecision&,
                     std::unique_ptr<HttpStream> ready) override {
    Outcome("stream");
    if (!ready) Broken("a null stream handed out", name_);
    if (!request_->completion_details())
      Broken("a stream handed out before its request was completed", name_);
    stream = std::move(ready);
  }
  void OnWebSocketStreamReady(const ProxyDecision&,
                              std::unique_ptr<HttpStream>) override {
    Broken("a WebSocket stream for an HTTP request", name_);
  }
  void OnStreamFailed(int status, const NetErrorDetails&, const ProxyDecision&,
                      const ResolutionErrorInfo&) override {
    Outcome("failure");
    if (status >= 0 || status == ERR_IO_PENDING)
      Broken("a failure without an error", name_ + " " + std::to_string(status));
    error = status;
  }
  void OnCertificateError(int status, const SSLInfo&) override {
    Outcome("certificate error");
    error = status;
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, const ProxyDecision&,
                        HttpAuthController*) override {
    Broken("proxy authentication on a direct request", name_);
  }
  void OnNeedsClientAuth(SSLCertRequestInfo*) override {
    Outcome("client auth");
    error = ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
  }
  void OnQuicBroken() override {}

  int outcomes() const { return outcomes_; }

  std::unique_ptr<HttpStream> stream;
  std::optional<int> error;

 private:
  void Outcome(const char* what) {
    if (request_gone_)
      Broken("an outcome after the request went", name_ + ": " + what);
    if (++outcomes_ > 1)
      Broken("a second outcome for one request", name_ + ": " + what);
  }

  const std::string name_;
  HttpStreamRequest* request_ = nullptr;
  bool request_gone_ = false;
  int outcomes_ = 0;
};

struct Client {
  std::unique_ptr<FuzzDelegate> delegate;
  std::unique_ptr<HttpStreamRequest> request;
};

// What one preconnect reported: its immediate result or its callback's.
struct PreconnectRecord {
  std::string name;
  bool pending = false;
  int calls = 0;
};

// Counts what the net log hears, so that the pool builds its event
// parameters without the cost of keeping them.
class CountingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry&) override { ++entries; }
  size_t entries = 0;
};

class PoolFuzzer {
 public:
  PoolFuzzer(const uint8_t* data, size_t size)
      : in_(data, size), params_(ReadParams(in_)) {}

  void Run() {
    StartSession();
    while (!in_.empty()) Step();
    Drain();
    TearDown();
  }

 private:
  void StartSession() {
    for (size_t o = 0; o < kOriginCount; ++o) {
      resolver_.endpoints[kOrigins[o]] = {
          Endpoints({}, {V4(1, PortOf(o))})};
    }
    const uint8_t flags = in_.Byte();
    env_ = std::make_unique<PoolSessionEnvironment>(&sockets_, &resolver_,
                                                    time_.GetMockTickClock());
    if (flags & 1) {
      env_->net_log()->AddObserver(&observer_, flags & 2
                                                   ? NetLogCaptureMode::kEverything
                                                   : NetLogCaptureMode::kDefault);
    }
  }

  HttpStreamPool* pool() { return env_->pool(); }

  HttpStreamKey Key(size_t origin) const {
    return HttpStreamKey(url::SchemeHostPortTuple(url::CanonicalURL(kOrigins[origin])),
                         PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                         SecureDnsPolicy::kAllow, false);
  }

  void Step() {
    const size_t op = in_.Pick(21);
    bool settled = false;
    switch (op) {
      case 0: case 1: StartRequest(); break;
      case 2: DestroyRequestKeepStream(); break;
      case 3: DestroyClient(); break;
      case 4: ReturnStream(); break;
      case 5: Preconnect(); break;
      case 6: AddIdleSocket(); break;
      case 7: SetScript(); break;
      case 8: SetEndpoints(); break;
      case 9: SetResolver(); break;
      case 10: case 11:
        time_.FastForwardBy(kSteps[in_.Pick(std::size(kSteps))]);
        settled = true;
        break;
      case 12:
        time_.RunUntilIdle();
        settled = true;
        break;
      case 13: pool()->OnIPAddressChangedOfKind(in_.Flag() ? 2 : 0); break;
      case 14: TlsChange(); break;
      case 15: Flush(); break;
      case 16: pool()->CloseIdleStreams("fuzz"); break;
      case 17: SetPriority(); break;
      case 18: CloseStream(); break;
      case 19: DestroyEverything(); break;
      case 20: Query(); break;
    }
    if (trace_) Trace(op);
    CheckCounts(settled);
  }

  // With HTTP_STREAM_POOL_FUZZ_TRACE set: each step, what the callers hold
  // and the pool's state after it.
  void Trace(size_t op) {
    std::string outcomes;
    for (const Client& client : clients_) {
      outcomes += client.request ? "r" : "-";
      outcomes += client.delegate->stream ? "s" : client.delegate->error ? "e" : ".";
      outcomes += " ";
    }
    fprintf(stderr, "op %zu at %lld ms: clients [%s] pool %s\n", op,
            static_cast<long long>(
                (time_.NowTicks() - base::MonotonicTime()).InMilliseconds()),
            outcomes.c_str(), PoolState().c_str());
  }

  // A client by an index read from the input; null when there is none.
  Client* PickClient() {
    if (clients_.empty()) return nullptr;
    return &clients_[in_.Pick(clients_.size())];
  }

  void StartRequest() {
    const size_t origin = in_.Pick(kOriginCount);
    const uint8_t flags = in_.Byte();
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    if (clients_.size() >= kMaxClients) return;
    const int32_t load_flags = flags & 1 ? kLoadFlagIgnoreLimits : 0;
    if (load_flags) ignored_limits_ = true;
    auto delegate = std::make_unique<FuzzDelegate>(
        "request " + std::to_string(next_name_++) + " to " + kOrigins[origin] +
        (load_flags ? " ignoring limits" : ""));
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    delegate->set_request(request.get());
    pool()->RequestStream(
        request.get(), delegate.get(),
        DirectRequestInfo(kOrigins[origin], env_->net_log(), load_flags),
        priority, {}, /*enable_ip_based_pooling=*/flags & 2,
        /*enable_alternative_services=*/flags & 4);
    clients_.push_back({std::move(delegate), std::move(request)});
  }

  // As a transaction does once it has its stream: the request goes, the
  // stream stays. Before an outcome the request is just cancelled.
  void DestroyRequestKeepStream() {
    Client* client = PickClient();
    if (!client || !client->request) return;
    client->delegate->OnRequestGone();
    client->request.reset();
    ForgetIdleClients();
  }

  // The delegate hears it first: nothing may reach it from the request's
  // destruction on.
  void DestroyClient() {
    if (clients_.empty()) return;
    const size_t index = in_.Pick(clients_.size());
    clients_[index].delegate->OnRequestGone();
    clients_[index].request.reset();
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void ReturnStream() {
    Client* client = PickClient();
    if (!client) return;
    client->delegate->stream.reset();
    ForgetIdleClients();
  }

  // A stream whose user found its connection unusable.
  void CloseStream() {
    Client* client = PickClient();
    if (!client || !client->delegate->stream) return;
    client->delegate->stream->Close(/*not_reusable=*/in_.Flag());
    client->delegate->stream.reset();
    ForgetIdleClients();
  }

  // Clients with neither a request nor a stream have nothing left to say.
  void ForgetIdleClients() {
    std::erase_if(clients_, [](const Client& client) {
      return !client.request && !client.delegate->stream;
    });
  }

  void DestroyEverything() {
    for (Client& client : clients_) {
      client.delegate->OnRequestGone();
      client.request.reset();
    }
    clients_.clear();
  }

  void Preconnect() {
    static constexpr size_t kCounts[] = {1, 2, 3, 6, 7, 1000};
    const size_t origin = in_.Pick(kOriginCount);
    const size_t count = kCounts[in_.Pick(std::size(kCounts))];
    auto record = std::make_unique<PreconnectRecord>();
    record->name = "preconnect " + std::to_string(next_name_++) + " of " +
                   std::to_string(count) + " to " + kOrigins[origin];
    PreconnectRecord* raw = record.get();
    preconnects_.push_back(std::move(record));
    const int rv = pool()->Preconnect(
        DirectRequestInfo(kOrigins[origin], env_->net_log()), count,
        base::BindSingleUse(
            [](PreconnectRecord* record, int result) {
              if (!record->pending)
                Broken("a preconnect callback after an immediate result",
                       record->name);
              if (++record->calls > 1)
                Broken("a preconnect completed twice", record->name);
              if (result == ERR_IO_PENDING)
                Broken("a preconnect completed with ERR_IO_PENDING",
                       record->name);
            },
            raw));
    raw->pending = rv == ERR_IO_PENDING;
  }

  // A connected socket left idle in a group, as a stream given back is;
  // only where the group and the pool have room, as the group itself
  // checks before keeping one.
  void AddIdleSocket() {
    const size_t origin = in_.Pick(kOriginCount);
    const uint8_t last = static_cast<uint8_t>(in_.Pick(3) + 1);
    const bool used = in_.Flag();
    HttpStreamPool::Group* group = pool()->GetGroupForTesting(Key(origin));
    const uint64_t group_active = group ? group->ActiveStreamSocketCount() : 0;
    if (group_active >= pool()->max_stream_sockets_per_group() ||
        pool()->ReachedMaxStreamLimit()) {
      return;
    }
    auto socket = std::make_unique<ScriptedSocket>(
        V4(last, PortOf(origin)), ScriptedConnect(), env_->net_log());
    if (socket->Connect(base::BindSingleUse([](int) {})) != OK)
      Broken("a scripted connect failed", "idle socket");
    socket->set_was_used(used);
    pool()->GetOrCreateGroup(Key(origin)).AddIdleStreamSocket(std::move(socket));
  }

  // How the next connects to one address go.
  void SetScript() {
    static constexpr ScriptedConnect kScripts[] = {
        {Mode::kSync, OK},
        {Mode::kAsync, OK},
        {Mode::kAsync, ERR_CONNECTION_REFUSED},
        {Mode::kSync, ERR_CONNECTION_REFUSED},
        {Mode::kHang, OK},
        {Mode::kAsync, ERR_CONNECTION_TIMED_OUT},
    };
    const IPEndPoint endpoint = EndpointNumber(in_.Pick(kEndpointCount));
    sockets_.scripts[endpoint] = kScripts[in_.Pick(std::size(kScripts))];
  }

  // What the resolver answers for one origin from now on; its running
  // resolutions hear of it when `notify` is read.
  void SetEndpoints() {
    const size_t origin = in_.Pick(kOriginCount);
    const size_t kind = in_.Pick(7);
    const uint8_t last = static_cast<uint8_t>(in_.Pick(3) + 1);
    const uint16_t port = PortOf(origin);
    const bool notify = in_.Flag();
    std::vector<ServiceEndpoint>& list = resolver_.endpoints[kOrigins[origin]];
    switch (kind) {
      case 0: list = {Endpoints({}, {V4(last, port)})}; break;
      case 1: list = {Endpoints({V6(port)}, {V4(last, port)})}; break;
      case 2: list = {Endpoints({}, {})}; break;
      case 3: list = {Endpoints({}, {V4(1, port), V4(2, port)})}; break;
      case 4: list = {Endpoints({V6(port)}, {})}; break;
      case 5: list = {}; break;
      case 6: list = {Endpoints({}, {V4(last, port)}, {"h3"})}; break;
    }
    if (notify) resolver_.Update(kOrigins[origin]);
  }

  // The timing and error of the resolutions that start from now on. A
  // resolution that never ends is left out: nothing could then finish
  // the preconnects waiting for it.
  void SetResolver() {
    static constexpr int kErrors[] = {OK, ERR_NAME_NOT_RESOLVED,
                                      ERR_DNS_TIMED_OUT};
    resolver_.timing = static_cast<FuzzResolver::Timing>(in_.Pick(3));
    resolver_.error = kErrors[in_.Pick(std::size(kErrors))];
  }

  void TlsChange() {
    switch (in_.Pick(4)) {
      case 0:
        pool()->OnSSLConfigChanged(
            SSLClientContext::SSLConfigChangeType::kSSLConfigChanged);
        break;
      case 1:
        pool()->OnSSLConfigChanged(
            SSLClientContext::SSLConfigChangeType::kCertDatabaseChanged);
        break;
      case 2:
        pool()->OnSSLConfigForServersChanged({HostAndPort("d.test", 443)});
        break;
      case 3:
        pool()->OnSSLConfigForServersChanged({HostAndPort("a.test", 80)});
        break;
    }
  }

  void Flush() {
    static constexpr int kErrors[] = {ERR_NETWORK_CHANGED, ERR_ABORTED,
                                      ERR_CERT_DATE_INVALID};
    pool()->FlushWithError(kErrors[in_.Pick(std::size(kErrors))],
                           StreamCloseReason::kCloseAllConnections, "fuzz");
  }

  void SetPriority() {
    Client* client = PickClient();
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    if (client && client->request) client->request->SetPriority(priority);
  }

  std::string PoolState() {
    return base::JsonWriteToString(base::JSON_MAX_DEPTH, pool()->GetInfoAsValue())
        .value_or("?");
  }

  // What a transaction and the net-internals page ask while they wait.
  void Query() {
    Client* client = PickClient();
    if (client && client->request) (void)client->request->GetLoadState();
    (void)pool()->GetInfoAsValue();
    (void)pool()->IsPoolStalled();
  }

  size_t StreamsHeld() const {
    size_t held = 0;
    for (const Client& client : clients_) held += client.delegate->stream ? 1 : 0;
    return held;
  }

  // The totals against the groups of the four origins (the only groups
  // the pool may have) after every step, not only at the 3 s check, and
  // the handed-out count against the streams the callers hold: a stream
  // made for a request still waiting for its posted outcome counts too,
  // so the two are equal only once the posted tasks ran. The limits hold
  // as long as no request ignored them.
  void CheckCounts(bool settled) {
    HttpStreamPool::StreamCounts sums;
    size_t groups = 0;
    for (size_t o = 0; o < kOriginCount; ++o) {
      HttpStreamPool::Group* group = pool()->GetGroupForTesting(Key(o));
      if (!group) continue;
      ++groups;
      sums.handed_out += group->HandedOutStreamSocketCount();
      sums.idle += group->IdleStreamSocketCount();
      sums.connecting += group->ConnectingStreamSocketCount();
      if (!ignored_limits_ && group->ActiveStreamSocketCount() >
                                  pool()->max_stream_sockets_per_group()) {
        Broken("a group past its limit with no request ignoring limits",
               PoolState());
      }
    }
    const HttpStreamPool::StreamCounts totals = pool()->totals();
    if (groups != pool()->group_count())
      Broken("a group for a destination nobody asked for",
             std::to_string(pool()->group_count()));
    if (!(sums == totals))
      Broken("the totals are not the groups' sums",
             "pool " + totals.ToString() + ", groups " + sums.ToString());
    if (!ignored_limits_ &&
        pool()->TotalActiveStreamCount() > pool()->max_stream_sockets_per_pool())
      Broken("the pool past its limit with no request ignoring limits",
             PoolState());
    const size_t held = StreamsHeld();
    if (totals.handed_out < held || (settled && totals.handed_out != held)) {
      Broken("the handed-out count is not the streams out",
             totals.ToString() + ", held " + std::to_string(held) +
                 (settled ? " (settled)" : ""));
    }
  }

  // Every stream given back, time run until each hanging attempt timed
  // out: every request still alive must have heard its outcome, also those
  // that waited for a slot (the streams served in a round are given back
  // in the next). Mock time runs only while a round served nothing, since
  // each minute of it costs the pool's consistency checks.
  void Drain() {
    const size_t rounds = 2 * clients_.size() + 2;
    for (size_t round = 0; round < rounds && !AllAnswered(); ++round) {
      for (Client& client : clients_) client.delegate->stream.reset();
      time_.RunUntilIdle();
      if (StreamsHeld() == 0) time_.FastForwardBy(kSettle);
      if (trace_) Trace(100 + round);
      CheckCounts(/*settled=*/true);
    }
    if (!AllAnswered()) {
      Broken("a request never answered once every stream was back",
             PoolState());
    }
  }

  bool AllAnswered() const {
    for (const Client& client : clients_) {
      if (client.request && client.delegate->outcomes() == 0) return false;
    }
    return true;
  }

  void TearDown() {
    DestroyEverything();
    time_.RunUntilIdle();
    if (pool()->job_controller_count() != 0 || pool()->totals().connecting != 0)
      time_.FastForwardBy(kSettle);
    CheckCounts(/*settled=*/true);
    const HttpStreamPool::StreamCounts totals = pool()->totals();
    if (pool()->job_controller_count() != 0 || totals.connecting != 0 ||
        totals.handed_out != 0) {
      Broken("left after every request and stream went", PoolState());
    }
    for (const auto& record : preconnects_) {
      if (record->pending && record->calls != 1)
        Broken("a preconnect never completed", record->name);
    }
    pool()->CloseIdleStreams("fuzz teardown");
    time_.RunUntilIdle();
    if (!(pool()->totals() == HttpStreamPool::StreamCounts()) ||
        pool()->group_count() != 0) {
      Broken("groups left once their idle streams closed", PoolState());
    }
    if (observer_.net_log()) env_->net_log()->RemoveObserver(&observer_);
    env_.reset();
  }

  FuzzInput in_;
  ScopedStreamPoolParamsForTesting params_;
  base::MockTimeEnvironment time_;
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  ScriptedSocketFactory sockets_;
  UnservedRequestHelper unserved_helper_;
  FuzzResolver resolver_;
  CountingObserver observer_;
  // Outlive the session, whose controllers hold their callbacks.
  std::vector<std::unique_ptr<PreconnectRecord>> preconnects_;
  std::unique_ptr<PoolSessionEnvironment> env_;
  std::vector<Client> clients_;
  size_t next_name_ = 0;
  // Until a request ignores the limits, no group and not the pool may go
  // past them.
  bool ignored_limits_ = false;
  const bool trace_ = getenv("HTTP_STREAM_POOL_FUZZ_TRACE") != nullptr;
};

}  // namespace

void FuzzHttpStreamPool(const uint8_t* data, size_t size) {
  PoolFuzzer(data, size).Run();
}

}  // namespace net::test

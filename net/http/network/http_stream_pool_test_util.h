// Test helpers for the stream pool: a resolver that reports
// "HappyEyeballsV3" and answers service-endpoint requests from a script, a
// session over given sockets, a recording request delegate and a fake of
// the QUIC sessions. Tests only.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_TEST_UTIL_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_TEST_UTIL_H_

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/dns/host_resolver.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/http_stream.h"
#include "net/http/network/http_stream_pool_quic_attempt.h"
#include "net/http/network/http_stream_pool_request_info.h"
#include "net/http/network/http_stream_request.h"
#include "net/log/net_log.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net::test {

// Answers every service-endpoint request with `endpoints` (or `error`):
// at once (kSync), from a posted task (kAsync) or never (kHang).
class FakeEndpointResolver : public HostResolver {
 public:
  void OnShutdown() override {}
  // Fails at once with ERR_NOT_IMPLEMENTED, as does the overload below, so code that leaves the
  // service-endpoint path shows up as an error instead of getting a scripted answer.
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
    // The target is noted when the request is made, before Start(), and repeats are kept. An empty
    // list therefore proves that no service-endpoint request was even created, as the unsafe-port
    // test expects.
    asked.push_back(host.ToString());
    return std::make_unique<Request>(this, host.ToString());
  }
  // The switch that sends the stream factory's requests to the pool.
  bool IsHappyEyeballsV3Enabled() const override { return happy_eyeballs_v3; }

  // Tells every started request that its endpoints changed (read live, as
  // the test has just set them).
  void UpdateEndpoints() {
    // The loop runs over a copy because a callback can end in the destruction of its request, and
    // ~Request() erases from live_, which would invalidate the iterator of a loop over live_
    // itself.
    for (Request* request : std::set<Request*>(live_))
      if (request->delegate_) request->delegate_->OnServiceEndpointsUpdated();
  }

  bool happy_eyeballs_v3 = true;
  // Each request copies the mode and the error when it is constructed, so changing either one
  // affects later requests only.
  Mode mode = Mode::kSync;
  int error = OK;
  // Requests in flight point at this vector instead of copying it. Assigning to it changes what
  // they return from then on, but their delegates hear of it only through UpdateEndpoints().
  std::vector<ServiceEndpoint> endpoints;
  // Answers for particular targets ("https://b.test:8443"), else
  // `endpoints`.
  std::map<std::string, std::vector<ServiceEndpoint>> endpoints_by_target;
  std::vector<std::string> asked;

 private:
  // Holds a plain pointer to the resolver and uses it in the destructor too, so the resolver must
  // outlive its requests.
  class Request : public ServiceEndpointRequest {
   public:
    // The answer is read live from the resolver, so that a test can
    // change the endpoints of a request in flight.
    Request(FakeEndpointResolver* owner, const std::string& target)
        : owner_(owner), mode_(owner->mode), error_(owner->error) {
      owner_->live_.insert(this);
      // On an error endpoints_ stays null and GetEndpointResults() falls back to the empty list.
      // The request is already in live_ by then, so the destructor's erase matches in both cases.
      if (error_ != OK) return;
      // The choice between a target's own entry and the shared list is made once, here. An entry
      // added for this target later is not picked up by this request, while a change to the chosen
      // vector is.
      auto it = owner->endpoints_by_target.find(target);
      endpoints_ = it != owner->endpoints_by_target.end() ? &it->second
                                                          : &owner->endpoints;
    }
    ~Request() override { owner_->live_.erase(this); }
    int Start(Delegate* delegate) override {
      // Set before the mode is looked at, so UpdateEndpoints() reaches a request in any mode once
      // it is started, including one that hangs.
      delegate_ = delegate;
      if (mode_ == Mode::kSync) return error_;
      if (mode_ == Mode::kHang) return ERR_IO_PENDING;
      // The result arrives from a later task, after Start() has returned ERR_IO_PENDING. The weak
      // handle drops it if the request is destroyed first, in which case the delegate may be gone
      // as well and must not be called.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(
                         [](base::WeakHandle<Request> self, Delegate* delegate,
                            int rv) {
                           if (self.get())
                             delegate->OnServiceEndpointRequestFinished(rv);
                         },
                         weak_factory_.GetWeakHandle(), delegate, error_));
      return ERR_IO_PENDING;
    }
    const std::vector<ServiceEndpoint>& GetEndpointResults() override {
      return endpoints_ ? *endpoints_ : no_endpoints_;
    }
    const std::set<std::string>& GetDnsAliasResults() override {
      return aliases_;
    }
    // True from the start, even while an asynchronous or hanging request has not finished, so this
    // resolver cannot be used to hold back a TLS handshake.
    bool EndpointsCryptoReady() override { return true; }
    ResolutionErrorInfo GetResolveErrorInfo() override {
      return ResolutionErrorInfo(error_, false);
    }
    const std::optional<CacheStaleness>& GetStaleInfo() const override {
      return stale_;
    }
    bool IsStaleWhileRefreshing() const override { return false; }
    void ChangeRequestPriority(NetRequestPriority) override {}
    std::optional<ResolutionDetails> GetResolutionDetails() const override {
      return std::nullopt;
    }
    std::string DebugString() const override { return "fake"; }

   private:
    // UpdateEndpoints() reads delegate_, and an enclosing class has no special access to the
    // private members of a nested one.
    friend class FakeEndpointResolver;
    FakeEndpointResolver* const owner_;
    // Null until Start(); UpdateEndpoints() skips such requests.
    Delegate* delegate_ = nullptr;
    const Mode mode_;
    const int error_;
    const std::vector<ServiceEndpoint>* endpoints_ = nullptr;
    const std::vector<ServiceEndpoint> no_endpoints_;
    std::set<std::string> aliases_;
    std::optional<CacheStaleness> stale_;
    base::WeakHandleFactory<Request> weak_factory_{this};
  };

  // Not owned: each request adds itself in its constructor and removes itself in its destructor.
  std::set<Request*> live_;
};

// A direct request for `origin` with every protocol allowed, logged to
// `net_log` as a URL request.
inline HttpStreamPoolRequestInfo DirectRequestInfo(
    const std::string& origin, NetLog* net_log, int32_t load_flags = 0,
    AlternativeServiceInfo alternative = {}) {
  // The privacy mode, anonymization key, DNS policy and the flag after it match those the tests
  // build their HttpStreamKey from. If one side changes alone, GetGroupForTesting() looks under a
  // different key than the request used.
  return HttpStreamPoolRequestInfo(
      url::SchemeHostPortTuple(url::CanonicalURL(origin)),
      PrivacyMode::kDisabled, NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, false, std::move(alternative),
      /*advertised_alt_svc_state=*/0, kAllAlpnProtocols, load_flags,
      ProxyDecision::Direct(), kInvalidNetworkHandle,
      SourcedNetLog::Make(net_log, NetLogSourceType::URL_REQUEST));
}

inline ServiceEndpoint Endpoints(std::vector<IPEndPoint> ipv6,
                                 std::vector<IPEndPoint> ipv4,
                                 std::vector<std::string> alpns = {}) {
  ServiceEndpoint endpoint;
  endpoint.ipv6_endpoints = std::move(ipv6);
  endpoint.ipv4_endpoints = std::move(ipv4);
  endpoint.metadata.supported_protocol_alpns = std::move(alpns);
  return endpoint;
}

// A network session over `socket_factory` and `resolver` whose timers run
// on `tick_clock`.
class PoolSessionEnvironment {
 public:
  PoolSessionEnvironment(SocketFactory* socket_factory, HostResolver* resolver,
                         base::MonotonicClockSource* tick_clock,
                         HttpNetworkSessionParams params =
                             HttpNetworkSessionParams(),
                         std::function<void(HttpNetworkSessionContext&)>
                             adjust_context = {}) {
    HttpNetworkSessionContext context;
    context.client_socket_factory = socket_factory;
    context.host_resolver = resolver;
    context.cert_verifier = &verifier_;
    context.transport_security_state = &security_state_;
    context.http_server_properties = &server_properties_;
    context.net_log = &net_log_;
    context.tick_clock = tick_clock;
    // Runs after the defaults are filled in and before the session is built, so it can replace any
    // of them. The check is needed because calling an empty std::function throws.
    if (adjust_context) adjust_context(context);
    session_ = std::make_unique<HttpNetworkSession>(params, context);
  }
  // The session was given pointers to the other members, so it has to be destroyed before them.
  // Its place as the last member gives the same order.
  ~PoolSessionEnvironment() { session_.reset(); }

  HttpNetworkSession* session() { return session_.get(); }
  HttpStreamPool* pool() { return session_->http_stream_pool(); }
  HttpServerProperties* server_properties() { return &server_properties_; }
  NetLog* net_log() { return &net_log_; }

 private:
  NetLog net_log_;
  FakeCertVerifier verifier_{0};
  FakeTransportSecurityState security_state_;
  HttpServerProperties server_properties_;
  std::unique_ptr<HttpNetworkSession> session_;
};

// The helper a request starts with, before the pool makes its own
// controller the helper.
class UnservedRequestHelper : public HttpStreamRequest::Helper {
 public:
  LoadState GetLoadState() const override { return LoadState::IDLE; }
  void OnRequestComplete() override {}
  // An error, so that a tunnel restart reaching this helper cannot pass for a success.
  int RestartTunnelWithProxyAuth() override { return ERR_UNEXPECTED; }
  void SetPriority(NetRequestPriority) override {}
};

// Keeps what reached a stream request's delegate.
class RecordingStreamDelegate : public HttpStreamRequestDelegate {
 public:
  void OnStreamReady(const ProxyDecision&,
                     std::unique_ptr<HttpStream> ready) override {
    // Holding the stream keeps its socket handed out in the pool's totals. Tests reset `stream` to
    // give the socket back, which can then become idle or serve a waiting request.
    stream = std::move(ready);
    ++outcomes;
  }
  // Only counted; the stream itself is destroyed with the parameter.
  void OnWebSocketStreamReady(const ProxyDecision&,
                              std::unique_ptr<HttpStream>) override {
    ++outcomes;
  }
  void OnStreamFailed(int status, const NetErrorDetails&,
                      const ProxyDecision&,
                      const ResolutionErrorInfo&) override {
    error = status;
    ++outcomes;
  }
  void OnCertificateError(int status, const SSLInfo&) override {
    error = status;
    // Tells a certificate error from a plain failure with the same code, since both store their
    // status in `error`.
    certificate_error = true;
    ++outcomes;
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, const ProxyDecision&,
                        HttpAuthController*) override {
    ++outcomes;
  }
  void OnNeedsClientAuth(SSLCertRequestInfo*) override {
    // This callback brings no status, so the matching net error is stored in its place.
    error = ERR_SSL_CLIENT_AUTH_CERT_NEEDED;
    ++outcomes;
  }
  // Not an outcome of the request, so it is not counted.
  void OnQuicBroken() override {}

  std::unique_ptr<HttpStream> stream;
  std::optional<int> error;
  bool certificate_error = false;
  // Counts final callbacks of every kind, so a test that expects 1 also catches a request that is
  // reported twice.
  int outcomes = 0;
};

// The scripted QUIC library's UDP sockets, which need no peer; stream
// sockets stay real.
class ScriptedUdpSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    return std::make_unique<FakeDatagramClientSocket>();
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& endpoints, SocketPerformanceWatcher* watcher,
      NetworkQualityEstimator* estimator, NetLog* net_log,
      const NetLogSource& source) override {
    return SocketFactory::GetDefault()->CreateTransportStreamSocket(
        endpoints, watcher, estimator, net_log, source);
  }
};

// The QUIC sessions as the pool sees them: session attempts finish when
// the test says so, with the result it gives.
class FakeQuicSessions : public QuicSessionProvider {
 public:
  class Attempt : public SessionAttempt {
   public:
    explicit Attempt(FakeQuicSessions* owner) : owner_(owner) {}
    int RequestSession(const QuicEndpoint& endpoint, base::MonotonicTime,
                       base::MonotonicTime, std::set<std::string>,
                       const SourcedNetLog&,
                       NetCompletionCallback callback) override {
      // Recorded before the result is decided, so attempts that end at once are listed too.
      owner_->attempted.push_back(endpoint.ip_endpoint);
      owner_->attempted_versions.push_back(endpoint.quic_version);
      // The result is returned directly and `callback` is dropped without running. OK also sets
      // has_session, because CreateStream() returns null without it.
      if (owner_->immediate_result) {
        if (*owner_->immediate_result == OK) owner_->has_session = true;
        return *owner_->immediate_result;
      }
      // There is a single pending slot: a second attempt left pending replaces the first one's
      // callback, and Finish() then ends the second.
      owner_->pending = std::move(callback);
      owner_->pending_attempt = this;
      return ERR_IO_PENDING;
    }
    int quic_error() const override { return owner_->quic_error; }
    ~Attempt() override {
      // Clears the slot only if it still belongs to this attempt. Otherwise destroying an older
      // attempt would discard the callback of a newer one; after Finish() there is nothing left to
      // clear.
      if (owner_->pending_attempt == this) {
        owner_->pending_attempt = nullptr;
        owner_->pending.Reset();
      }
    }

   private:
    FakeQuicSessions* const owner_;
  };

  bool HasReusableSession(const HttpStreamKey&) override { return has_session; }
  NetLogSource ReusableSessionSource(const HttpStreamKey&) override {
    return has_session ? session_source : NetLogSource();
  }
  // A session to `ip_matching_address` may serve any destination.
  bool FindMatchingIpSession(const HttpStreamKey&,
                             const ServiceEndpoint& endpoint,
                             const std::set<std::string>&) override {
    // Counted before the early return, so a test can tell that the pool asked even when nothing
    // matches.
    ++ip_matching_queries;
    if (!ip_matching_address) return false;
    for (const auto* list : {&endpoint.ipv6_endpoints, &endpoint.ipv4_endpoints}) {
      if (std::ranges::find(*list, *ip_matching_address) != list->end()) {
        has_session = true;
        return true;
      }
    }
    return false;
  }
  base::TimeDelta GetWaitingDelay(const HttpStreamKey&) override {
    return waiting_delay;
  }
  std::unique_ptr<SessionAttempt> CreateSessionAttempt(
      const HttpStreamKey&) override {
    return std::make_unique<Attempt>(this);
  }
  std::unique_ptr<HttpStream> CreateStream(const HttpStreamKey&) override {
    if (!has_session) return nullptr;
    ++streams_made;
    return std::make_unique<ScriptedHttpStream>(ScriptedExchange(), nullptr);
  }

  // The QUIC session pool's choice, over the default versions.
  QuicVersion SelectQuicVersion(QuicVersion known,
                                const std::vector<std::string>& alpns,
                                bool allows_non_svcb) override {
    // Zero means no usable version. Without hints a known version is used only if
    // `allows_non_svcb` is set.
    if (alpns.empty()) return allows_non_svcb ? known : 0;
    // A known version is either confirmed by the hints or rejected; another version the hints name
    // is not put in its place.
    if (known != 0)
      return std::ranges::find(alpns, QuicVersionToAlpn(known)) != alpns.end()
                 ? known
                 : 0;
    // With nothing known, the order of the hints decides. For {"h2", "h3"}, "h2" matches no QUIC
    // version and the loop goes on to "h3".
    for (const std::string& alpn : alpns) {
      for (QuicVersion version : DefaultSupportedQuicVersions())
        if (QuicVersionToAlpn(version) == alpn) return version;
    }
    return 0;
  }
  void OnQuicWorked() override { ++quic_worked; }

  // Ends the pending session attempt.
  void Finish(int result) {
    // Set before the callback runs, since the callback may ask for a stream straight away.
    if (result == OK) has_session = true;
    // The slot is emptied before the callback runs, because the callback may destroy the attempt
    // or start another one that fills the slot again. Call this only while an attempt is pending.
    NetCompletionCallback callback = std::move(pending);
    pending_attempt = nullptr;
    std::move(callback).Run(result);
  }

  bool has_session = false;
  // The source the reusable session logs under.
  NetLogSource session_source{NetLogSourceType::QUIC_SESSION, 77};
  // Attempts end at once with this result (a session on OK).
  std::optional<int> immediate_result;
  // While unset, FindMatchingIpSession() finds nothing.
  std::optional<IPEndPoint> ip_matching_address;
  int ip_matching_queries = 0;
  base::TimeDelta waiting_delay;
  int quic_error = 0;
  int streams_made = 0;
  // Runs parallel to attempted_versions: the same index in both describes one attempt. Tests that
  // reuse the fake clear the two together.
  std::vector<IPEndPoint> attempted;
  std::vector<QuicVersion> attempted_versions;
  int quic_worked = 0;
  NetCompletionCallback pending;
  // Null once the attempt has finished or been destroyed, which is how tests see that a draining
  // manager gave it up.
  Attempt* pending_attempt = nullptr;
};

}  // namespace net::test

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_TEST_UTIL_H_

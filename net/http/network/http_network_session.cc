/*
 * Builds, connects and tears down the connection pools that the transactions of one request
 * context share. The constructor creates the parts in dependency order: QUIC pool, settings and
 * clock, stored parameters, HTTP/2 pool, proxy tunnels, socket pool managers and last the stream
 * pool. Later parts receive pointers to earlier ones. Callers then reach the pools through the
 * session, and the close and suspend calls fan out to them. The destructor takes the parts down in
 * an order of its own, since they hold handles into one another.
 */
#include "net/http/network/http_network_session.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "net/http/network/http_response_body_drainer.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_pool.h"
#include "net/log/net_log_values.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_pool_proxy_tunnels.h"
#include "net/quic/quic_tag.h"
#include "net/socket/socket_factory.h"
#include "net/spdy/spdy_proxy_tunnels.h"
#include "net/spdy/spdy_session_pool.h"

namespace net {

namespace {

// The QUIC pool's options: the context's parameters and the services its
// proof verifiers need.
QuicSessionPool::Options QuicPoolOptions(const HttpNetworkSessionContext& context) {
  // A QUIC context supplies the starting options from its parameters; without one the pool's
  // defaults stand. The services below are laid over either start.
  QuicSessionPool::Options options =
      context.quic_context
          ? QuicSessionPool::OptionsFromParams(*context.quic_context->params())
          : QuicSessionPool::Options();
  options.cert_verifier = context.cert_verifier;
  options.transport_security_state = context.transport_security_state;
  options.ssl_config_service = context.ssl_config_service;
  if (context.quic_context)
    options.random_generator = context.quic_context->random_generator();
  return options;
}

// Read when a parameters object is constructed, not when a session is: toggling the feature later
// does not change existing parameters.
constinit const base::Feature kEnableTLS13EarlyData{
    "EnableTLS13EarlyData", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kAlpsForHttp2{"AlpsForHttp2",
                                            base::FEATURE_ENABLED_BY_DEFAULT};

// HTTP/2 setting identifiers.
constexpr uint16_t kSettingsHeaderTableSize = 1;
constexpr uint16_t kSettingsEnablePush = 2;
constexpr uint16_t kSettingsInitialWindowSize = 4;
constexpr uint16_t kSettingsMaxHeaderListSize = 6;

}  // namespace

// The parameters' time source in the clock form the HTTP/2 sessions take.
class HttpNetworkSession::FunctionClock : public base::MonotonicClockSource {
 public:
  // The function must not be empty, since calling an empty std::function throws
  // std::bad_function_call. The session's constructor tests for that before making this clock.
  explicit FunctionClock(std::function<base::MonotonicTime()> now)
      : now_(std::move(now)) {}
  base::MonotonicTime Now() override { return now_(); }

 private:
  const std::function<base::MonotonicTime()> now_;
};

// The default time function is a real one, so a session made with untouched parameters has a clock
// for HTTP/2 even if its context has none.
HttpNetworkSessionParams::HttpNetworkSessionParams()
    : time_func(&base::MonotonicNow),
      enable_early_data(base::IsFeatureEnabled(kEnableTLS13EarlyData)) {}
HttpNetworkSessionParams::HttpNetworkSessionParams(
    const HttpNetworkSessionParams&) = default;
HttpNetworkSessionParams& HttpNetworkSessionParams::operator=(
    const HttpNetworkSessionParams&) = default;
HttpNetworkSessionParams::~HttpNetworkSessionParams() = default;

HttpNetworkSessionContext::HttpNetworkSessionContext() = default;
HttpNetworkSessionContext::HttpNetworkSessionContext(
    const HttpNetworkSessionContext&) = default;
HttpNetworkSessionContext& HttpNetworkSessionContext::operator=(
    const HttpNetworkSessionContext&) = default;
HttpNetworkSessionContext::~HttpNetworkSessionContext() = default;

// The initializers run in the order the members are declared, and some depend on it: the default
// authentication factory is made before the pointer that may refer to it, and the TLS session
// cache before the TLS context that takes its address. The QUIC pool is made here too, so the body
// can read its parameters.
HttpNetworkSession::HttpNetworkSession(const HttpNetworkSessionParams& params,
                                       const HttpNetworkSessionContext& context)
    : net_log_(context.net_log),
      http_server_properties_(context.http_server_properties),
      cert_verifier_(context.cert_verifier),
      host_resolver_(context.host_resolver),
      ssl_config_service_(context.ssl_config_service),
      default_auth_handler_factory_(
          context.http_auth_handler_factory
              ? nullptr
              : HttpAuthHandlerFactory::CreateDefault()),
      http_auth_handler_factory_(context.http_auth_handler_factory
                                     ? context.http_auth_handler_factory
                                     : default_auth_handler_factory_.get()),
      http_auth_cache_(
          params.key_auth_cache_server_entries_by_network_anonymization_key),
      ssl_client_session_cache_(SSLClientSessionCache::Config{1024, 256}),
      ssl_client_context_(context.ssl_config_service, context.cert_verifier,
                          context.transport_security_state,
                          &ssl_client_session_cache_),
      user_agent_settings_(context.user_agent),
      // Without a transport backend the pool answers lookups and shuts
      // down, and never creates a session.
      quic_session_pool_(std::make_unique<QuicSessionPool>(
          context.net_log, context.host_resolver,
          context.client_socket_factory ? context.client_socket_factory
                                        : SocketFactory::GetDefault(),
          context.http_server_properties,
          context.quic_crypto_client_stream_factory,
          context.quic_connection_factory, context.quic_clock,
          context.tick_clock,
          QuicPoolOptions(context))) {
  // The HTTP/2 settings the session pool will send.
  http2_settings_ = params.http2_settings;
  // Push is turned off whatever the caller set: a given value of 1 becomes 0. The three lines
  // below fill in just what is missing, so a given table size of 4096 stays.
  http2_settings_[kSettingsEnablePush] = 0;
  http2_settings_.try_emplace(kSettingsHeaderTableSize, 65536);
  http2_settings_.try_emplace(kSettingsInitialWindowSize, 6291456);
  http2_settings_.try_emplace(kSettingsMaxHeaderListSize, 262144);

  // An empty time function makes no clock; MakeSpdySessionParams() then has just the context's
  // clock to offer, which may be null.
  if (params.time_func)
    time_source_clock_ = std::make_unique<FunctionClock>(params.time_func);
  // The factory gets the session while params_, context_ and several pools are still unset, so its
  // constructor must not read those from it.
  http_stream_factory_ = std::make_unique<HttpStreamFactory>(this);
  // Stored before the helpers below run: MakeSpdySessionParams() and
  // CreateCommonConnectJobParams() read these members, not the constructor's arguments, and would
  // otherwise see defaults.
  params_ = params;
  context_ = context;
  CHECK(http_server_properties_) << "a session needs server properties";
  // The server properties keep as many QUIC server configurations as the
  // QUIC settings ask for, and broken alternative services stay broken as
  // those settings say.
  http_server_properties_->SetMaxServerConfigsStoredInProperties(
      quic_session_pool_->params().max_server_configs_stored_in_properties);
  http_server_properties_->SetBrokenAlternativeServicesDelayParams(
      quic_session_pool_->params().initial_delay_for_broken_alternative_service,
      quic_session_pool_->params().exponential_backoff_on_initial_delay);

  // ALPN lists protocols by preference, so HTTP/2 goes in front of HTTP/1.1. The connect job
  // parameters made below need the finished list.
  if (params_.enable_http2) {
    alpn_protos_.push_back(NextProto::kProtoHTTP2);
    if (base::IsFeatureEnabled(kAlpsForHttp2))
      application_settings_[NextProto::kProtoHTTP2] = {};
  }
  alpn_protos_.push_back(NextProto::kProtoHTTP11);

  const bool cleanup = !params_.ignore_ip_address_changes;
  spdy_session_pool_ = std::make_unique<SpdySessionPool>(
      MakeSpdySessionParams(), &ssl_client_context_, cleanup,
      /*go_away_on_ip_change=*/params_.enable_http2_flag_b);
  spdy_proxy_tunnels_ =
      std::make_unique<SpdyProxyTunnels>(spdy_session_pool_.get());
  quic_proxy_tunnels_ = std::make_unique<QuicSessionPoolProxyTunnels>(
      quic_session_pool_.get(), &user_agent_settings_);
  // Each manager receives two parameter sets, one without and one with the WebSocket endpoint lock
  // manager. The calls take the HTTP/2 pool and tunnel pointers as they are now, so those objects
  // must exist already.
  normal_socket_pool_manager_ = std::make_unique<ClientSocketPoolManagerImpl>(
      CreateCommonConnectJobParams(false), CreateCommonConnectJobParams(true),
      SocketPoolType::kNormal, cleanup);
  websocket_socket_pool_manager_ =
      std::make_unique<ClientSocketPoolManagerImpl>(
          CreateCommonConnectJobParams(false),
          CreateCommonConnectJobParams(true), SocketPoolType::kWebSocket,
          cleanup);

  http_stream_pool_ = std::make_unique<HttpStreamPool>(this, cleanup);
}

// The stream pool is told of the shutdown first, while everything it could use still exists. It is
// destroyed after this body, and so is the QUIC pool: the remaining members go in reverse
// declaration order, the stream pool before the QUIC pool.
HttpNetworkSession::~HttpNetworkSession() {
  http_stream_pool_->OnShuttingDown();
  response_drainers_.clear();
  // The job controllers hold handles into the pools: they go first.
  http_stream_factory_.reset();
  // HTTP/2 sessions hold their sockets' pool handles: they give them back
  // before the pools go.
  spdy_session_pool_.reset();
  websocket_socket_pool_manager_.reset();
  normal_socket_pool_manager_.reset();
}

// Runs in the constructor, once settings, clock, params_, context_ and the QUIC pool are in place.
// The result is a snapshot: a later DisableQuic() does not reach the quic_enabled copied here.
SpdySessionParams HttpNetworkSession::MakeSpdySessionParams() const {
  SpdySessionParams params;
  for (const auto& [id, value] : http2_settings_)
    params.initial_settings[id] = value;
  // The window must fit a signed 32-bit number, at most 2147483647; the default 0xf00000 is
  // 15728640.
  params.session_max_recv_window_size =
      static_cast<int32_t>(params_.spdy_session_max_recv_window_size);
  params.session_max_queued_capped_frames =
      static_cast<size_t>(params_.spdy_session_max_queued_capped_frames);
  // Rebuilt field by field, because the session parameters have a nested struct of their own with
  // the same name.
  if (params_.greased_http2_frame) {
    params.greased_http2_frame = GreasedHttp2Frame{
        params_.greased_http2_frame->type, params_.greased_http2_frame->flags,
        params_.greased_http2_frame->payload};
  }
  params.enable_ping_based_connection_checking = params_.enable_http2_flag_a;
  params.enable_http2_settings_grease = params_.enable_http2_flag_c;
  params.http2_end_stream_with_data_frame = params_.enable_http2_flag_d;
  params.transport_security_state = context_.transport_security_state;
  // A clock injected into the context drives every timer of the session;
  // otherwise the HTTP/2 sessions read the parameters' time source.
  params.clock = context_.tick_clock ? context_.tick_clock
                                     : time_source_clock_.get();
  params.net_log = net_log_;
  params.http_server_properties = context_.http_server_properties;
  params.http2_enabled = params_.enable_http2;
  params.quic_enabled = IsQuicEnabled();
  // The QUIC versions this session speaks, as its QUIC pool was given them.
  params.supported_quic_versions =
      quic_session_pool_->params().supported_versions;
  return params;
}

// Bundles what a connect job needs, much of it as raw pointers into this session, so the result
// must not be used after the session is gone. The argument decides one field, the endpoint lock
// manager.
ConnectJobCommonParams HttpNetworkSession::CreateCommonConnectJobParams(
    bool for_websockets) {
  ConnectJobCommonParams common;
  common.client_socket_factory = context_.client_socket_factory;
  common.host_resolver = context_.host_resolver;
  common.spdy_session_pool = spdy_session_pool_.get();
  common.http2_proxy_tunnels = spdy_proxy_tunnels_.get();
  common.quic_proxy_tunnels = quic_proxy_tunnels_.get();
  common.ssl_client_context = &ssl_client_context_;
  common.network_quality_estimator = context_.network_quality_estimator;
  common.net_log = context_.net_log;
  common.websocket_endpoint_lock_manager =
      for_websockets ? &websocket_endpoint_lock_manager_ : nullptr;
  common.http_server_properties = context_.http_server_properties;
  common.alpn_protos = alpn_protos_;
  common.application_settings = application_settings_;
  // The address, not the value: a later SetEnableEarlyData() is then seen through parameter sets
  // handed out earlier.
  common.enable_early_data = &params_.enable_early_data;
  common.tick_clock = context_.tick_clock;
  // A tunnel through a proxy answers the proxy's challenges with them.
  common.http_auth_cache = &http_auth_cache_;
  common.http_auth_handler_factory = http_auth_handler_factory_;
  // CONNECT requests carry the context's User-Agent.
  common.http_user_agent_settings = &user_agent_settings_;
  return common;
}

ClientSocketPoolManager* HttpNetworkSession::GetSocketPoolManager(
    SocketPoolType pool_type) {
  switch (pool_type) {
    case SocketPoolType::kNormal:
      return normal_socket_pool_manager_.get();
    case SocketPoolType::kWebSocket:
      return websocket_socket_pool_manager_.get();
  }
  // Reached by a value outside the two enumerators, such as one cast from an integer.
  CHECK(false) << "bad pool type " << static_cast<int>(pool_type);
  return nullptr;
}

ClientSocketPool* HttpNetworkSession::GetSocketPool(
    SocketPoolType pool_type, const ProxyChain& proxy_chain) {
  return GetSocketPoolManager(pool_type)->GetSocketPool(proxy_chain);
}

// Rewrites the tuple in place, keeping scheme and host. With the HTTPS port set to 4430 and the
// other left at 0, an https tuple with port 443 gets 4430 and an http one keeps 80.
void HttpNetworkSession::ApplyTestingFixedPort(
    url::SchemeHostPortTuple& destination) {
  const bool secure = destination.scheme() == "https" ||
                      destination.scheme() == "wss";
  const uint16_t port = secure ? params_.testing_fixed_https_port
                               : params_.testing_fixed_http_port;
  if (port == 0) return;
  destination = url::SchemeHostPortTuple(
      destination.scheme(), destination.host(), port,
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

void HttpNetworkSession::StartResponseDrainer(
    std::unique_ptr<HttpResponseBodyDrainer> drainer) {
  HttpResponseBodyDrainer* raw = drainer.get();
  // A drainer already in the map has an owner, and a second unique_ptr to it would destroy it
  // twice.
  CHECK(!response_drainers_.contains(raw));
  response_drainers_.emplace(raw, std::move(drainer));
  // Start() comes after the insertion: a drainer that finished inside it would call
  // RemoveResponseDrainer(), whose check needs the entry. That call destroys the drainer, so `raw`
  // is not used again.
  raw->Start(this);
}

// The pointer is dead on return, so a drainer that calls this on itself must not touch its members
// afterwards. Removing one twice is fatal.
void HttpNetworkSession::RemoveResponseDrainer(
    HttpResponseBodyDrainer* drainer) {
  auto it = response_drainers_.find(drainer);
  CHECK(it != response_drainers_.end());
  // The drainer is destroyed outside the map's own erase, so that a
  // drainer that looks at the set while going finds it consistent.
  std::unique_ptr<HttpResponseBodyDrainer> owned = std::move(it->second);
  response_drainers_.erase(it);
}

// The socket pools and the stream pool get both the error and the reason text; the HTTP/2 and QUIC
// pools are not given the text.
void HttpNetworkSession::CloseAllConnections(int net_error,
                                             std::string_view reason) {
  normal_socket_pool_manager_->FlushSocketPoolsWithError(net_error, reason);
  websocket_socket_pool_manager_->FlushSocketPoolsWithError(net_error, reason);
  http_stream_pool_->FlushWithError(
      net_error, StreamCloseReason::kCloseAllConnections, reason);
  spdy_session_pool_->CloseCurrentSessions(static_cast<NetError>(net_error));
  quic_session_pool_->CloseAllSessions(net_error, QUIC_PEER_GOING_AWAY);
}

// Makes no call to the QUIC pool, unlike CloseAllConnections().
void HttpNetworkSession::CloseIdleConnections(std::string_view reason) {
  normal_socket_pool_manager_->CloseIdleSockets(reason);
  websocket_socket_pool_manager_->CloseIdleSockets(reason);
  http_stream_pool_->CloseIdleStreams(reason);
  spdy_session_pool_->CloseCurrentIdleSessions(std::string(reason));
}

// Works through the reasons to refuse. The WebSocket flag is a condition apart from the scheme: a
// wss origin with the flag false can be forced.
bool HttpNetworkSession::ShouldForceQuic(
    const url::SchemeHostPortTuple& destination, const ProxyInfo& proxy_info,
    bool is_websocket) const {
  if (is_websocket || !IsQuicEnabled()) return false;
  // Behind proxies the last one counts, as the hop that connects to the destination, and it must
  // be a QUIC proxy. An invalid or direct chain is refused before Last() is asked for.
  if (!proxy_info.is_direct()) {
    const ProxyChain& chain = proxy_info.proxy_chain();
    if (!chain.IsValid() || chain.is_direct() ||
        chain.Last().scheme() != ProxyEndpointScheme::Quic) {
      return false;
    }
  }
  const QuicParams& quic = quic_session_pool_->params();
  // The set is matched by host and port without the scheme: with a.test:443 listed, an http origin
  // on that port passes here and is refused by the scheme test at the end.
  if (!quic.force_quic_on_all_origins &&
      !quic.origins_to_force_quic_on.contains(
          HostAndPort(destination.host(), destination.port()))) {
    return false;
  }
  // QUIC carries only secure origins.
  return destination.scheme() == "https" || destination.scheme() == "wss";
}

// The flag goes up before the closing, so code that runs during it and asks IsSuspended() gets
// true.
void HttpNetworkSession::OnSuspend() {
  suspended_ = true;
  CloseIdleConnections("Entering suspend mode");
}

void HttpNetworkSession::OnResume() { suspended_ = false; }

// Covers the ordinary sockets; those of the WebSocket manager are not in the list.
base::ListValue HttpNetworkSession::SocketPoolInfoToValue() const {
  return normal_socket_pool_manager_->SocketPoolInfoToValue();
}

base::ListValue HttpNetworkSession::SpdySessionPoolInfoToValue() const {
  return spdy_session_pool_->SpdySessionPoolInfoToValue();
}

// Reports the parameters as the QUIC pool holds them, while quic_enabled comes from the session
// and so follows DisableQuic().
base::DictValue HttpNetworkSession::QuicInfoToValue() const {
  const QuicParams& quic = quic_session_pool_->params();
  base::DictValue dict;
  dict.SetList("sessions", quic_session_pool_->QuicSessionPoolInfoToValue());
  dict.SetBool("quic_enabled", IsQuicEnabled());
  base::ListValue options;
  for (QuicTag tag : quic.connection_options) options.AppendString(QuicTagToString(tag));
  dict.SetList("connection_options", std::move(options));
  base::ListValue versions;
  for (QuicVersion version : quic.supported_versions)
    versions.AppendString(std::string(QuicVersionToString(version)));
  dict.SetList("supported_versions", std::move(versions));
  base::ListValue origins;
  if (quic.force_quic_on_all_origins) {
    origins.AppendString("<everywhere>");
  } else {
    for (const HostAndPort& origin : quic.origins_to_force_quic_on)
      origins.AppendString(origin.host() + ":" + std::to_string(origin.port()));
  }
  dict.SetList("origins_to_force_quic_on", std::move(origins));
  // Durations in whole seconds or milliseconds, truncated toward zero, as
  // the log writes 64-bit numbers; the maximal and minimal durations are
  // their saturated values.
  const auto in_units = [](base::TimeDelta delta, int64_t micros_per_unit) {
    // The extremes are tested before the division, which would turn them into ordinary-looking
    // numbers. Other values are just divided: 45999 ms is 45999000 microseconds, and divided by
    // 1000000 gives 45.
    if (delta.IsMax()) return NetLogNumberValue(std::numeric_limits<int64_t>::max());
    if (delta.IsMin()) return NetLogNumberValue(std::numeric_limits<int64_t>::min());
    return NetLogNumberValue(delta.InMicroseconds() / micros_per_unit);
  };
  const auto seconds = [&](base::TimeDelta delta) {
    return in_units(delta, 1000000);
  };
  const auto milliseconds = [&](base::TimeDelta delta) {
    return in_units(delta, 1000);
  };
  // Sizes and counts are written whole, as the log writes 64-bit numbers.
  dict.Set("max_packet_length",
           NetLogNumberValue(static_cast<uint64_t>(quic.max_packet_length)));
  dict.Set("max_server_configs_stored_in_properties",
           NetLogNumberValue(static_cast<uint64_t>(
               quic.max_server_configs_stored_in_properties)));
  dict.Set("idle_connection_timeout_seconds",
              seconds(quic.idle_connection_timeout));
  dict.Set("reduced_ping_timeout_seconds", seconds(quic.reduced_ping_timeout));
  dict.SetBool("retry_without_alt_svc_on_quic_errors",
               quic.retry_without_alt_svc_on_quic_errors);
  dict.SetBool("close_sessions_on_ip_change", quic.close_sessions_on_ip_change);
  dict.SetBool("goaway_sessions_on_ip_change", quic.goaway_sessions_on_ip_change);
  dict.SetBool("migrate_sessions_on_network_change_v2",
               quic.migrate_sessions_on_network_change_v2);
  dict.SetBool("migrate_sessions_early_v2", quic.migrate_sessions_early_v2);
  dict.Set("retransmittable_on_wire_timeout_milliseconds",
              milliseconds(quic.retransmittable_on_wire_timeout));
  dict.SetBool("retry_on_alternate_network_before_handshake",
               quic.retry_on_alternate_network_before_handshake);
  dict.SetBool("migrate_idle_sessions", quic.migrate_idle_sessions);
  dict.Set("idle_session_migration_period_seconds",
              seconds(quic.idle_session_migration_period));
  dict.Set("max_time_on_non_default_network_seconds",
              seconds(quic.max_time_on_non_default_network));
  dict.SetInt("max_num_migrations_to_non_default_network_on_write_error",
              quic.max_num_migrations_to_non_default_network_on_write_error);
  dict.SetInt("max_num_migrations_to_non_default_network_on_path_degrading",
              quic.max_num_migrations_to_non_default_network_on_path_degrading);
  dict.SetBool("allow_server_migration", quic.allow_server_migration);
  dict.SetBool("estimate_initial_rtt", quic.estimate_initial_rtt);
  dict.Set("initial_rtt_for_handshake_milliseconds",
              milliseconds(quic.initial_rtt_for_handshake));
  return dict;
}

}  // namespace net

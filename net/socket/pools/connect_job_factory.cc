/*
 * Builds the layers of a connection from the inside out and picks a job for the outermost one.
 * Both public CreateConnectJob overloads wrap their endpoint in a ConnectJobEndpoint and meet in
 * the private one, which calls MakeConnectJobParams and then dispatches on the kind of record
 * returned. For a proxied request, MakeHopParams recurses from the last hop towards the first and
 * wraps the result on the way back. The destination's TLS settings are filled in before the layers
 * exist, because a direct transport layer reads its ALPN list from them; they are moved into the
 * TLS layer last.
 */
#include "net/socket/pools/connect_job_factory.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/socket/pools/http_proxy_connect_job.h"
#include "net/socket/pools/socks_connect_job.h"
#include "net/socket/pools/ssl_connect_job.h"
#include "net/socket/pools/transport_connect_job.h"

namespace net {

namespace {

// Stands in when the ConnectJobFactory constructor is given no HTTP proxy factory. It has no
// state, so one instance serves any number of calls.
class DefaultHttpProxyFactory : public HttpProxyConnectJobFactory {
 public:
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const HttpProxySocketParams> params,
      ConnectJobDelegate* delegate) override {
    // The final null is the parent net log, which a job created here does not have. Moving
    // `params` hands this call's share of the record to the job without another reference count
    // change.
    return std::make_unique<HttpProxyConnectJob>(
        priority, socket_tag, common_params, std::move(params), delegate,
        nullptr);
  }
};

class DefaultSSLFactory : public SSLConnectJobFactory {
 public:
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const SSLSocketParams> params,
      ConnectJobDelegate* delegate) override {
    return std::make_unique<SSLConnectJob>(priority, socket_tag, common_params,
                                           std::move(params), delegate,
                                           nullptr);
  }
};

class DefaultSOCKSFactory : public SOCKSConnectJobFactory {
 public:
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const SOCKSSocketParams> params,
      ConnectJobDelegate* delegate) override {
    return std::make_unique<SOCKSConnectJob>(priority, socket_tag,
                                             common_params, std::move(params),
                                             delegate, nullptr);
  }
};

class DefaultTransportFactory : public TransportConnectJobFactory {
 public:
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const TransportSocketParams> params,
      ConnectJobDelegate* delegate) override {
    // Unlike the other three defaults, this one goes through the job's static Create rather than
    // constructing the job with make_unique.
    return TransportConnectJob::Create(priority, socket_tag, common_params,
                                       std::move(params), delegate, nullptr);
  }
};

// Fills in the ALPN, application settings and renegotiation fields of `ssl_config` and leaves the
// rest alone. It serves both the destination, which asks for renegotiation, and secure proxy hops,
// which do not.
void ConfigureAlpn(const ConnectJobEndpoint& endpoint, AlpnMode mode,
                   const NetworkAnonymizationKey& network_anonymization_key,
                   const ConnectJobCommonParams& common_params,
                   SSLConfig& ssl_config, bool renego_allowed) {
  // This mode overrides `renego_allowed`: the early return leaves renegotiation off even when the
  // caller passed true, as MakeConnectJobParams does for the destination.
  if (mode == AlpnMode::kDisabled) {
    ssl_config.alpn_protos = {};
    ssl_config.application_settings = {};
    ssl_config.renego_allowed_default = false;
    return;
  }
  if (mode == AlpnMode::kHttp11Only) {
    ssl_config.alpn_protos = {NextProto::kProtoHTTP11};
    ssl_config.application_settings = common_params.application_settings;
  } else {
    ssl_config.alpn_protos = common_params.alpn_protos;
    ssl_config.application_settings = common_params.application_settings;
    // Server properties are looked up by scheme, host and port, so an endpoint given only as host
    // and port skips this step. The call must come after the two assignments above, since it works
    // on the filled-in config and they would overwrite what it changed.
    const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&endpoint);
    if (common_params.http_server_properties && tuple) {
      common_params.http_server_properties->MaybeForceHttp11(
          *tuple, network_anonymization_key, &ssl_config);
    }
  }
  ssl_config.renego_allowed_default = renego_allowed;
  // Only HTTP/1.1 is listed because HTTP/2 forbids TLS renegotiation.
  if (renego_allowed) {
    ssl_config.renego_allowed_for_protos = {NextProto::kProtoHTTP11};
  }
}

// Drops the scheme of a tuple. The variant has just two alternatives, so the std::get below cannot
// meet a third.
HostAndPort ToHostAndPort(const ConnectJobEndpoint& endpoint) {
  if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&endpoint)) {
    return HostAndPort(*tuple);
  }
  return std::get<ConnectJobHostAndPort>(endpoint).host_and_port;
}

// The request-wide inputs of MakeHopParams.
struct HopInputs {
  // The reference members borrow from the arguments and locals of MakeConnectJobParams. That is
  // enough because the recursion finishes before that call returns; a HopInputs must not be kept
  // longer.
  const ProxyChain& chain;
  const std::optional<TrafficAnnotation>& proxy_annotation;
  const HostResolutionCallback& resolution_callback;
  const NetworkAnonymizationKey& request_key;
  SecureDnsPolicy secure_dns_policy;
  const ConnectJobCommonParams& common_params;
  // Used only for the TCP connection to hop 0, whereas `request_key` goes only to the last hop's
  // layers.
  const NetworkAnonymizationKey& factory_key;
  NetworkHandle target_network;
  const HostAndPort& final_destination;
};

ConnectJobParams MakeHopParams(const HopInputs& in, size_t index,
                               const HostAndPort& endpoint, bool tunnel);

// The TCP connection to the first hop, under the factory's own key.
ConnectJobParams MakeProxyTransportParams(const HopInputs& in,
                                          const ProxyEndpoint& hop,
                                          const SSLConfig& hop_ssl) {
  // The ALPN set comes from the hop's own TLS settings, not the destination's. For a plain HTTP or
  // SOCKS first hop those settings are still the defaults, so nothing is offered.
  return std::make_shared<const TransportSocketParams>(
      hop.host_and_port(), in.factory_key, in.secure_dns_policy,
      in.resolution_callback, AlpnStringSet(hop_ssl.alpn_protos),
      in.target_network);
}

// Describes the connection that reaches `endpoint` through hops 0 to `index`. With the HTTPS chain
// p1, p2 and index 1, it first calls itself with index 0 and p2 as the endpoint, which yields a
// tunnel to p2 over TLS to p1 over TCP to p1. It then wraps that in TLS to p2 and finally in a
// tunnel to the destination.
ConnectJobParams MakeHopParams(const HopInputs& in, size_t index,
                               const HostAndPort& endpoint, bool tunnel) {
  const ProxyEndpoint& hop = in.chain.GetHop(index);
  const ProxyEndpointScheme scheme = hop.scheme();
  // Only the hop that talks to the destination carries the request's key. In a chain of two, index
  // 1 gets `request_key` and index 0 gets an empty key, so the layers of earlier hops do not
  // depend on who made the request.
  const bool last = index + 1 == in.chain.length();
  const NetworkAnonymizationKey hop_key =
      last ? in.request_key : NetworkAnonymizationKey();
  const TrafficAnnotation annotation =
      in.proxy_annotation.value_or(TrafficAnnotation());

  SSLConfig hop_ssl;
  // QUIC has TLS built in, so such a hop needs TLS settings too, although it gets no separate TLS
  // layer below.
  const bool secure_hop = scheme == ProxyEndpointScheme::Https ||
                          scheme == ProxyEndpointScheme::Quic;
  if (secure_hop) {
    // A tuple is built, rather than a host and port, so that ConfigureAlpn can look up the server
    // properties of the proxy itself.
    url::SchemeHostPortTuple hop_tuple(
        "https", hop.host_and_port().host(), hop.host_and_port().port(),
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    // The mode is fixed here and does not follow the request's. A request limited to HTTP/1.1
    // towards its destination can therefore still offer HTTP/2 to the proxy.
    ConfigureAlpn(hop_tuple, AlpnMode::kHttpAll, hop_key, in.common_params,
                  hop_ssl, /*renego_allowed=*/false);
    // Chain and index together tell which TLS session this is. Hops use 0 to length - 1, and the
    // destination uses length, so the values never collide within a chain.
    hop_ssl.proxy_chain = in.chain;
    hop_ssl.proxy_chain_index = index;
    hop_ssl.session_usage = SessionUsage::kProxy;
  }

  // The recursion ends here whatever the index. The record takes the TLS settings in place of a
  // nested layer, and earlier hops are known to it only through the chain and index.
  if (scheme == ProxyEndpointScheme::Quic) {
    // A QUIC hop after a hop of another kind cannot be served; the proxy job
    // refuses such a chain with ERR_NO_SUPPORTED_PROXIES.
    return std::make_shared<const HttpProxySocketParams>(
        std::move(hop_ssl), endpoint, in.chain, index, tunnel, annotation,
        hop_key, in.secure_dns_policy, in.target_network);
  }

  // An earlier hop has to carry bytes for the next proxy, not requests of its own, so it always
  // tunnels, and its endpoint is this hop. This must run before `hop_ssl` is moved below, because
  // the transport layer reads the ALPN list from it.
  ConnectJobParams below =
      index > 0 ? MakeHopParams(in, index - 1, hop.host_and_port(), true)
                : MakeProxyTransportParams(in, hop, hop_ssl);
  if (scheme == ProxyEndpointScheme::Https) {
    // The old `below` is moved into the new record before the variable is assigned, so the TLS
    // layer ends up owning what it runs over.
    below = std::make_shared<const SSLSocketParams>(
        std::move(below), hop.host_and_port(), std::move(hop_ssl), hop_key);
  }
  if (scheme == ProxyEndpointScheme::Http ||
      scheme == ProxyEndpointScheme::Https) {
    // Both schemes use the same record. What sets them apart is `below`: bare for HTTP, already
    // wrapped in TLS for HTTPS.
    return std::make_shared<const HttpProxySocketParams>(
        std::move(below), endpoint, in.chain, index, tunnel, annotation,
        hop_key, in.secure_dns_policy, in.target_network);
  }
  // The other schemes have returned by now. A scheme added to the enum without a branch above
  // would stop the process here rather than be treated as SOCKS.
  CHECK(scheme == ProxyEndpointScheme::Socks4 ||
        scheme == ProxyEndpointScheme::Socks5);
  // `tunnel` is not passed on, since a SOCKS proxy relays a byte stream in either case.
  return std::make_shared<const SOCKSSocketParams>(
      std::move(below), scheme == ProxyEndpointScheme::Socks5,
      in.final_destination, hop_key, annotation);
}

}  // namespace

// A tuple is judged by its scheme, compared exactly and in lower case, so "http" and "ws" give
// false. The other form has no scheme and carries its own flag.
bool UsesTls(const ConnectJobEndpoint& endpoint) {
  if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&endpoint)) {
    return tuple->scheme() == "https" || tuple->scheme() == "wss";
  }
  return std::get<ConnectJobHostAndPort>(endpoint).uses_tls;
}

std::string_view HttpVersionLabel(NextProto proto) {
  // There is no default branch, so the compiler can warn when an enumerator has no label. A value
  // outside the enum falls through to NOTREACHED.
  switch (proto) {
    case NextProto::kProtoUnknown: return "Unknown";
    case NextProto::kProtoHTTP11: return "H1";
    case NextProto::kProtoHTTP2: return "H2";
    case NextProto::kProtoQUIC: return "H3";
  }
  NOTREACHED();
}

std::string_view HttpVersionLabelH1Default(NextProto proto) {
  return proto == NextProto::kProtoUnknown ? "H1" : HttpVersionLabel(proto);
}

// The order of preference is lost here: HTTP/2 then HTTP/1.1 becomes the set {"h2", "http/1.1"}.
// Code that needs the order must use the vector in SSLConfig. An empty list gives an empty set.
std::set<std::string> AlpnStringSet(const std::vector<NextProto>& protos) {
  std::set<std::string> set;
  for (NextProto proto : protos) set.emplace(AlpnProtocolText(proto));
  return set;
}

// Works in three steps: TLS settings for the destination, then the transport or proxy layers, then
// a TLS layer around them if the destination uses TLS.
ConnectJobParams MakeConnectJobParams(
    const ConnectJobEndpoint& endpoint, const ProxyChain& proxy_chain,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    const std::vector<AllowedBadCert>& allowed_bad_certs, AlpnMode alpn_mode,
    bool force_tunnel, PrivacyMode privacy_mode,
    const HostResolutionCallback& resolution_callback,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
    const ConnectJobCommonParams& common_params,
    const NetworkAnonymizationKey& factory_key,
    NetworkHandle target_network) {
  const bool uses_tls = UsesTls(endpoint);
  SSLConfig ssl_config;
  // Without TLS the config keeps its defaults, and the empty ALPN list is all that is read from it
  // afterwards.
  if (uses_tls) {
    ssl_config.allowed_bad_certs = allowed_bad_certs;
    ssl_config.privacy_mode = privacy_mode;
    ConfigureAlpn(endpoint, alpn_mode, network_anonymization_key,
                  common_params, ssl_config, /*renego_allowed=*/true);
    ssl_config.disable_cert_verification_network_fetches =
        disable_cert_network_fetches;
    // An absent setting leaves early data off. Otherwise its value is read now, so later changes
    // do not affect parameters already built.
    ssl_config.early_data_enabled =
        common_params.enable_early_data && *common_params.enable_early_data;
    ssl_config.proxy_chain = proxy_chain;
    // One past the last hop marks the destination: with two proxies the hops have 0 and 1, and
    // this is 2.
    ssl_config.proxy_chain_index = proxy_chain.length();
    ssl_config.session_usage = SessionUsage::kDestination;
  }

  const HostAndPort destination = ToHostAndPort(endpoint);
  ConnectJobParams params;
  if (proxy_chain.is_direct()) {
    TransportSocketParams::Endpoint transport_destination = destination;
    // The tuple is kept whole where there is one, so the transport layer learns the scheme as well
    // as the host and port.
    if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&endpoint)) {
      transport_destination = *tuple;
    }
    params = std::make_shared<const TransportSocketParams>(
        std::move(transport_destination), network_anonymization_key,
        secure_dns_policy, resolution_callback,
        AlpnStringSet(ssl_config.alpn_protos), target_network);
  } else {
    // The proxy is sent plain requests only when a destination without TLS is reached through a
    // single HTTP or HTTPS proxy and no tunnel is forced. "http" through one HTTP proxy gives
    // false; "https" through the same proxy, or "http" through two, stays true.
    bool tunnel = true;
    if (!force_tunnel && !uses_tls && proxy_chain.IsValid() &&
        proxy_chain.length() == 1) {
      ProxyEndpointScheme scheme = proxy_chain.First().scheme();
      tunnel = scheme != ProxyEndpointScheme::Http &&
               scheme != ProxyEndpointScheme::Https;
    }
    // The initializers are matched by position. `network_anonymization_key` and `factory_key` have
    // the same type, so swapping them would still compile but put the wrong key on the layers.
    HopInputs inputs{proxy_chain,      proxy_annotation,
                     resolution_callback, network_anonymization_key,
                     secure_dns_policy, common_params,
                     factory_key,      target_network,
                     destination};
    // Starts at the hop nearest the destination; the recursion works back to hop 0.
    params = MakeHopParams(inputs, proxy_chain.length() - 1, destination,
                           tunnel);
  }

  // This layer goes on the outside, so the handshake with the destination runs through the tunnel
  // and the proxies relay only encrypted bytes.
  if (uses_tls) {
    params = std::make_shared<const SSLSocketParams>(
        std::move(params), destination, std::move(ssl_config),
        network_anonymization_key);
  }
  return params;
}

// The key is created once here, so first-hop TCP connections made through one factory share it,
// while another factory has a different one.
ConnectJobFactory::ConnectJobFactory(
    std::unique_ptr<HttpProxyConnectJobFactory> http_proxy_factory,
    std::unique_ptr<SOCKSConnectJobFactory> socks_factory,
    std::unique_ptr<SSLConnectJobFactory> ssl_factory,
    std::unique_ptr<TransportConnectJobFactory> transport_factory)
    : http_proxy_factory_(http_proxy_factory
                              ? std::move(http_proxy_factory)
                              : std::make_unique<DefaultHttpProxyFactory>()),
      socks_factory_(socks_factory ? std::move(socks_factory)
                                   : std::make_unique<DefaultSOCKSFactory>()),
      ssl_factory_(ssl_factory ? std::move(ssl_factory)
                               : std::make_unique<DefaultSSLFactory>()),
      transport_factory_(transport_factory
                             ? std::move(transport_factory)
                             : std::make_unique<DefaultTransportFactory>()),
      factory_key_(NetworkAnonymizationKey::CreateTransient()) {}

ConnectJobFactory::~ConnectJobFactory() = default;

std::unique_ptr<ConnectJob> ConnectJobFactory::CreateConnectJob(
    url::SchemeHostPortTuple endpoint, const ProxyChain& proxy_chain,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    const std::vector<AllowedBadCert>& allowed_bad_certs, AlpnMode alpn_mode,
    bool force_tunnel, PrivacyMode privacy_mode,
    const HostResolutionCallback& resolution_callback,
    NetRequestPriority request_priority, SocketTag socket_tag,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
    const ConnectJobCommonParams* common_params, NetworkHandle target_network,
    ConnectJobDelegate* delegate) const {
  // The explicit ConnectJobEndpoint selects the private overload. A bare tuple would match this
  // same overload again and recurse without end.
  return CreateConnectJob(
      ConnectJobEndpoint(std::move(endpoint)), proxy_chain, proxy_annotation,
      allowed_bad_certs, alpn_mode, force_tunnel, privacy_mode,
      resolution_callback, request_priority, socket_tag,
      network_anonymization_key, secure_dns_policy,
      disable_cert_network_fetches, common_params, target_network, delegate);
}

std::unique_ptr<ConnectJob> ConnectJobFactory::CreateConnectJob(
    bool using_ssl, HostAndPort endpoint, const ProxyChain& proxy_chain,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    bool force_tunnel, PrivacyMode privacy_mode,
    const HostResolutionCallback& resolution_callback,
    NetRequestPriority request_priority, SocketTag socket_tag,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy,
    const ConnectJobCommonParams* common_params, NetworkHandle target_network,
    ConnectJobDelegate* delegate) const {
  // `using_ssl` becomes the flag that UsesTls reads. kDisabled also keeps renegotiation off for
  // these connections, through the early return in ConfigureAlpn.
  return CreateConnectJob(
      ConnectJobEndpoint(ConnectJobHostAndPort{using_ssl, std::move(endpoint)}),
      proxy_chain, proxy_annotation, /*allowed_bad_certs=*/{},
      AlpnMode::kDisabled, force_tunnel, privacy_mode, resolution_callback,
      request_priority, socket_tag, network_anonymization_key,
      secure_dns_policy, /*disable_cert_network_fetches=*/false,
      common_params, target_network, delegate);
}

std::unique_ptr<ConnectJob> ConnectJobFactory::CreateConnectJob(
    const ConnectJobEndpoint& endpoint, const ProxyChain& proxy_chain,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    const std::vector<AllowedBadCert>& allowed_bad_certs, AlpnMode alpn_mode,
    bool force_tunnel, PrivacyMode privacy_mode,
    const HostResolutionCallback& resolution_callback,
    NetRequestPriority request_priority, SocketTag socket_tag,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
    const ConnectJobCommonParams* common_params, NetworkHandle target_network,
    ConnectJobDelegate* delegate) const {
  // `common_params` is dereferenced here, so it must not be null, and the same pointer is then
  // handed to the job.
  ConnectJobParams params = MakeConnectJobParams(
      endpoint, proxy_chain, proxy_annotation, allowed_bad_certs, alpn_mode,
      force_tunnel, privacy_mode, resolution_callback,
      network_anonymization_key, secure_dns_policy,
      disable_cert_network_fetches, *common_params, factory_key_,
      target_network);
  // Only the outermost record is turned into a job here; the layers below travel inside it.
  return std::visit(
      [&](auto&& record) -> std::unique_ptr<ConnectJob> {
        using Record = typename std::decay_t<decltype(record)>::element_type;
        // The variant holds pointers to const records, so `Record` is const and the comparisons
        // must say so too. Without the const a record would fall to the last branch, which accepts
        // only transport parameters and would not compile.
        if constexpr (std::is_same_v<Record, const HttpProxySocketParams>) {
          return http_proxy_factory_->Create(request_priority, socket_tag,
                                             common_params, record, delegate);
        } else if constexpr (std::is_same_v<Record, const SOCKSSocketParams>) {
          return socks_factory_->Create(request_priority, socket_tag,
                                        common_params, record, delegate);
        } else if constexpr (std::is_same_v<Record, const SSLSocketParams>) {
          return ssl_factory_->Create(request_priority, socket_tag,
                                      common_params, record, delegate);
        } else {
          return transport_factory_->Create(request_priority, socket_tag,
                                            common_params, record, delegate);
        }
      },
      params);
}

}  // namespace net

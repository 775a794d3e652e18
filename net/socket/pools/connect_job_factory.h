// ConnectJobFactory: turns a request for a connection (a final destination,
// a proxy chain and per-request settings) into one connect job. It first
// describes every layer of the connection as nested ConnectJobParams (TCP
// to the first hop, TLS to an HTTPS proxy, a tunnel through each proxy,
// TLS to the destination), then hands the outermost layer to the job
// factory of its kind; each job builds its own nested job from the layer
// below.

#ifndef NET_SOCKET_POOLS_CONNECT_JOB_FACTORY_H_
#define NET_SOCKET_POOLS_CONNECT_JOB_FACTORY_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/base/request_priority.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"
#include "net/ssl/ssl_config.h"
#include "net/socket/socket_tag.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

// The final destination: a tuple, or a host and port with a uses-TLS flag.
struct ConnectJobHostAndPort {
  bool uses_tls = false;
  HostAndPort host_and_port;
};
using ConnectJobEndpoint =
    std::variant<url::SchemeHostPortTuple, ConnectJobHostAndPort>;
bool UsesTls(const ConnectJobEndpoint& endpoint);

enum class AlpnMode : int32_t {
  kDisabled = 0,
  kHttp11Only = 1,
  kHttpAll = 2,
};

// Histogram labels: "Unknown", "H1", "H2", "H3".
std::string_view HttpVersionLabel(NextProto proto);
// The same, but no protocol counts as HTTP/1.1.
std::string_view HttpVersionLabelH1Default(NextProto proto);
// The text forms, sorted and without duplicates.
std::set<std::string> AlpnStringSet(const std::vector<NextProto>& protos);

// Builds the nested parameters of a connection. `factory_key` is the key
// of the TCP connection to the first proxy.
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
    NetworkHandle target_network);

// Creates the jobs of one kind; always called without a parent net log.
template <typename Params>
class KindConnectJobFactory {
 public:
  virtual ~KindConnectJobFactory() = default;
  virtual std::unique_ptr<ConnectJob> Create(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const Params> params, ConnectJobDelegate* delegate) = 0;
};
using HttpProxyConnectJobFactory = KindConnectJobFactory<HttpProxySocketParams>;
using SOCKSConnectJobFactory = KindConnectJobFactory<SOCKSSocketParams>;
using SSLConnectJobFactory = KindConnectJobFactory<SSLSocketParams>;
using TransportConnectJobFactory =
    KindConnectJobFactory<TransportSocketParams>;

class ConnectJobFactory {
 public:
  // A kind given no factory gets the default one.
  explicit ConnectJobFactory(
      std::unique_ptr<HttpProxyConnectJobFactory> http_proxy_factory = nullptr,
      std::unique_ptr<SOCKSConnectJobFactory> socks_factory = nullptr,
      std::unique_ptr<SSLConnectJobFactory> ssl_factory = nullptr,
      std::unique_ptr<TransportConnectJobFactory> transport_factory = nullptr);
  ConnectJobFactory(const ConnectJobFactory&) = delete;
  ConnectJobFactory& operator=(const ConnectJobFactory&) = delete;
  virtual ~ConnectJobFactory();

  std::unique_ptr<ConnectJob> CreateConnectJob(
      url::SchemeHostPortTuple endpoint, const ProxyChain& proxy_chain,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      AlpnMode alpn_mode, bool force_tunnel, PrivacyMode privacy_mode,
      const HostResolutionCallback& resolution_callback,
      NetRequestPriority request_priority, SocketTag socket_tag,
      const NetworkAnonymizationKey& network_anonymization_key,
      SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
      const ConnectJobCommonParams* common_params,
      NetworkHandle target_network, ConnectJobDelegate* delegate) const;
  // Never offers ALPN, allows no bad certificate and lets certificate
  // verification fetch.
  std::unique_ptr<ConnectJob> CreateConnectJob(
      bool using_ssl, HostAndPort endpoint, const ProxyChain& proxy_chain,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      bool force_tunnel, PrivacyMode privacy_mode,
      const HostResolutionCallback& resolution_callback,
      NetRequestPriority request_priority, SocketTag socket_tag,
      const NetworkAnonymizationKey& network_anonymization_key,
      SecureDnsPolicy secure_dns_policy,
      const ConnectJobCommonParams* common_params,
      NetworkHandle target_network, ConnectJobDelegate* delegate) const;

  const NetworkAnonymizationKey& factory_key() const { return factory_key_; }

 private:
  std::unique_ptr<ConnectJob> CreateConnectJob(
      const ConnectJobEndpoint& endpoint, const ProxyChain& proxy_chain,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      AlpnMode alpn_mode, bool force_tunnel, PrivacyMode privacy_mode,
      const HostResolutionCallback& resolution_callback,
      NetRequestPriority request_priority, SocketTag socket_tag,
      const NetworkAnonymizationKey& network_anonymization_key,
      SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
      const ConnectJobCommonParams* common_params,
      NetworkHandle target_network, ConnectJobDelegate* delegate) const;

  std::unique_ptr<HttpProxyConnectJobFactory> http_proxy_factory_;
  std::unique_ptr<SOCKSConnectJobFactory> socks_factory_;
  std::unique_ptr<SSLConnectJobFactory> ssl_factory_;
  std::unique_ptr<TransportConnectJobFactory> transport_factory_;
  const NetworkAnonymizationKey factory_key_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_CONNECT_JOB_FACTORY_H_

// The choice of one alternative service (HTTP/2 or QUIC elsewhere, as the
// origin advertised before) for a stream request, the test that decides
// whether a failed attempt marks an alternative broken, and the tuning
// values of the stream pool's connection race.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_ALT_SVC_CHOICE_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_ALT_SVC_CHOICE_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/base/request_priority.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/ssl/ssl_config.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_session_key.h"
#include "net/quic/quic_version.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpNetworkSession;
class HttpServerProperties;
class HttpStreamRequestDelegate;
struct StreamRequestInfo;

// Advertised-QUIC states passed on to the request's completion record.
inline constexpr int32_t kNoQuicAdvertised = 0;
inline constexpr int32_t kQuicAdvertisedUsable = 1;
inline constexpr int32_t kQuicAdvertisedAllBroken = 2;

// Whether a QUIC session that already exists can serve `key` at
// `destination`.
using ExistingQuicSessionCheck = base::ReusableCallback<bool(
    const QuicSessionKey& key, const url::SchemeHostPortTuple& destination)>;

// What the choice reads of the session and of the request's route;
// `FromSession` fills the session's part.
struct AltSvcChoiceSettings {
  AltSvcChoiceSettings();
  AltSvcChoiceSettings(const AltSvcChoiceSettings&);
  AltSvcChoiceSettings& operator=(const AltSvcChoiceSettings&);
  ~AltSvcChoiceSettings();

  // The session's parameters, its QUIC parameters (versions, alternatives
  // on other hosts) and a check against its QUIC session pool.
  static AltSvcChoiceSettings FromSession(HttpNetworkSession* session);

  bool enable_alternative_services = true;
  bool enable_http2_alternative_service = false;
  bool enable_user_alternate_protocol_ports = false;
  bool quic_enabled = true;
  std::vector<QuicVersion> supported_quic_versions =
      DefaultSupportedQuicVersions();
  // QUIC to a host other than the origin's.
  bool allow_remote_quic_alt_svc = true;
  std::set<std::string> quic_host_allowlist;
  // Empty: no QUIC session exists.
  ExistingQuicSessionCheck quic_sessions;
  // The request's proxy chain, part of its QUIC session key.
  ProxyChain proxy_chain = ProxyChain::Direct();
};

// The key of the QUIC session that serves `request` through `proxy_chain`:
// named after the origin (the URL's host and port), whatever the
// alternative.
QuicSessionKey QuicSessionKeyForRequest(const StreamRequestInfo& request,
                                        const ProxyChain& proxy_chain,
                                        bool require_dns_https_alpn);

struct AltSvcChoice {
  AlternativeServiceInfo info;  // protocol unknown when none was chosen
  int32_t advertised_quic_state = kNoQuicAdvertised;
};

// At most one usable alternative of the request's origin; records
// "Net.AlternativeServiceTypeForRequest" unless alternative services are
// off. With every QUIC alternative broken `delegate` (may be null) hears
// OnQuicBroken. `net_log` may be null.
AltSvcChoice ChooseAltSvcForRequest(const StreamRequestInfo& request,
                                    const AltSvcChoiceSettings& settings,
                                    HttpServerProperties* properties,
                                    HttpStreamRequestDelegate* delegate,
                                    SourcedNetLog* net_log);
// The same, with `origin` (may be null) the origin of the request's URL
// already worked out.
AltSvcChoice ChooseAltSvcForRequest(const StreamRequestInfo& request,
                                    const url::SchemeHostPortTuple* origin,
                                    const AltSvcChoiceSettings& settings,
                                    HttpServerProperties* properties,
                                    HttpStreamRequestDelegate* delegate,
                                    SourcedNetLog* net_log);

// The subject display name of each allowed certificate, for event logs.
base::ListValue AllowedBadCertNames(
    const std::vector<AllowedBadCert>& allowed_bad_certs);
// The parameters of a stream request's begin event: "url",
// "is_preconnect", "privacy_mode" and "allowed_bad_certs" (each allowed
// certificate's subject display name).
base::DictValue StreamRequestNetLogParams(
    const url::CanonicalURL& url, bool is_preconnect, PrivacyMode privacy_mode,
    const std::vector<AllowedBadCert>& allowed_bad_certs);
// {"proxy_chain": debug text}; empty text for an invalid chain or a
// decision without chains, the direct chain's text without proxy
// information.
base::DictValue ProxyChainNetLogParams(const ProxyDecision* proxy_info);
// The runner the stream pool posts to for `priority`.
base::TaskRunnerRef<base::SingleThreadTaskRunner> StreamPoolTaskRunner(
    NetRequestPriority priority);

// "NetTaskScheduler" (on by default): with its parameter
// "http_stream_factory_job" (resp. "http_stream_factory_job_controller",
// "url_request_http_job", all true by default) the factory's jobs (resp.
// job controllers, the URL request's HTTP jobs) post their tasks to the
// runner of the request's priority, otherwise to the calling thread's
// default runner.
extern const base::Feature kNetTaskScheduler;
base::TaskRunnerRef<base::SingleThreadTaskRunner> StreamFactoryJobTaskRunner(
    NetRequestPriority priority);
base::TaskRunnerRef<base::SingleThreadTaskRunner>
StreamFactoryJobControllerTaskRunner(NetRequestPriority priority);
base::TaskRunnerRef<base::SingleThreadTaskRunner> URLRequestHttpJobTaskRunner(
    NetRequestPriority priority);

// Whether a failed attempt to an alternative service marks it broken:
// not for errors that say nothing about the service.
bool ErrorMarksAlternativeBroken(int error);

// Tuning values of the stream pool ("HappyEyeballsV3" parameters); each
// holds its default while the feature is off, unless a test gives values.
enum class TcpBasedAttemptDelayBehavior : int32_t {
  kStartTimerOnFirstJob = 0,
  kStartTimerOnFirstEndpointUpdate = 1,
  kStartTimerOnFirstQuicAttempt = 2,
};
base::TimeDelta GetConnectionAttemptDelay();
TcpBasedAttemptDelayBehavior GetTcpBasedAttemptDelayBehavior();
bool VerboseNetLogEnabled();
bool PriorityTaskRunnerEnabled();
int GetMaxStreamPerPool();
int GetMaxStreamPerGroup();
// The text of parameter `name`; empty when unset.
std::string GetStreamPoolParamText(std::string_view name);

// For tests: the stream pool's parameters come from `params` for the life
// of the scope, as if "HappyEyeballsV3" were on with them (the feature
// cannot be switched on in this program). Scopes do not nest.
class ScopedStreamPoolParamsForTesting {
 public:
  explicit ScopedStreamPoolParamsForTesting(base::FeatureParams params);
  ScopedStreamPoolParamsForTesting(const ScopedStreamPoolParamsForTesting&) =
      delete;
  ScopedStreamPoolParamsForTesting& operator=(
      const ScopedStreamPoolParamsForTesting&) = delete;
  ~ScopedStreamPoolParamsForTesting();

 private:
  base::FeatureParams params_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_ALT_SVC_CHOICE_H_

/*
 * Picks the alternative service, if there is one, that a request to an https origin should try,
 * and supplies the settings, log parameters, task runners and feature parameters that go with
 * stream requests. Both ChooseAltSvcForRequest overloads lead to Choose, which walks the stored
 * services in order, drops the unusable ones and keeps the first left over, unless a later one
 * already has a reusable QUIC session. The stream pool getters near the end ask TestParam first,
 * so a ScopedStreamPoolParamsForTesting replaces the feature's values for as long as it lives.
 */
#include "net/http/network/http_stream_factory_alt_svc_choice.h"

#include <algorithm>
#include <optional>

#include "base/feature_list_params.h"
#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/strings/string_number_conversions.h"
#include "base/time/duration_text.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/dns/dns_features.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_request.h"
#include "net/http/request_priority_task_runner.h"
#include "net/quic/quic_session_pool.h"
#include "net/cert/x509_certificate.h"
#include "net/log/net_log.h"

namespace net {

namespace {

// Values of "Net.AlternativeServiceTypeForRequest".
enum AlternativeServiceType {
  kNoAlternativeService = 0,
  kQuicSameDestination = 1,
  kQuicDifferentDestination = 2,
  kNotQuicSameDestination = 3,
  kNotQuicDifferentDestination = 4,
  // The exclusive upper bound for the histogram, so it must stay one above the largest value. The
  // values are what gets recorded; renumbering them would mix old and new data.
  kAlternativeServiceTypeCount = 5,
};

// The first advertised version this stack supports (any supported one
// when none was advertised); 0 when none matches.
QuicVersion SelectQuicVersion(const AlternativeServiceInfo& info,
                              const std::vector<QuicVersion>& supported) {
  if (supported.empty()) return 0;
  if (info.advertised_versions().empty()) return supported.front();
  // The advertiser's order decides: with {B, A} advertised and {A, B} supported the result is B.
  for (QuicVersion advertised : info.advertised_versions()) {
    if (std::find(supported.begin(), supported.end(), advertised) !=
        supported.end()) {
      return advertised;
    }
  }
  return 0;
}

// `known_origin`, when not null, is the origin of the request's URL,
// already worked out.
AltSvcChoice Choose(const StreamRequestInfo& request,
                    const url::SchemeHostPortTuple* known_origin,
                    const AltSvcChoiceSettings& settings,
                    HttpServerProperties* properties,
                    HttpStreamRequestDelegate* delegate,
                    SourcedNetLog* net_log) {
  const url::CanonicalURL& url = request.url;
  if (!url.HasScheme("https") || !properties) return {};
  // Filled only when the caller has no origin; the reference below points into it, so it must live
  // as long as the function.
  std::optional<url::SchemeHostPortTuple> made_origin;
  if (!known_origin) made_origin.emplace(url);
  const url::SchemeHostPortTuple& origin =
      known_origin ? *known_origin : *made_origin;
  const AlternativeServiceInfoVector infos = properties->GetAlternativeServiceInfos(
      origin, request.network_anonymization_key);
  if (infos.empty()) return {};

  bool quic_advertised = false;
  bool quic_all_broken = true;
  bool broken_recorded = false;
  std::optional<AlternativeServiceInfo> candidate;
  for (const AlternativeServiceInfo& info : infos) {
    const AlternativeService& service = info.alternative_service();
    if (service.protocol == NextProto::kProtoQUIC) quic_advertised = true;
    const bool is_broken = properties->IsAlternativeServiceBroken(
        service, request.network_anonymization_key);
    if (net_log && net_log->IsCapturing()) {
      base::DictValue params;
      params.SetString("alt_svc", info.ToString());
      params.SetBool("is_broken", is_broken);
      net_log->net_log()->AddEntryNow(
          NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_ALT_SVC_FOUND,
          net_log->source(), NetLogEventPhase::NONE, std::move(params));
    }
    if (is_broken) {
      if (!broken_recorded) {
        broken_recorded = true;
        HistogramAlternateProtocolUsage(4, IsMakerHost(origin.host()));
      }
      continue;
    }
    // An origin on a privileged port is not sent to an unprivileged one,
    // which any local user could listen on.
    if (!settings.enable_user_alternate_protocol_ports &&
        service.port >= 1024 && origin.port() < 1024) {
      continue;
    }
    if (service.protocol == NextProto::kProtoHTTP2) {
      if (!settings.enable_http2_alternative_service) continue;
      // Kept, but the loop goes on, since a later QUIC entry with a reusable session still beats
      // it. Without one, the earliest candidate stays, whether HTTP/2 or QUIC.
      if (!candidate) candidate = info;
      continue;
    }
    // Cleared before the checks below, so QUIC that is turned off, of an unsupported version or on
    // a refused host still counts as not broken, and OnQuicBroken is not called.
    quic_all_broken = false;
    if (!settings.quic_enabled) continue;
    if (SelectQuicVersion(info, settings.supported_quic_versions) == 0)
      continue;
    // An empty host in a service stands for the origin's own host, so it passes the remote-host
    // rule below.
    const std::string& alt_host =
        service.host.empty() ? origin.host() : service.host;
    const url::SchemeHostPortTuple destination(
        "https", alt_host, service.port,
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    if (origin.host() != alt_host && !settings.allow_remote_quic_alt_svc)
      continue;
    // A reusable session needs no new connection, so it wins at once over an earlier candidate and
    // ahead of the allowlist. The key carries the origin, while the alternative's address goes in
    // as the destination. FromSession leaves the callback unset when the session has no QUIC pool.
    if (settings.quic_sessions &&
        settings.quic_sessions.Run(
            QuicSessionKeyForRequest(request, settings.proxy_chain,
                                     /*require_dns_https_alpn=*/false),
            destination)) {
      return {info, kQuicAdvertisedUsable};
    }
    // An empty allowlist admits every host. The lookup is in lower case, so list entries must be
    // in lower case to match.
    if (!settings.quic_host_allowlist.empty() &&
        !settings.quic_host_allowlist.contains(base::LowercaseAscii(alt_host))) {
      continue;
    }
    if (!candidate) candidate = info;
  }

  AltSvcChoice choice;
  if (candidate) choice.info = *candidate;
  // The state is apart from the candidate: with a broken QUIC entry and a usable HTTP/2 one, info
  // is the HTTP/2 service and the state is kQuicAdvertisedAllBroken. If no QUIC entry was seen,
  // the state keeps its default and the delegate hears nothing.
  if (quic_advertised) {
    choice.advertised_quic_state =
        quic_all_broken ? kQuicAdvertisedAllBroken : kQuicAdvertisedUsable;
    if (quic_all_broken && delegate) delegate->OnQuicBroken();
  }
  return choice;
}

int AlternativeServiceTypeOf(const AltSvcChoice& choice,
                             const url::CanonicalURL& url) {
  const AlternativeService& service = choice.info.alternative_service();
  if (service.protocol == NextProto::kProtoUnknown)
    return kNoAlternativeService;
  const bool same_host = service.host.empty() || service.host == url::SchemeHostPortTuple(url).host();
  if (service.protocol == NextProto::kProtoQUIC)
    return same_host ? kQuicSameDestination : kQuicDifferentDestination;
  return same_host ? kNotQuicSameDestination : kNotQuicDifferentDestination;
}

}  // namespace

AltSvcChoiceSettings::AltSvcChoiceSettings() = default;
AltSvcChoiceSettings::AltSvcChoiceSettings(const AltSvcChoiceSettings&) =
    default;
AltSvcChoiceSettings& AltSvcChoiceSettings::operator=(
    const AltSvcChoiceSettings&) = default;
AltSvcChoiceSettings::~AltSvcChoiceSettings() = default;

// Copies what Choose needs out of the session. enable_alternative_services and proxy_chain are not
// set here and keep their defaults until the caller changes them.
AltSvcChoiceSettings AltSvcChoiceSettings::FromSession(
    HttpNetworkSession* session) {
  AltSvcChoiceSettings settings;
  const HttpNetworkSessionParams& params = session->params();
  settings.enable_http2_alternative_service =
      params.enable_http2_alternative_service;
  settings.enable_user_alternate_protocol_ports =
      params.enable_user_alternate_protocol_ports;
  settings.quic_enabled = session->IsQuicEnabled();
  settings.quic_host_allowlist = params.quic_host_allowlist;
  if (const QuicSessionPool* pool = session->quic_session_pool()) {
    const QuicParams& quic = pool->params();
    settings.supported_quic_versions = quic.supported_versions;
    settings.allow_remote_quic_alt_svc = quic.allow_remote_alt_svc;
    // The pool lives as long as the session, which outlives every choice.
    settings.quic_sessions = base::BindReusable(
        [](const QuicSessionPool* sessions, const QuicSessionKey& key,
           const url::SchemeHostPortTuple& destination) {
          return sessions->FindReusableSession(key, destination);
        },
        pool);
  }
  return settings;
}

QuicSessionKey QuicSessionKeyForRequest(const StreamRequestInfo& request,
                                        const ProxyChain& proxy_chain,
                                        bool require_dns_https_alpn) {
  // The server in the key is the request's own origin, never the alternative's host. Privacy mode,
  // proxy chain, anonymization key and DNS policy go in too, so requests that differ in one of
  // them get different keys.
  const url::SchemeHostPortTuple origin(request.url);
  return QuicSessionKey(
      HostAndPort(origin.host(), origin.port()), request.privacy_mode,
      proxy_chain, QuicSessionUsage::kDestination, SocketTag(),
      request.network_anonymization_key, request.secure_dns_policy,
      require_dns_https_alpn,
      (request.load_flags & kLoadFlagDisableCertNetworkFetches) != 0);
}

AltSvcChoice ChooseAltSvcForRequest(const StreamRequestInfo& request,
                                    const AltSvcChoiceSettings& settings,
                                    HttpServerProperties* properties,
                                    HttpStreamRequestDelegate* delegate,
                                    SourcedNetLog* net_log) {
  return ChooseAltSvcForRequest(request, nullptr, settings, properties,
                                delegate, net_log);
}

AltSvcChoice ChooseAltSvcForRequest(const StreamRequestInfo& request,
                                    const url::SchemeHostPortTuple* origin,
                                    const AltSvcChoiceSettings& settings,
                                    HttpServerProperties* properties,
                                    HttpStreamRequestDelegate* delegate,
                                    SourcedNetLog* net_log) {
  // Returns before the histogram, so requests with alternative services turned off are not
  // counted, while those for which Choose finds none are.
  if (!settings.enable_alternative_services) return {};
  AltSvcChoice choice =
      Choose(request, origin, settings, properties, delegate, net_log);
  static base::HistogramHandle
      net_alternative_service_type_for_request_histogram;
  base::RecordHistogramExactLinear(
      net_alternative_service_type_for_request_histogram,
      "Net.AlternativeServiceTypeForRequest",
      AlternativeServiceTypeOf(choice, request.url),
      kAlternativeServiceTypeCount);
  return choice;
}

base::DictValue StreamRequestNetLogParams(
    const url::CanonicalURL& url, bool is_preconnect, PrivacyMode privacy_mode,
    const std::vector<AllowedBadCert>& allowed_bad_certs) {
  base::DictValue params;
  params.SetString("url", url.spec());
  params.SetBool("is_preconnect", is_preconnect);
  params.SetStringView("privacy_mode", PrivacyModeToString(privacy_mode));
  params.SetList("allowed_bad_certs", AllowedBadCertNames(allowed_bad_certs));
  return params;
}

base::ListValue AllowedBadCertNames(
    const std::vector<AllowedBadCert>& allowed_bad_certs) {
  base::ListValue certs;
  // A null certificate adds an empty name instead of being left out, so the list keeps one entry
  // per allowed certificate, in the same order.
  for (const AllowedBadCert& allowed : allowed_bad_certs)
    certs.AppendString(allowed.cert ? allowed.cert->subject().DisplayName()
                                    : std::string());
  return certs;
}

base::DictValue ProxyChainNetLogParams(const ProxyDecision* proxy_info) {
  base::DictValue params;
  // An empty decision and an invalid chain both log an empty string; a null `proxy_info` is logged
  // as a direct connection.
  if (proxy_info && proxy_info->is_empty()) {
    params.SetString("proxy_chain", std::string());
    return params;
  }
  const ProxyChain chain =
      proxy_info ? proxy_info->proxy_chain() : ProxyChain::Direct();
  params.SetString("proxy_chain",
                   chain.IsValid() ? chain.ToDebugString() : std::string());
  return params;
}

base::TaskRunnerRef<base::SingleThreadTaskRunner> StreamPoolTaskRunner(
    NetRequestPriority priority) {
  if (PriorityTaskRunnerEnabled()) return GetRequestPriorityTaskRunner(priority);
  return base::GetCurrentSingleThreadTaskRunner();
}

constinit const base::Feature kNetTaskScheduler{
    "NetTaskScheduler", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

base::TaskRunnerRef<base::SingleThreadTaskRunner> NetTaskSchedulerRunner(
    std::string_view param, NetRequestPriority priority) {
  // Two switches: turning the feature off sends all three callers to the current thread's runner,
  // while a parameter, true by default, does so for one caller alone.
  if (base::IsFeatureEnabled(kNetTaskScheduler) &&
      base::ReadFeatureParamBool(kNetTaskScheduler, param, true)) {
    return GetRequestPriorityTaskRunner(priority);
  }
  return base::GetCurrentSingleThreadTaskRunner();
}

}  // namespace

base::TaskRunnerRef<base::SingleThreadTaskRunner> StreamFactoryJobTaskRunner(
    NetRequestPriority priority) {
  return NetTaskSchedulerRunner("http_stream_factory_job", priority);
}

base::TaskRunnerRef<base::SingleThreadTaskRunner>
StreamFactoryJobControllerTaskRunner(NetRequestPriority priority) {
  return NetTaskSchedulerRunner("http_stream_factory_job_controller", priority);
}

base::TaskRunnerRef<base::SingleThreadTaskRunner> URLRequestHttpJobTaskRunner(
    NetRequestPriority priority) {
  return NetTaskSchedulerRunner("url_request_http_job", priority);
}

bool ErrorMarksAlternativeBroken(int error) {
  // These results say nothing against the alternative itself: success, a cancelled request, a
  // network that changed or went away, or DNS without a matching protocol. Any other code, new
  // ones included, counts against it.
  switch (error) {
    case OK:
    case ERR_ABORTED:
    case ERR_NETWORK_CHANGED:
    case ERR_INTERNET_DISCONNECTED:
    case ERR_DNS_NO_MATCHING_SUPPORTED_ALPN:
      return false;
    default:
      return true;
  }
}

namespace {

const base::FeatureParams* g_params_for_testing = nullptr;

// A test's value when it gave one, else the feature's.
std::optional<std::string> TestParam(std::string_view name) {
  if (!g_params_for_testing) return std::nullopt;
  auto it = g_params_for_testing->find(name);
  // Once a test has installed parameters, a name missing from them reads as empty text, not as
  // nullopt, so the feature is not asked; ReadBool and ReadInt then give their fallback.
  if (it == g_params_for_testing->end()) return std::string();
  return it->second;
}

}  // namespace

ScopedStreamPoolParamsForTesting::ScopedStreamPoolParamsForTesting(
    base::FeatureParams params)
    : params_(std::move(params)) {
  // One instance at a time: the destructor sets null rather than an outer value, so nesting could
  // not be undone.
  CHECK(!g_params_for_testing);
  g_params_for_testing = &params_;
}

ScopedStreamPoolParamsForTesting::~ScopedStreamPoolParamsForTesting() {
  g_params_for_testing = nullptr;
}

std::string GetStreamPoolParamText(std::string_view name) {
  if (std::optional<std::string> text = TestParam(name)) return *text;
  return base::ReadFeatureParamString(kHappyEyeballsV3, name, "");
}

base::TimeDelta GetConnectionAttemptDelay() {
  const base::TimeDelta fallback = base::TimeDelta::FromMilliseconds(250);
  if (std::optional<std::string> text = TestParam("connection_attempt_delay")) {
    // Text that doesn't parse falls back to 250 ms, as a missing feature parameter does.
    std::optional<base::TimeDelta> delay = base::ParseDurationText(*text);
    return delay ? *delay : fallback;
  }
  return base::ReadFeatureParamTimeDelta(kHappyEyeballsV3,
                                         "connection_attempt_delay", fallback);
}

TcpBasedAttemptDelayBehavior GetTcpBasedAttemptDelayBehavior() {
  const std::string value =
      GetStreamPoolParamText("tcp_based_attempt_delay_behavior");
  // Any other text, empty or misspelt included, ends in kStartTimerOnFirstQuicAttempt.
  if (value == "first_job")
    return TcpBasedAttemptDelayBehavior::kStartTimerOnFirstJob;
  if (value == "first_endpoint_update")
    return TcpBasedAttemptDelayBehavior::kStartTimerOnFirstEndpointUpdate;
  return TcpBasedAttemptDelayBehavior::kStartTimerOnFirstQuicAttempt;
}

namespace {

bool ReadBool(std::string_view name, bool fallback) {
  const std::string text = GetStreamPoolParamText(name);
  // Only these exact spellings count; "TRUE" or "1" gives the fallback.
  if (text == "true") return true;
  if (text == "false") return false;
  return fallback;
}

int ReadInt(std::string_view name, int fallback) {
  int value;
  const std::string text = GetStreamPoolParamText(name);
  return base::ParseDecimalInt32(text, &value) ? value : fallback;
}

}  // namespace

bool VerboseNetLogEnabled() { return ReadBool("verbose_netlog", false); }

bool PriorityTaskRunnerEnabled() {
  return ReadBool("enable_priority_task_runner", true);
}

int GetMaxStreamPerPool() { return ReadInt("max_stream_per_pool", 256); }

int GetMaxStreamPerGroup() {
  // A group can't have more than the whole pool: a pool limit of 4 cuts the default of 6 to 4,
  // while 256 leaves it at 6.
  return std::min(GetMaxStreamPerPool(), ReadInt("max_stream_per_group", 6));
}

}  // namespace net

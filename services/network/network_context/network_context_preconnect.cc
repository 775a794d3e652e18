// The network context's preconnect row, with the HTTPS upgrade of learned
// Strict-Transport-Security hosts, and the trust-anchor identifiers of the
// default TLS configuration.

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "net/url_request/url_request.h"
#include "net/base/privacy_mode.h"
#include "net/http/connection_change_observer.h"
#include "net/http/connection_management_config.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_request_info.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "url/url_replacements.h"

namespace network {

namespace {

// While this feature is on, RecordUpgrade drops its samples. It does not switch the upgrade itself
// off: UpgradePreconnectUrl makes the same decision in both states.
constinit const base::Feature kHstsTopLevelNavigationsOnly{
    "HstsTopLevelNavigationsOnly", base::FEATURE_DISABLED_BY_DEFAULT};

// Samples of "Net.PreconnectHSTSUpgradesUrl".
enum PreconnectUpgrade : int32_t {
  kNotHttp = 0,
  kNoSecurityState = 1,
  kNotUpgraded = 2,
  kUpgraded = 3,
};

void RecordUpgrade(PreconnectUpgrade sample) {
  if (base::IsFeatureEnabled(kHstsTopLevelNavigationsOnly)) return;
  // The last argument is one past kUpgraded, the largest sample. A new enumerator has to raise it,
  // and the existing numbers have to stay as they are for the counts to keep their meaning.
  base::RecordHistogramExactLinear("Net.PreconnectHSTSUpgradesUrl", sample, 4);
}

}  // namespace

// Each path through here records one sample, so the samples add up to the number of calls while
// recording is on. The missing security state is tested before the scheme: an "https" URL without
// that state counts as kNoSecurityState, not as kNotHttp.
url::CanonicalURL NetworkContext::UpgradePreconnectUrl(
    const url::CanonicalURL& url) {
  net::TransportSecurityState* security = transport_security_state();
  if (!security) {
    RecordUpgrade(kNoSecurityState);
    return url;
  }
  if (!url.HasScheme("http")) {
    RecordUpgrade(kNotHttp);
    return url;
  }
  if (!security->UpgradesToHttps(url.HostWithoutBrackets(),
                                 /*is_top_level_navigation=*/false,
                                 net::SourcedNetLog())) {
    RecordUpgrade(kNotUpgraded);
    return url;
  }
  RecordUpgrade(kUpgraded);
  url::URLReplacements replacements;
  replacements.SetText(url::SCHEME, "https");
  return url.WithReplacedComponents(replacements);
}

// Has no reply: each refusal is a plain return, and a caller that wants to hear about the
// connection has to pass an observer.
void NetworkContext::PreconnectSockets(
    uint32_t num_streams, const lumom::URLRecord& original_url,
    uint32_t credentials_mode, const lumom::NetworkAnonymizationKey& key,
    const std::optional<lumom::TokenRecord>& throttling_profile_id,
    const lumom::TrafficAnnotation& traffic_annotation,
    const std::optional<lumom::PreconnectOptionRecord>& options,
    lumo::PendingRemoteHandle observer) {
  const net::NetworkAnonymizationKey anonymization_key =
      AnonymizationKeyFromRecord(key);
  // This comes before the zero-stream test so that the upgrade sample is recorded even when
  // nothing will be opened. The allowlist check and the request below both use the upgraded URL,
  // not the one the caller sent.
  const url::CanonicalURL url =
      UpgradePreconnectUrl(url::CanonicalURL(original_url.url));
  if (num_streams == 0) return;
  if (throttling_profile_id) {
    std::optional<base::OpaqueToken> token = base::OpaqueToken::FromHalves(
        throttling_profile_id->high, throttling_profile_id->low);
    // A refused URL returns here, before a relay is made for the observer and before the stream
    // factory is touched.
    if (token && !IsURLAllowedByConnectionAllowlist(
                     *token, url, anonymization_key, /*is_redirect=*/false))
      return;
  }
  net::URLRequestContextImpl* context = request_context_impl();
  net::HttpNetworkSession* session =
      context ? context->http_network_session() : nullptr;
  // The session was reached through the context, so past this line the context is known to be
  // non-null and the user agent lookup below may use it directly.
  if (!session || !session->http_stream_factory()) return;

  net::HttpRequestInfo request;
  request.url = url;
  request.method = "GET";
  request.extra_headers.Put("User-Agent",
                            context->user_agent_settings()
                                ? context->user_agent_settings()->UserAgent()
                                : std::string());
  // Annotation hash codes are the 32 bits of the caller's id, kept as the
  // stack's signed value.
  request.traffic_annotation_hash =
      static_cast<int32_t>(traffic_annotation.hash_code);
  // The configuration stays unset for a plain preconnect. It is made when either part is present,
  // so the options may come without an observer and the other way round.
  if (options || observer.is_valid()) {
    net::ConnectionManagementConfig& config =
        request.connection_management_config.emplace();
    if (options) {
      config.quic_overrides = net::QuicSessionOverrides{
          options->first, options->second, options->flag, options->text};
    }
    // The relay lives until its client goes; the preconnect holds it weakly.
    if (base::WeakHandle<net::ConnectionChangeObserver> relay =
            connection_change_relays_.Add(std::move(observer));
        relay.get()) {
      config.keep_alive_observer = relay.get()->GetKeepAliveWeakHandle();
    }
  }
  // Modes 0 and 3 share their load flags and differ only in the privacy mode; mode 2 alone leaves
  // saving cookies on. Mode 1 and unknown numbers end in the default branch.
  switch (credentials_mode) {
    case 0:
      request.load_flags = net::LOAD_DO_NOT_SAVE_COOKIES;
      request.privacy_mode = net::PrivacyMode::kEnabled;
      break;
    case 2:
      request.load_flags = 0;
      request.privacy_mode = net::PrivacyMode::kDisabled;
      break;
    case 3:
      request.load_flags = net::LOAD_DO_NOT_SAVE_COOKIES;
      request.privacy_mode = net::PrivacyMode::kEnabledWithoutClientCerts;
      break;
    default:
      // Same-origin credentials are no preconnect mode: nothing is opened.
      return;
  }
  request.network_anonymization_key = anonymization_key;
  // The count is capped before the cast because the factory takes a signed int: 4294967295 becomes
  // 2147483647, where a bare cast would give -1. The empty closure means that nothing here waits
  // for the preconnect to finish.
  session->http_stream_factory()->PreconnectStreams(
      static_cast<int>(std::min<uint32_t>(
          num_streams, std::numeric_limits<int32_t>::max())),
      request, base::SingleUseClosure());
}

// Replies with the listed identifiers in their order, followed by those of the set. The two are
// joined without comparing them, so an identifier held in both appears twice. Without a context or
// a TLS configuration service the reply is an empty list.
void NetworkContext::GetTrustAnchorIds(GetTrustAnchorIdsCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  std::vector<std::vector<uint8_t>> ids;
  if (context && context->ssl_config_service()) {
    const net::SSLContextConfig config =
        context->ssl_config_service()->GetSSLContextConfig();
    ids = config.trust_anchor_id_list;
    ids.insert(ids.end(), config.trust_anchor_id_set.begin(),
               config.trust_anchor_id_set.end());
  }
  std::move(callback).Run(ids);
}

}  // namespace network

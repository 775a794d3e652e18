// The network context's transport security rows, the proxy rows that
// need no helper object, the bound network and QUIC hints, over the
// request context's transport security state, proxy resolution service
// and server properties.

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/logging.h"
#include "base/strings/utf_validation.h"
#include "base/values.h"
#include "net/base/url_util.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/proxy_lookup_request.h"
#include "url/canon_host.h"
#include "url/scheme_host_port_tuple.h"

namespace network {

namespace {

using Security = net::TransportSecurityState;

// Gives each hash as "sha256/" plus its base64 text, joined with commas in list order. An empty
// list gives an empty string, which is what a dictionary entry shows when no pins are held.
std::string HashListText(const std::vector<Security::HostDigest>& hashes) {
  std::string text;
  for (const Security::HostDigest& hash : hashes) {
    // Each entry adds at least its prefix, so the text is empty only before the first one and no
    // leading comma appears.
    if (!text.empty()) text += ",";
    text += "sha256/" + base::EncodeBase64(hash);
  }
  return text;
}

}  // namespace

// Turns a wall time counted in microseconds since 1601 into seconds since 1970, with the fraction
// kept: the epoch plus 1500000 microseconds gives 1.5. An unset time gives 0, the same value as
// the epoch itself, so a reader of the number cannot tell the two apart.
double HstsTimeValue(base::WallTime time) {
  // The three special values go first, because the arithmetic below would turn them into ordinary
  // finite numbers.
  if (time.IsNull()) return 0;
  if (time.IsMax()) return std::numeric_limits<double>::infinity();
  if (time.IsMin()) return -std::numeric_limits<double>::infinity();
  // The check that follows adds the epoch to the lower limit instead of subtracting it from the
  // value, since signed overflow is undefined. A value of the minimum plus 2 is caught there and
  // becomes minus infinity.
  const int64_t since_1601 = time.ToMicroseconds();
  // Below the 64-bit range once the epoch is taken off.
  if (since_1601 < std::numeric_limits<int64_t>::min() +
                       base::WallTime::kUnixEpochMicroseconds)
    return -std::numeric_limits<double>::infinity();
  // The subtraction is done in integers, before the conversion to double. Counts since 1601 for
  // dates after 1970 exceed 2^53, where a double can no longer hold every whole microsecond, so
  // converting first would round them.
  return static_cast<double>(since_1601 -
                             base::WallTime::kUnixEpochMicroseconds) /
         1000000;
}

// Null when there is no request context. The rows below test for that and still run their reply,
// so a caller is not left waiting.
net::TransportSecurityState* NetworkContext::transport_security_state() const {
  net::URLRequestContextImpl* context = request_context_impl();
  return context ? context->transport_security_state() : nullptr;
}

// The reply carries no result: it is sent whether or not there was a state to learn the entry, so
// a caller who needs to know has to query the host afterwards.
void NetworkContext::AddHsts(const std::string& host,
                             const lumom::TimeRecord& expiry,
                             bool include_subdomains,
                             AddHstsCallback callback) {
  if (Security* security = transport_security_state())
    security->LearnHsts(host, WallTimeFromRecord(expiry), include_subdomains);
  std::move(callback).Run();
}

// Without a security state the answer is false. Otherwise the decision is left to the state, with
// an empty net log because no request stands behind the question.
void NetworkContext::IsHstsActiveForHost(const std::string& host,
                                         bool is_top_level_nav,
                                         IsHstsActiveForHostCallback callback) {
  Security* security = transport_security_state();
  std::move(callback).Run(
      security && security->UpgradesToHttps(host, is_top_level_nav,
                                            net::SourcedNetLog()));
}

// Replies with a dictionary of one of two shapes: "error" alone, or "result" together with the key
// groups of whatever was found. A reader should look for "error" first, since "result" is absent
// in that case.
void NetworkContext::GetHstsState(const std::string& domain,
                                  GetHstsStateCallback callback) {
  base::DictValue result;
  Security* security = transport_security_state();
  // The name is checked before the state, so a non-ASCII name gets its own error even when there
  // is no state.
  if (!base::IsAllAscii(domain)) {
    result.SetString("error", "non-ASCII domain name");
  } else if (!security) {
    result.SetString("error", "no TransportSecurityState active");
  } else {
    Security::HstsEntry static_sts, dynamic_sts;
    Security::PinEntry static_pkp, dynamic_pkp;
    // The four lookups are run separately and not joined in one condition, because
    // short-circuiting would leave later entries unfilled and their flags unknown.
    const bool found_static_sts =
        security->LookupPreloadedHsts(domain, &static_sts);
    const bool found_static_pkp =
        security->LookupPreloadedPins(domain, &static_pkp);
    const bool found_dynamic_sts =
        security->LookupLearnedHsts(domain, &dynamic_sts);
    const bool found_dynamic_pkp =
        security->LookupLearnedPins(domain, &dynamic_pkp);
    // Preloaded HSTS and preloaded pins share one group: finding either writes the keys of both. A
    // host with pins alone still gets "static_upgrade_mode" and the other HSTS keys, taken from an
    // entry its lookup did not find, so their presence does not prove a preloaded HSTS entry.
    if (found_static_sts || found_static_pkp) {
      result.SetInt("static_upgrade_mode",
                    static_cast<int32_t>(static_sts.upgrade_mode));
      result.SetBool("static_sts_include_subdomains",
                     static_sts.include_subdomains);
      result.SetDouble("static_sts_observed",
                       HstsTimeValue(static_sts.last_observed));
      result.SetDouble("static_sts_expiry", HstsTimeValue(static_sts.expiry));
      result.SetBool("static_pkp_include_subdomains",
                     static_pkp.include_subdomains);
      result.SetDouble("static_pkp_observed",
                       HstsTimeValue(static_pkp.last_observed));
      result.SetDouble("static_pkp_expiry", HstsTimeValue(static_pkp.expiry));
      result.SetString("static_spki_hashes",
                       HashListText(static_pkp.accepted_hashes));
      result.SetString("static_sts_domain", static_sts.domain);
      result.SetString("static_pkp_domain", static_pkp.domain);
    }
    // Learned entries are reported in separate groups, unlike the preloaded ones. A host with
    // learned HSTS and no pins gets five "dynamic_" keys and no "dynamic_pkp" key.
    if (found_dynamic_sts) {
      result.SetInt("dynamic_upgrade_mode",
                    static_cast<int32_t>(dynamic_sts.upgrade_mode));
      result.SetBool("dynamic_sts_include_subdomains",
                     dynamic_sts.include_subdomains);
      result.SetDouble("dynamic_sts_observed",
                       HstsTimeValue(dynamic_sts.last_observed));
      result.SetDouble("dynamic_sts_expiry", HstsTimeValue(dynamic_sts.expiry));
      result.SetString("dynamic_sts_domain", dynamic_sts.domain);
    }
    if (found_dynamic_pkp) {
      result.SetBool("dynamic_pkp_include_subdomains",
                     dynamic_pkp.include_subdomains);
      result.SetDouble("dynamic_pkp_observed",
                       HstsTimeValue(dynamic_pkp.last_observed));
      result.SetDouble("dynamic_pkp_expiry", HstsTimeValue(dynamic_pkp.expiry));
      result.SetString("dynamic_spki_hashes",
                       HashListText(dynamic_pkp.accepted_hashes));
      result.SetString("dynamic_pkp_domain", dynamic_pkp.domain);
    }
    // True when at least one of the four lookups succeeded. A host nobody knows gets this key
    // alone, set to false.
    result.SetBool("result", found_static_sts || found_static_pkp ||
                                 found_dynamic_sts || found_dynamic_pkp);
  }
  std::move(callback).Run(result);
}

// Passes on the answer of ForgetHost, or false without a state. Deleting the same host twice
// answers true and then false.
void NetworkContext::DeleteLearnedSecurityStateForHost(
    const std::string& host,
    DeleteLearnedSecurityStateForHostCallback callback) {
  Security* security = transport_security_state();
  std::move(callback).Run(security && security->ForgetHost(host));
}

void NetworkContext::EnableStaticKeyPinning(
    EnableStaticKeyPinningCallback callback) {
  // The two settings are made together, and nothing in this row turns them off again. Without a
  // state neither is made, yet the reply looks the same.
  if (Security* security = transport_security_state()) {
    security->TurnOnStaticPins();
    security->ExemptPinListFromAge(true);
  }
  std::move(callback).Run();
}

void NetworkContext::ForceReloadProxyConfig(
    ForceReloadProxyConfigCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::ConfiguredProxyResolutionService* configured = nullptr;
  // The order of the tests matters: the context is checked before its service, and the service
  // before the cast. The pointer filled by the cast is used only when the cast succeeds; a missing
  // context or service ends in the warning too.
  if (context && context->proxy_resolution_service() &&
      context->proxy_resolution_service()->CastToConfiguredService(
          &configured)) {
    configured->ForceReloadProxyConfig();
  } else {
    LOG(WARNING) << "NetworkContext::ForceReloadProxyConfig() had no effect, "
                    "as the underlying ProxyResolutionService does not "
                    "support that concept.";
  }
  std::move(callback).Run();
}

// Has no reply of its own: the result goes to the client handle. The lookup is owned by
// proxy_lookups_, keyed by its own address, until it reports its end to ForgetProxyLookup.
void NetworkContext::ResolveProxyForUrl(
    const lumom::URLRecord& url, const lumom::NetworkAnonymizationKey& key,
    lumo::PendingRemoteHandle proxy_lookup_client) {
  net::URLRequestContextImpl* context = request_context_impl();
  // The end callback is bound through a weak handle, so a lookup does not keep the context alive
  // or call into one that is gone. The service passed here may be null.
  auto lookup = std::make_unique<ProxyLookupRequest>(
      std::move(proxy_lookup_client),
      context ? context->proxy_resolution_service() : nullptr,
      AnonymizationKeyFromRecord(key),
      base::BindSingleUse(&NetworkContext::ForgetProxyLookup,
                          weak_factory_.GetWeakHandle()));
  ProxyLookupRequest* raw = lookup.get();
  // Stored before it is started, because a lookup can end inside Start, and ForgetProxyLookup must
  // then find it in the map.
  proxy_lookups_.emplace(raw, std::move(lookup));
  // The raw pointer is needed because ownership has moved into the map. Do not use it after this
  // call: the lookup may already be out of the map and queued for deletion.
  raw->Start(url::CanonicalURL(url.url));
}

// The pointer serves as a key and is not dereferenced, so a lookup that is no longer in the map is
// ignored.
void NetworkContext::ForgetProxyLookup(ProxyLookupRequest* lookup) {
  auto it = proxy_lookups_.find(lookup);
  if (it == proxy_lookups_.end()) return;
  // Ownership is taken out before the erase, which would otherwise destroy the lookup on the spot.
  std::unique_ptr<ProxyLookupRequest> doomed = std::move(it->second);
  proxy_lookups_.erase(it);
  // The lookup is inside its own call: it goes in a task of its own.
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(FROM_HERE,
                                                    std::move(doomed));
}

// Replies even when there was nothing to clear, which lets a caller use it to learn that earlier
// rows on the same pipe have been handled.
void NetworkContext::ClearBadProxies(ClearBadProxiesCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (context && context->proxy_resolution_service())
    context->proxy_resolution_service()->ClearBadProxies();
  std::move(callback).Run();
}

void NetworkContext::GetBoundNetwork(GetBoundNetworkCallback callback) {
  // The reply is the signed handle; -1 is "no network".
  net::URLRequestContextImpl* context = request_context_impl();
  // A missing context and a context bound to no network give the same answer.
  std::move(callback).Run(context ? context->bound_network()
                                  : net::kInvalidNetworkHandle);
}

// Records each usable hint as a QUIC alternative for its server under the given anonymization key.
// There is no reply; a rejected host shows up in the log alone.
void NetworkContext::AddQuicHints(
    const std::vector<lumom::SchemeHostPortRecord>& hints,
    const lumom::NetworkAnonymizationKey& key) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::HttpServerProperties* properties =
      context ? context->http_server_properties() : nullptr;
  const net::NetworkAnonymizationKey anonymization_key =
      AnonymizationKeyFromRecord(key);
  for (const lumom::SchemeHostPortRecord& hint : hints) {
    url::CanonHostInfo info;
    const std::string host = net::CanonicalizeHost(hint.host, &info);
    // IP literals skip the hostname rule, so "[::1]" is accepted, while "bad host" fails on its
    // space. A rejected hint is passed over and the rest of the list is still handled.
    if (!info.IsIPAddress() && !net::IsValidDnsHostname(host)) {
      LOG(ERROR) << "Invalid QUIC hint host: " << hint.host;
      continue;
    }
    // Tested after the host check, so that bad hosts are logged even when there is nowhere to
    // store hints.
    if (!properties) continue;
    // The hint's own scheme is not used: hints are for "https" servers.
    const url::SchemeHostPortTuple server(
        "https", host, hint.port,
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    // The hint's port is used for both the server and the alternative: port 8443 means QUIC on
    // 8443 for the https server on 8443. The maximum expiry keeps the hint from lapsing with time.
    properties->SetQuicAlternativeService(
        server, anonymization_key,
        net::AlternativeService(net::NextProto::kProtoQUIC, "", hint.port),
        base::WallTime::Max(), {});
  }
}

}  // namespace network

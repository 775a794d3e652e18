/*
 * Decides whether records taken off the wire describe real values, mostly by building the value
 * and seeing whether that works. OriginOf is the base of the origin, isolation and request checks,
 * and the proxy and certificate checks run their converters the same way, so a check cannot
 * disagree with its conversion. NormalizeRequestHeaders and HasReadableOrigins also change the
 * record they judge. Several failures leave the name of the bad field in one process-wide crash
 * annotation.
 */
#include "services/network/public/bindings/record_read_checks.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/token.h"
#include "net/base/isolation_info.h"
#include "net/log/net_log_source_type.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/http_util.h"
#include "services/network/public/bindings/isolation.lumom.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/trusted_params.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::lumom {

namespace {

// The issuers of a private state token operation all describe origins.
bool HasReadableIssuers(const TrustTokenParamsRecord& params) {
  // An operation that lists no issuers passes, since all_of holds for an empty list.
  return std::ranges::all_of(params.issuers, [](const OriginRecord& issuer) {
    return FormsOrigin(issuer);
  });
}

// The in-memory bit of the direct scheme.
constexpr uint32_t kDirectScheme = 1;

// Returns a view into the caller's buffer, so it must not outlive that buffer. Blanks inside stay:
// "\t a b " becomes "a b". CR and LF are not trimmed, which leaves them for the header value check
// to refuse.
std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// The nonce alone decides the kind of origin: with one, scheme, host and port only tell what the
// opaque origin was derived from; without one, they are the origin itself.
std::optional<url::SecurityOrigin> OriginOf(const OriginRecord& record) {
  if (record.nonce) {
    // An all-zero nonce names no opaque origin (a nonce is never zero), and
    // making one from it would stop the process.
    if (record.nonce->high == 0 && record.nonce->low == 0) return std::nullopt;
    return url::SecurityOrigin::OpaqueOriginFromParts(
        record.scheme, record.host, record.port,
        url::OpaqueNonce(base::RandomToken(record.nonce->high,
                                           record.nonce->low)));
  }
  return url::SecurityOrigin::TupleOriginFromParts(record.scheme, record.host,
                                                   record.port);
}

OriginRecord OriginToRecord(const url::SecurityOrigin& origin) {
  OriginRecord record;
  if (const std::optional<base::RandomToken> nonce =
          origin.NonceForSerialization()) {
    record.nonce = TokenRecord{nonce->high(), nonce->low()};
    return record;
  }
  record.scheme = origin.tuple().scheme();
  record.host = origin.tuple().host();
  record.port = origin.tuple().port();
  return record;
}

bool FormsOrigin(const OriginRecord& record) {
  return OriginOf(record).has_value();
}

bool HasTupleOriginAndSite(const SiteAndTopSiteRecord& key) {
  std::optional<url::SecurityOrigin> origin = OriginOf(key.frame_origin);
  std::optional<url::SecurityOrigin> site = OriginOf(key.top_frame_site.site);
  return origin && !origin->opaque() && site && !site->opaque();
}

// The result views `text` and must not outlive it. The text goes out as given, not in its
// canonical spelling, and whatever comes back from here passes IsEmptyOrValidUrl.
std::string_view SendableUrlText(const std::string& text) {
  if (text.empty() || url::CanonicalURL(text).is_valid()) return text;
  return std::string_view();
}

bool IsEmptyOrValidUrl(const URLRecord& url) {
  return url.url.empty() || url::CanonicalURL(url.url).is_valid();
}

void ReportDeserializationFailure(std::string_view field) {
  // Made once for the life of the process; a static's initialisation is
  // guarded against concurrent first uses.
  static base::CrashKeyHandle* const annotation = base::CrashKey::Create(
      "network_deserialization", base::CrashKey::kSmall);
  // Each call overwrites the last, so the annotation names the most recent failure, and nothing
  // here clears it when a later read succeeds.
  base::CrashKey::Set(annotation, field);
}

bool HasAddressLength(const IPAddressRecord& address) {
  const size_t size = address.address_bytes.size();
  return size == 0 || size == 4 || size == 16;
}

bool IsKnownNetLogSource(const NetLogSource& source) {
  return source.type < net::kNetLogSourceTypeCount;
}

bool IsProxyHop(const ProxyServerRecord& server) {
  // True when exactly one of the two holds: the direct scheme, or a host and port. Scheme 1 with a
  // host gives true != true and fails; scheme 2 with a host gives false != true and passes.
  return (server.scheme == kDirectScheme) != server.host_port.has_value();
}

std::optional<net::ProxyEndpoint> ProxyEndpointFromRecord(
    const ProxyServerRecord& server) {
  if (!IsProxyHop(server)) return std::nullopt;
  net::HostAndPort host_port;
  if (server.host_port) {
    host_port = net::HostAndPort(server.host_port->host, server.host_port->port);
  }
  return net::ProxyEndpoint(static_cast<net::ProxyEndpointScheme>(server.scheme),
                            std::move(host_port));
}

std::optional<net::ProxyChain> ProxyChainFromRecord(
    const ProxyChainRecord& chain) {
  // The chain id is not looked at here. A list that is present but empty takes the longer path
  // below and must pass IsValid, so the two cases are not interchangeable.
  if (!chain.proxy_servers) return net::ProxyChain();
  std::vector<net::ProxyEndpoint> hops;
  hops.reserve(chain.proxy_servers->size());
  for (const ProxyServerRecord& server : *chain.proxy_servers) {
    std::optional<net::ProxyEndpoint> hop = ProxyEndpointFromRecord(server);
    // One bad hop refuses the whole chain; skipping it would describe a route through fewer
    // proxies than the record asked for.
    if (!hop) return std::nullopt;
    hops.push_back(std::move(*hop));
  }
  net::ProxyChain built =
      chain.ip_protection_chain_id == net::ProxyChain::kNotIpProtection
          ? net::ProxyChain(std::move(hops))
          : net::ProxyChain(std::move(hops), chain.ip_protection_chain_id);
  if (!built.IsValid()) return std::nullopt;
  return built;
}

bool IsReadableProxyChain(const ProxyChainRecord& chain) {
  return ProxyChainFromRecord(chain).has_value();
}

net::X509CertificateRef CertificateFromRecord(
    const X509CertificateRecord& certificate) {
  // Views of the record's bytes, not copies: the record has to stay alive and unchanged until
  // CreateFromDERCertChain returns.
  std::vector<std::span<const uint8_t>> ders;
  ders.reserve(1 + certificate.intermediates_der.size());
  ders.emplace_back(certificate.leaf_der);
  for (const std::vector<uint8_t>& der : certificate.intermediates_der) {
    ders.emplace_back(der);
  }
  return net::X509Certificate::CreateFromDERCertChain(ders);
}

bool MakesCertificate(const X509CertificateRecord& certificate) {
  return static_cast<bool>(CertificateFromRecord(certificate));
}

uint64_t& HeaderNameComparisonsOnThisThread() {
  thread_local uint64_t comparisons = 0;
  return comparisons;
}

namespace {

// Folds A to Z alone, whatever the locale: 'G' (71) becomes 71 - 65 + 97 = 103, 'g', while digits,
// '-' and bytes above 127 pass unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every comparison of two header names goes through here and is counted.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  ++HeaderNameComparisonsOnThisThread();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Must fold case just as SameNameIgnoringCase does: if "Accept" and "accept" hashed apart, the map
// could miss the match and both headers would be kept.
struct NameHash {
  size_t operator()(std::string_view name) const {
    // FNV-1a over the lower-cased bytes.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
      hash = (hash ^ static_cast<uint8_t>(LowerAscii(c))) * 0x100000001b3u;
    }
    return static_cast<size_t>(hash);
  }
};
struct NameEquality {
  bool operator()(std::string_view a, std::string_view b) const {
    return SameNameIgnoringCase(a, b);
  }
};
// The names of the headers kept so far, to the index of the kept header: one lookup per
// received header instead of a walk over the kept ones.
using KeptNames =
    std::unordered_map<std::string_view, size_t, NameHash, NameEquality>;

bool WithinRequestHeaderBounds(const HttpRequestHeadersRecord& headers) {
  if (headers.headers.size() > kMaxRequestHeaderCount) return false;
  size_t size = 0;
  for (const HeaderPairRecord& pair : headers.headers) {
    size += 4 + pair.name.size() + pair.value.value.size();
    if (size > kMaxRequestHeaderBytes) return false;
  }
  return true;
}

}  // namespace

// One pass builds `merged` in arrival order. "Accept: a", "Host: h", "accept: b" ends as "Accept:
// b", "Host: h": the third name finds index 0 and only replaces its value. Headers are moved out
// of the list as they are kept, so after a false return the list may hold emptied entries and must
// not be used.
bool NormalizeRequestHeaders(HttpRequestHeadersRecord& headers) {
  if (!WithinRequestHeaderBounds(headers)) {
    ReportDeserializationFailure("header_list_size");
    return false;
  }
  std::vector<HeaderPairRecord> merged;
  merged.reserve(headers.headers.size());
  KeptNames kept;
  kept.reserve(headers.headers.size());
  for (HeaderPairRecord& pair : headers.headers) {
    if (!net::HttpText::IsTokenText(pair.name)) {
      ReportDeserializationFailure("header_key");
      return false;
    }
    // A copy, because the trimmed view points into the string that is assigned further down.
    std::string value(TrimSpacesAndTabs(pair.value.value));
    if (!net::HttpText::IsHeaderValue(value)) {
      ReportDeserializationFailure("header_value");
      return false;
    }
    if (const auto same = kept.find(pair.name); same != kept.end()) {
      // The first header of the name keeps its place and spelling and
      // takes the later value.
      merged[same->second].value.value = std::move(value);
      continue;
    }
    pair.value.value = std::move(value);
    merged.push_back(std::move(pair));
    // The key views the kept copy's name: `merged` holds room for every
    // header, so it never moves.
    kept.emplace(merged.back().name, merged.size() - 1);
  }
  headers.headers = std::move(merged);
  return true;
}

// Rebuilds the parts and lets net::IsolationInfo judge whether they fit together. They are
// converted in order, and the first that fails is named in the annotation; an absent optional part
// is handed on as absent, not refused.
bool IsConsistentIsolation(const IsolationInfo& info) {
  std::optional<url::SecurityOrigin> top_frame_origin;
  if (info.top_frame_origin) {
    top_frame_origin = OriginOf(*info.top_frame_origin);
    if (!top_frame_origin) {
      ReportDeserializationFailure("isolation_top_origin");
      return false;
    }
  }
  std::optional<url::SecurityOrigin> frame_origin;
  if (info.frame_origin) {
    frame_origin = OriginOf(*info.frame_origin);
    if (!frame_origin) {
      ReportDeserializationFailure("isolation_frame_origin");
      return false;
    }
  }
  net::SiteForCookies site_for_cookies;
  const OriginRecord& site = info.site_for_cookies.site.site;
  // An empty scheme and host with no nonce stands for the null value, and the default made above
  // is kept.
  if (!site.scheme.empty() || !site.host.empty() || site.nonce) {
    std::optional<url::SecurityOrigin> origin = OriginOf(site);
    std::optional<net::SiteForCookies> value =
        origin ? net::SiteForCookiesFromSite(
                     *origin, info.site_for_cookies.schemefully_same)
               : std::nullopt;
    if (!value) {
      ReportDeserializationFailure("site_for_cookie");
      return false;
    }
    site_for_cookies = *value;
  }
  std::optional<base::RandomToken> nonce;
  if (info.nonce) nonce = base::RandomToken(info.nonce->high, info.nonce->low);
  std::optional<net::FrameRelation> relation;
  if (info.frame_ancestor_relation) {
    relation = static_cast<net::FrameRelation>(*info.frame_ancestor_relation);
  }
  // Only whether the object can be made matters; the object itself is dropped.
  if (!net::IsolationInfo::CreateIfConsistent(
          static_cast<net::IsolationInfo::RequestType>(info.request_type),
          top_frame_origin, frame_origin, site_for_cookies, nonce,
          static_cast<net::IsolationPartition>(info.partition), relation)) {
    ReportDeserializationFailure("isolation_inconsistent");
    return false;
  }
  return true;
}

bool HasReadableOrigins(URLRequestRecord& request) {
  // Settled before the origin checks and without touching the verdict: the request goes on as if
  // it had never carried the operation.
  if (request.trust_token_params &&
      !HasReadableIssuers(*request.trust_token_params)) {
    request.trust_token_params.reset();
    (void)base::DumpWithoutCrashing(
        base::SourceLocation("Read", __FILE__, __LINE__),
        base::TimeDelta::FromDays(1));
  }
  if (request.request_initiator && !OriginOf(*request.request_initiator)) {
    ReportDeserializationFailure("request_initiator");
    return false;
  }
  if (request.isolated_world_origin &&
      !OriginOf(*request.isolated_world_origin)) {
    ReportDeserializationFailure("isolated_world_origin");
    return false;
  }
  return true;
}

// An empty address yields no bytes, a length HasAddressLength accepts, so it survives the trip
// back through ReadIPEndPoint.
IPEndPointRecord IPEndPointToRecord(const net::IPEndPoint& endpoint) {
  IPEndPointRecord record;
  const auto bytes = endpoint.address().bytes();
  record.address.address_bytes.assign(bytes.begin(), bytes.end());
  record.port = endpoint.port();
  return record;
}

}  // namespace network::lumom

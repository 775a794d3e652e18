#include "services/network/public/bindings/record_read_checks.h"

#include <optional>
#include <string>
#include <utility>

#include "base/debug/crash_logging.h"
#include "base/token.h"
#include "net/base/isolation_info.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/http_util.h"
#include "services/network/public/bindings/isolation.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::lumom {

namespace {
// The in-memory bit of the direct scheme.
constexpr uint32_t kDirectScheme = 1;

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<url::SecurityOrigin> OriginOf(const OriginRecord& record) {
  if (record.nonce) {
    return url::SecurityOrigin::OpaqueOriginFromParts(
        record.scheme, record.host, record.port,
        url::OpaqueNonce(base::RandomToken(record.nonce->high,
                                           record.nonce->low)));
  }
  return url::SecurityOrigin::TupleOriginFromParts(record.scheme, record.host,
                                                   record.port);
}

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
  base::CrashKey::Set(annotation, field);
}

bool HasAddressLength(const IPAddressRecord& address) {
  const size_t size = address.address_bytes.size();
  return size == 0 || size == 4 || size == 16;
}

bool HasHostUnlessDirect(const ProxyServerRecord& server) {
  return server.scheme == kDirectScheme || server.host_port.has_value();
}

bool NormalizeRequestHeaders(HttpRequestHeadersRecord& headers) {
  std::vector<HeaderPairRecord> merged;
  merged.reserve(headers.headers.size());
  for (HeaderPairRecord& pair : headers.headers) {
    if (!net::HttpText::IsTokenText(pair.name)) {
      ReportDeserializationFailure("header_key");
      return false;
    }
    std::string value(TrimSpacesAndTabs(pair.value.value));
    if (!net::HttpText::IsHeaderValue(value)) {
      ReportDeserializationFailure("header_value");
      return false;
    }
    HeaderPairRecord* same = nullptr;
    for (HeaderPairRecord& earlier : merged) {
      if (SameNameIgnoringCase(earlier.name, pair.name)) {
        same = &earlier;
        break;
      }
    }
    if (same) {
      same->value.value = std::move(value);
    } else {
      pair.value.value = std::move(value);
      merged.push_back(std::move(pair));
    }
  }
  headers.headers = std::move(merged);
  return true;
}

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
  if (!net::IsolationInfo::CreateIfConsistent(
          static_cast<net::IsolationInfo::RequestType>(info.request_type),
          top_frame_origin, frame_origin, site_for_cookies, nonce,
          static_cast<net::IsolationPartition>(info.partition), relation)) {
    ReportDeserializationFailure("isolation_inconsistent");
    return false;
  }
  return true;
}

bool HasReadableOrigins(const URLRequestRecord& request) {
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

IPEndPointRecord IPEndPointToRecord(const net::IPEndPoint& endpoint) {
  IPEndPointRecord record;
  const auto bytes = endpoint.address().bytes();
  record.address.address_bytes.assign(bytes.begin(), bytes.end());
  record.port = endpoint.port();
  return record;
}

}  // namespace network::lumom

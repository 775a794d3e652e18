#include "services/network/loader/request_setup.h"

#include "base/strings/string_util.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

namespace {

std::optional<std::string> FindHeader(
    const lumom::HttpRequestHeadersRecord& headers, std::string_view name) {
  for (const lumom::HeaderPairRecord& pair : headers.headers) {
    if (pair.name.size() == name.size() &&
        base::HasPrefix(pair.name, name,
                        base::CaseSensitivity::kInsensitiveAscii))
      return pair.value.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<lumom::IsolationInfo> ChooseIsolationInfo(
    const lumom::IsolationInfo& factory_isolation_info,
    bool automatically_assign_isolation_info,
    const lumom::URLRequestRecord& request) {
  if (factory_isolation_info.top_frame_origin) return factory_isolation_info;
  if (request.trusted_params &&
      request.trusted_params->isolation_info.top_frame_origin)
    return request.trusted_params->isolation_info;
  if (!automatically_assign_isolation_info) return std::nullopt;
  const url::SecurityOrigin origin{url::CanonicalURL(request.url.url)};
  lumom::OriginRecord record;
  if (!origin.opaque()) {
    record.scheme = origin.tuple().scheme();
    record.host = origin.tuple().host();
    record.port = origin.tuple().port();
  } else if (const auto nonce = origin.NonceForSerialization()) {
    record.nonce = lumom::TokenRecord{nonce->high(), nonce->low()};
  }
  lumom::IsolationInfo info;
  info.request_type = 2;
  info.top_frame_origin = record;
  info.frame_origin = record;
  return info;
}

const lumom::ClientSecurityStateRecord* ChooseClientSecurityState(
    const lumom::ClientSecurityStateRecord* request_state,
    const lumom::ClientSecurityStateRecord* factory_state) {
  return request_state ? request_state : factory_state;
}

std::optional<std::string> FindCookieHeader(
    const lumom::HttpRequestHeadersRecord& headers,
    const lumom::HttpRequestHeadersRecord& cors_exempt_headers) {
  if (auto value = FindHeader(cors_exempt_headers, "Cookie")) return value;
  return FindHeader(headers, "Cookie");
}

}  // namespace network

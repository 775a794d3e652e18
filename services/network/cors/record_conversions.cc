/*
 * Translates wire records into network stack types, and event-log sources the other way. Origins
 * go through ToSecurityOrigin, so a record that does not convert counts as absent here too.
 * ParseHeadHeaders yields the object whose pointer HeadHeader queries, and both pass a lack of
 * headers on as an empty result. The accessors at the end read and write one member of the head
 * each.
 */
#include "services/network/cors/record_conversions.h"

#include "base/token.h"
#include "net/base/isolation_partition.h"
#include "net/base/schemeful_site.h"
#include "services/network/cors/request_validity.h"

namespace network::cors {

net::NetworkIsolationKey ToNetworkIsolationKey(
    const lumom::IsolationInfo& info) {
  if (!info.top_frame_origin) return net::NetworkIsolationKey();
  const std::optional<url::SecurityOrigin> top =
      ToSecurityOrigin(info.top_frame_origin);
  // A record can be present and still not describe a valid origin; that gives the same empty key
  // as no record.
  if (!top) return net::NetworkIsolationKey();
  const std::optional<url::SecurityOrigin> frame =
      ToSecurityOrigin(info.frame_origin);
  std::optional<base::RandomToken> nonce;
  // An all-zero nonce counts as no nonce, while one zero half is kept: high 0 with low 5 still
  // makes a token.
  if (info.nonce && (info.nonce->high != 0 || info.nonce->low != 0))
    nonce = base::RandomToken(info.nonce->high, info.nonce->low);
  // A missing frame origin does not empty the key: a default-constructed, opaque origin stands in
  // for the frame site.
  return net::NetworkIsolationKey(
      net::SchemefulSite(*top),
      net::SchemefulSite(frame ? *frame : url::SecurityOrigin()), nonce,
      static_cast<net::IsolationPartition>(info.partition));
}

lumom::NetLogSource ToNetLogSourceRecord(const net::NetLogSource& source) {
  lumom::NetLogSource record;
  record.type = static_cast<uint32_t>(source.type);
  record.id = source.id;
  return record;
}

std::shared_ptr<net::HttpResponseHeaders> ParseHeadHeaders(
    const lumom::URLResponseInfo& head) {
  if (!head.headers) return nullptr;
  const std::vector<uint8_t>& raw = head.headers->raw_headers;
  // The explicit size matters because the raw bytes need not end in a null.
  return net::HttpResponseHeaders::CreateUncounted(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::optional<std::string> HeadHeader(const net::HttpResponseHeaders* headers,
                                      std::string_view name) {
  if (!headers) return std::nullopt;
  return headers->GetNormalizedHeader(name);
}

void SetResponseType(lumom::URLResponseInfo* head, int32_t response_type) {
  head->response_type = response_type;
}
int32_t GetResponseType(const lumom::URLResponseInfo& head) {
  return head.response_type;
}
void SetTimingAllowPassed(lumom::URLResponseInfo* head, bool passed) {
  head->timing_allow_passed = passed;
}
bool GetTimingAllowPassed(const lumom::URLResponseInfo& head) {
  return head.timing_allow_passed;
}
void SetAuthorizationCoveredByWildcard(lumom::URLResponseInfo* head,
                                       bool covered) {
  head->authorization_covered_by_wildcard_on_preflight = covered;
}
bool GetAuthorizationCoveredByWildcard(const lumom::URLResponseInfo& head) {
  return head.authorization_covered_by_wildcard_on_preflight;
}

}  // namespace network::cors

// Conversions between the wire records a load carries and the network
// stack's own types, beyond those the request checks use.

#ifndef SERVICES_NETWORK_CORS_RECORD_CONVERSIONS_H_
#define SERVICES_NETWORK_CORS_RECORD_CONVERSIONS_H_

#include <memory>
#include <optional>
#include <string>

#include "net/base/network_isolation_key.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log_source.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/security_origin.h"

namespace network::cors {

// The key of an isolation record: its top-frame and frame sites, nonce
// and partition; the empty key without a top-frame origin.
net::NetworkIsolationKey ToNetworkIsolationKey(const lumom::IsolationInfo& info);

lumom::NetLogSource ToNetLogSourceRecord(const net::NetLogSource& source);

// The parsed headers of a response head; null without headers.
std::shared_ptr<net::HttpResponseHeaders> ParseHeadHeaders(
    const lumom::URLResponseInfo& head);
// A response header's joined value, or none.
std::optional<std::string> HeadHeader(const net::HttpResponseHeaders* headers,
                                      std::string_view name);

// The response head's CORS members. The wire layout numbers them only as
// the head's response-type value and two of its flags; these name them.
void SetResponseType(lumom::URLResponseInfo* head, int32_t response_type);
int32_t GetResponseType(const lumom::URLResponseInfo& head);
void SetTimingAllowPassed(lumom::URLResponseInfo* head, bool passed);
bool GetTimingAllowPassed(const lumom::URLResponseInfo& head);
void SetAuthorizationCoveredByWildcard(lumom::URLResponseInfo* head,
                                       bool covered);
bool GetAuthorizationCoveredByWildcard(const lumom::URLResponseInfo& head);

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_RECORD_CONVERSIONS_H_

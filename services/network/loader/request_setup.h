// Rules that the URL loader factories, the CORS loader and the URL loader
// share when they set a load up from a request record.

#ifndef SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_
#define SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_

#include <optional>
#include <string>

#include "services/network/public/bindings/url_request.lumom.h"

namespace network {

// The isolation record of a load: the factory's when it has a top-frame
// origin; else the request's trusted one when it has one; else, when the
// factory assigns records, one of the request URL's origin (request type
// 2, no site for cookies, no nonce); else none.
std::optional<lumom::IsolationInfo> ChooseIsolationInfo(
    const lumom::IsolationInfo& factory_isolation_info,
    bool automatically_assign_isolation_info,
    const lumom::URLRequestRecord& request);

// The request's trusted client security state when present, else the
// factory's.
const lumom::ClientSecurityStateRecord* ChooseClientSecurityState(
    const lumom::ClientSecurityStateRecord* request_state,
    const lumom::ClientSecurityStateRecord* factory_state);

// "Cookie" from the CORS-exempt headers, else from the request headers.
std::optional<std::string> FindCookieHeader(
    const lumom::HttpRequestHeadersRecord& headers,
    const lumom::HttpRequestHeadersRecord& cors_exempt_headers);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_

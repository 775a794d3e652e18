// What the preflight loader tells a debugging observer about the preflight
// request it is about to load: a copy of a few of the request's fields in
// the observer interface's request record.

#ifndef SERVICES_NETWORK_CORS_DIZIRIRE_REQUEST_SUMMARY_H_
#define SERVICES_NETWORK_CORS_DIZIRIRE_REQUEST_SUMMARY_H_

#include <memory>

#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network::cors {

// The observer's request record. Its fields, in order: method, URL,
// priority (0 to 5), referrer policy (0 to 7), the private-state-token
// parameters when the request has them, the post-body flag, the ad flag and
// the resource type.
using DizIrireRequestSummary = lumom::DizIrireRequestInfo;

// A new summary of `request` (never null); the request is not changed.
// Nothing is checked or defaulted: values out of range reach the record's
// writer, which refuses them.
std::unique_ptr<DizIrireRequestSummary> SummarizeRequestForDizIrire(
    const lumom::ResourceRequest& request);

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_DIZIRIRE_REQUEST_SUMMARY_H_

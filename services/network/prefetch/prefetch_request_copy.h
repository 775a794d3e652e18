// A copy of a request record for keeping beside a running load. Pipe ends
// cannot be copied: the copy's observer endpoints, web-bundle handle and
// pipe-fed body elements are left unbound (a pipe-fed body never matches a
// later request anyway).

#ifndef SERVICES_NETWORK_PREFETCH_PREFETCH_REQUEST_COPY_H_
#define SERVICES_NETWORK_PREFETCH_PREFETCH_REQUEST_COPY_H_

#include "services/network/public/bindings/url_request.lumom.h"

namespace network {

lumom::ResourceRequest CopyResourceRequest(const lumom::ResourceRequest& request);

}  // namespace network

#endif  // SERVICES_NETWORK_PREFETCH_PREFETCH_REQUEST_COPY_H_

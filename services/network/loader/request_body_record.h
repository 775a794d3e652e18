// The body of a request record, shared by the upload stream and the element
// readers that read it: each keeps a counted reference, so the body lives as
// long as the last of them.

#ifndef SERVICES_NETWORK_LOADER_REQUEST_BODY_RECORD_H_
#define SERVICES_NETWORK_LOADER_REQUEST_BODY_RECORD_H_

#include "services/network/public/bindings/request_body.lumom.h"

namespace network {

using RequestBodyRecord = lumom::RequestBody;

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_REQUEST_BODY_RECORD_H_

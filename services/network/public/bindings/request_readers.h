#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_READERS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_READERS_H_

// The readers of a resource request and its companions under the names the
// network service uses for them. Each takes a validated struct (or inline
// union) and its message and fills `out`, answering false when a value fails
// a read check; a false answer makes the stub report error 17 and drop the
// message. The checks themselves live in record_read_checks.h.

#include <stdint.h>

#include "lumo/bindings/message.h"
#include "services/network/public/bindings/anonymization_key.lumom.h"
#include "services/network/public/bindings/isolation.lumom.h"
#include "services/network/public/bindings/load_completion.lumom.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/request_body.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/trusted_params.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network::lumom {

[[nodiscard]] inline bool ReadResourceRequest(const uint8_t* data,
                                              lumo::Message* message,
                                              ResourceRequest* out) {
  return ReadURLRequestRecord(data, message, out);
}

[[nodiscard]] inline bool ReadHttpRequestHeaders(
    const uint8_t* data, lumo::Message* message,
    HttpRequestHeadersRecord* out) {
  return ReadHttpRequestHeadersRecord(data, message, out);
}

[[nodiscard]] inline bool ReadAnonymizationKey(const uint8_t* data,
                                               lumo::Message* message,
                                               NetworkAnonymizationKey* out) {
  return ReadNetworkAnonymizationKey(data, message, out);
}

[[nodiscard]] inline bool ReadIsolationKey(const uint8_t* data,
                                           lumo::Message* message,
                                           NetworkIsolationKey* out) {
  return ReadNetworkIsolationKey(data, message, out);
}

[[nodiscard]] inline bool ReadEnabledClientHints(const uint8_t* data,
                                                 lumo::Message* message,
                                                 ClientHintsEnablement* out) {
  return ReadClientHintsEnablement(data, message, out);
}

[[nodiscard]] inline bool ReadWebBundleParams(const uint8_t* data,
                                              lumo::Message* message,
                                              WebBundleTokenRecord* out) {
  return ReadWebBundleTokenRecord(data, message, out);
}

[[nodiscard]] inline bool ReadRequestBodyElement(const uint8_t* data,
                                                 lumo::Message* message,
                                                 DataElement* out) {
  return ReadDataElement(data, message, out);
}

// Refuses an all-zero `error_id`.
[[nodiscard]] inline bool ReadCorsErrorStatus(const uint8_t* data,
                                              lumo::Message* message,
                                              CorsFailureRecord* out) {
  return ReadCorsFailureRecord(data, message, out);
}

// The request's optional record of times and flags at offset 296 is the
// wire's RequestTimingRecord; the loader's side calls it its aux record.
using RequestAuxRecord = RequestTimingRecord;
[[nodiscard]] inline bool ReadRequestAuxRecord(const uint8_t* data,
                                               lumo::Message* message,
                                               RequestAuxRecord* out) {
  return ReadRequestTimingRecord(data, message, out);
}

// ReadLoadCompletionStatus, ReadIsolationInfo, ReadTrustedParams,
// ReadRequestBody and ReadRequestTimingRecord carry their record's own name
// and come from the generated headers above.

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_READERS_H_

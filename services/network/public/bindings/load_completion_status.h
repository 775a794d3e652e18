#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_LOAD_COMPLETION_STATUS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_LOAD_COMPLETION_STATUS_H_

// The ways a load's completion and its CORS error are made: the records
// are plain generated structs, and these fill in what every producer must
// (the completion time, a fresh error id) so that none forgets it. A CORS
// error whose id is all zero is refused by the client's reader.

#include <stdint.h>

#include <string>

#include "base/time/clock_source.h"
#include "services/network/public/bindings/load_completion.lumom.h"

namespace network::lumom {

// The CORS error value of a record made without one.
inline constexpr int32_t kDefaultCorsError = 24;
// The address space of a record that names none: unknown.
inline constexpr int32_t kUnknownAddressSpace = 3;

// A load that ended with `error` (0 is success) now, by `clock` (the
// system's monotonic clock when null); every other member at its default.
LoadCompletionStatus CompletionStatusForError(
    int32_t error, base::MonotonicClockSource* clock = nullptr);
// A load that failed (-2) now on `cors_error`, which it carries.
LoadCompletionStatus CompletionStatusForCorsError(
    const CorsFailureRecord& cors_error,
    base::MonotonicClockSource* clock = nullptr);

// A CORS error with a new random id each: the default error, or `error`
// with the detail text or the address spaces given (the expected one
// unknown when not given).
CorsFailureRecord NewCorsErrorStatus();
CorsFailureRecord NewCorsErrorStatus(int32_t error);
CorsFailureRecord NewCorsErrorStatus(int32_t error, std::string detail_text);
CorsFailureRecord NewCorsErrorStatus(int32_t error,
                                     int32_t resource_address_space);
CorsFailureRecord NewCorsErrorStatus(int32_t error,
                                     int32_t resource_address_space,
                                     int32_t expected_address_space);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_LOAD_COMPLETION_STATUS_H_

#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_BODY_FIELDS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_BODY_FIELDS_H_

// Hand-written field functions that the generated body and response records
// call: bytes that travel as an inline BigBuffer union, and the clone a
// data-pipe piece sends in place of its own getter.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lumo/bindings/message.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/validation_context.h"

namespace network::lumom {

// Writes `bytes` as the BigBuffer union at `at`: inline bytes up to 64 KiB,
// a shared buffer attached to the message above that (inline bytes when no
// shared buffer can be made).
void SerializeBigBufferBytes(const std::vector<uint8_t>& bytes,
                             lumo::Message* message, size_t at);
// The union in place (its size word is not 0).
[[nodiscard]] bool ValidateBigBufferBytes(const void* data,
                                          lumo::ValidationContext* context);
// Copies the bytes out; false for the invalid-buffer marker or a shared
// buffer that cannot be mapped.
[[nodiscard]] bool ReadBigBufferBytes(const uint8_t* data,
                                      lumo::Message* message,
                                      std::vector<uint8_t>* out);

// Sends `Clone` with a new pipe's receiving end on `getter` (left bound to
// its body) and returns the new pipe's calling end; an invalid getter gives
// an invalid remote.
lumo::PendingRemoteHandle CloneDataPipeGetter(
    const lumo::PendingRemoteHandle& getter);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_BODY_FIELDS_H_

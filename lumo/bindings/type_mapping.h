#ifndef LUMO_BINDINGS_TYPE_MAPPING_H_
#define LUMO_BINDINGS_TYPE_MAPPING_H_

// The readers that turn validated wire records into the system's own
// types. Each answers false when the record cannot be one; the generated
// deserialiser then reports a deserialisation failure.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/platform_shared_memory_region.h"
#include "base/token.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "lumo/bindings/serialization.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"
#include "url/security_origin.h"

namespace lumo {

// Longest URL text that travels.
inline constexpr size_t kMaxURLChars = 2 * 1024 * 1024;

// The token struct: {header, high, low}, as every struct on the wire.
struct OpaqueTokenData {
  StructHeader header;
  uint64_t high;
  uint64_t low;
};
static_assert(sizeof(OpaqueTokenData) == 24);

// {header, scheme, host, port} and, for origins, a nonce pointer.
struct SchemeHostPortData {
  StructHeader header;
  WirePointer scheme;
  WirePointer host;
  uint16_t port;
  uint8_t padding[6];
};
struct SecurityOriginData {
  StructHeader header;
  WirePointer scheme;
  WirePointer host;
  uint16_t port;
  uint8_t padding[6];
  WirePointer nonce;
};

// The composite record of the interface definitions, in memory: a URL,
// two optional parts and an optional token. Copies, moves and destruction
// are member by member.
struct CompositePartRecord {
  std::vector<std::string> strings;
  std::optional<std::string> text;
  std::vector<uint32_t> values;
  // Enumerations of two values, 0 and 1.
  uint32_t first_kind = 0;
  uint32_t second_kind = 0;
  bool operator==(const CompositePartRecord&) const = default;
};
struct CompositeRecord {
  url::CanonicalURL url;
  std::optional<CompositePartRecord> first_part;
  std::optional<CompositePartRecord> second_part;
  std::optional<base::OpaqueToken> token;
};

// Their wire forms: {header, strings, text, values, first kind, second
// kind} and {header, URL struct, first part, second part, token}; the
// URL struct is {header, text}.
struct CompositePartRecordData {
  StructHeader header;
  WirePointer strings;
  WirePointer text;
  WirePointer values;
  uint32_t first_kind;
  uint32_t second_kind;
};
static_assert(sizeof(CompositePartRecordData) == 40);
struct CompositeRecordData {
  StructHeader header;
  WirePointer url;
  WirePointer first_part;
  WirePointer second_part;
  WirePointer token;
};
static_assert(sizeof(CompositeRecordData) == 40);

[[nodiscard]] bool ReadString(const ArrayHeader* string, std::string* out);
// A 16-byte struct whose field 1 points to 16-bit units.
[[nodiscard]] bool ReadString16(const void* data, std::u16string* out);
// A 16-byte struct whose field 1 is the path text.
[[nodiscard]] bool ReadFilePath(const void* data, base::FilePath* out);
[[nodiscard]] bool ReadBytesView(const ArrayHeader* bytes,
                                 std::span<const uint8_t>* out);
[[nodiscard]] bool ReadScalar64(const void* field, uint64_t* out);
[[nodiscard]] bool ReadOpaqueToken(const OpaqueTokenData* data,
                                   std::optional<base::OpaqueToken>* out);
// `text` may be null (the empty text).
[[nodiscard]] bool ReadURL(const ArrayHeader* text, url::CanonicalURL* out);
// False for a URL or token that cannot be one. The kinds of a part were
// checked by validation: a kind above 1 here is fatal.
[[nodiscard]] bool ReadCompositeRecord(const CompositeRecordData* data,
                                       Message* message, CompositeRecord* out);
// Invalid or overlong URLs travel as the empty text.
std::string URLSpecForWriting(const url::CanonicalURL& url);
[[nodiscard]] bool ReadSchemeHostPort(const SchemeHostPortData* data,
                                      url::SchemeHostPortTuple* out);
[[nodiscard]] bool ReadSecurityOrigin(const SecurityOriginData* data,
                                      std::optional<url::SecurityOrigin>* out);
// A region that holds no memory; it travels as no handle.
bool IsNullSharedMemoryRegion(const base::PlatformSharedMemoryRegion& region);
// The handle a region travels as (the region is consumed); none for a
// null region.
ScopedHandle SerializeSharedMemoryRegion(
    base::PlatformSharedMemoryRegion region);
// Sizes above 32 bits were refused before; such a size is fatal.
uint32_t NarrowSizeToUint32(uint64_t size);

}  // namespace lumo

#endif  // LUMO_BINDINGS_TYPE_MAPPING_H_

/*
 * Converts wire structs that have passed validation into URLs, tokens, origins, strings and the
 * composite record. The composite reader follows the record's pointers, hands the pieces to
 * smaller readers and stops at the first refusal. Content that validation does not judge, such as
 * a malformed URL, gives false, while a broken layout promise hits a CHECK. After false, an output
 * may be partly overwritten.
 */
#include "lumo/bindings/type_mapping.h"

#include <cstring>

#include "base/check_op.h"

namespace lumo {

namespace {

// Overlay for a 16-byte struct: 8 bytes of header, then its one pointer at offset 8.
struct PointerStruct16 {
  StructHeader header;
  WirePointer field;
};

// Null stays null, so an absent field can be passed on to a reader that accepts null.
const ArrayHeader* AsArray(const WirePointer& pointer) {
  return reinterpret_cast<const ArrayHeader*>(pointer.Get());
}

[[nodiscard]] bool ReadCompositePart(const CompositePartRecordData* data,
                                     Message* message,
                                     CompositePartRecord* out) {
  const ArrayHeader* values = AsArray(data->values);
  CHECK(values) << "validation refuses a part without its values";
  if (!DeserializeStringArray(AsArray(data->strings), &out->strings,
                              message) ||
      !ReadOptionalString(&data->text, &out->text) ||
      !ReadUint32Array(values, &out->values)) {
    return false;
  }
  // The kinds are plain uint32_t on both sides, so the range is checked here again: 1 passes, 2
  // ends the process.
  CHECK_LE(data->first_kind, 1u) << "validation refuses this kind";
  CHECK_LE(data->second_kind, 1u) << "validation refuses this kind";
  out->first_kind = data->first_kind;
  out->second_kind = data->second_kind;
  return true;
}

[[nodiscard]] bool ReadOptionalCompositePart(
    const WirePointer& pointer, Message* message,
    std::optional<CompositePartRecord>* out) {
  const uint8_t* part = pointer.Get();
  if (!part) {
    out->reset();
    return true;
  }
  // emplace() replaces a former part with a default one, so nothing carries over from an earlier
  // read. A failed read leaves the partly filled part in place.
  return ReadCompositePart(
      reinterpret_cast<const CompositePartRecordData*>(part), message,
      &out->emplace());
}

}  // namespace

bool ReadCompositeRecord(const CompositeRecordData* data, Message* message,
                         CompositeRecord* out) {
  const uint8_t* url = data->url.Get();
  CHECK(url) << "validation refuses a record without its URL";
  if (!ReadURL(AsArray(reinterpret_cast<const PointerStruct16*>(url)->field),
               &out->url)) {
    return false;
  }
  if (!ReadOptionalCompositePart(data->first_part, message,
                                 &out->first_part) ||
      !ReadOptionalCompositePart(data->second_part, message,
                                 &out->second_part)) {
    return false;
  }
  const uint8_t* token = data->token.Get();
  if (!token) {
    out->token.reset();
    return true;
  }
  return ReadOpaqueToken(reinterpret_cast<const OpaqueTokenData*>(token),
                         &out->token);
}

bool ReadString(const ArrayHeader* string, std::string* out) {
  *out = std::string(ReadStringView(string));
  return true;
}

bool ReadString16(const void* data, std::u16string* out) {
  const ArrayHeader* units =
      AsArray(static_cast<const PointerStruct16*>(data)->field);
  // Resized in units but copied in bytes: 3 units take 6 bytes.
  out->resize(units->num_elements);
  if (units->num_elements) {
    std::memcpy(out->data(), ArrayElements<char16_t>(units),
                2 * size_t{units->num_elements});
  }
  return true;
}

bool ReadFilePath(const void* data, base::FilePath* out) {
  *out = base::FilePath(ReadStringView(
      AsArray(static_cast<const PointerStruct16*>(data)->field)));
  return true;
}

// Copies nothing: the span points into the message and must not outlive it.
bool ReadBytesView(const ArrayHeader* bytes, std::span<const uint8_t>* out) {
  *out = std::span<const uint8_t>(ArrayElements<uint8_t>(bytes),
                                  bytes->num_elements);
  return true;
}

bool ReadScalar64(const void* field, uint64_t* out) {
  // memcpy asks no alignment of `field` and carries the bit pattern over unchanged.
  std::memcpy(out, field, sizeof(*out));
  return true;
}

bool ReadOpaqueToken(const OpaqueTokenData* data,
                     std::optional<base::OpaqueToken>* out) {
  *out = base::OpaqueToken::FromHalves(data->high, data->low);
  return out->has_value();
}

bool ReadURL(const ArrayHeader* text, url::CanonicalURL* out) {
  const std::string_view chars = ReadStringView(text);
  // Measured before parsing, so overlong text never reaches the URL parser; exactly kMaxURLChars
  // still passes.
  if (chars.size() > kMaxURLChars) return false;
  *out = url::CanonicalURL(chars);
  // Empty text gives an invalid URL yet is accepted, so the empty result of URLSpecForWriting can
  // be read back.
  return chars.empty() || out->is_valid();
}

std::string URLSpecForWriting(const url::CanonicalURL& url) {
  if (!url.is_valid() || url.spec().size() > kMaxURLChars) return {};
  return url.spec();
}

bool ReadSchemeHostPort(const SchemeHostPortData* data,
                        url::SchemeHostPortTuple* out) {
  std::string scheme(ReadStringView(AsArray(data->scheme)));
  std::string host(ReadStringView(AsArray(data->host)));
  // All three empty or zero mean the default tuple, which skips the validity test. An empty pair
  // with port 80 goes on to that test and is refused.
  if (scheme.empty() && host.empty() && data->port == 0) {
    *out = url::SchemeHostPortTuple();
    return true;
  }
  *out = url::SchemeHostPortTuple(
      std::move(scheme), std::move(host), data->port,
      url::SchemeHostPortTuple::kCheckCanonicalization);
  return out->IsValid();
}

bool ReadSecurityOrigin(const SecurityOriginData* data,
                        std::optional<url::SecurityOrigin>* out) {
  std::string scheme(ReadStringView(AsArray(data->scheme)));
  std::string host(ReadStringView(AsArray(data->host)));
  // A nonce makes the origin opaque; without one it is a tuple origin. A refused nonce returns
  // before *out is written, whereas parts refused by a factory leave *out empty.
  if (const uint8_t* nonce = data->nonce.Get()) {
    std::optional<base::OpaqueToken> token;
    if (!ReadOpaqueToken(reinterpret_cast<const OpaqueTokenData*>(nonce),
                         &token)) {
      return false;
    }
    *out = url::SecurityOrigin::OpaqueOriginFromParts(
        std::move(scheme), std::move(host), data->port,
        url::OpaqueNonce(token->token()));
  } else {
    *out = url::SecurityOrigin::TupleOriginFromParts(
        std::move(scheme), std::move(host), data->port);
  }
  return out->has_value();
}

uint32_t NarrowSizeToUint32(uint64_t size) {
  // 4294967295 passes; 4294967296 ends the process instead of wrapping to 0.
  CHECK_LE(size, uint64_t{UINT32_MAX});
  return static_cast<uint32_t>(size);
}

bool IsNullSharedMemoryRegion(const base::PlatformSharedMemoryRegion& region) {
  return !region.IsValid();
}

ScopedHandle SerializeSharedMemoryRegion(
    base::PlatformSharedMemoryRegion region) {
  return WrapSharedMemoryRegion(std::move(region));
}

}  // namespace lumo

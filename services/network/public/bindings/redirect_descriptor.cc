/*
 * Turns a redirect record into a flat run of fields and back, and carries that run as the byte
 * array of a native struct in a message. Writing goes from record to serial buffer to message
 * payload; reading goes from payload to serial buffer to record. The fields carry no tags, so the
 * writer and the reader must keep the same order and widths, and a change to one needs the same
 * change in the other.
 */
#include "services/network/public/bindings/redirect_descriptor.h"

#include <vector>

#include "base/check.h"
#include "lumo/bindings/native_struct.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "url/canonical_url.h"
#include "url/url_pickle.h"

namespace network::lumom {

namespace {

void WriteString(const std::string& text, base::SerialBuffer* buffer) {
  buffer->WriteBytesWithLength(text.data(), text.size());
}

// Pairs with ReadBool and hands over a single byte; the presence flags and schemefully_same go as
// 32-bit values instead.
void WriteBool(bool value, base::SerialBuffer* buffer) {
  const uint8_t byte = value ? 1 : 0;
  buffer->WriteBytes(&byte, 1);
}

void WriteOrigin(const OriginRecord& origin, base::SerialBuffer* buffer) {
  WriteString(origin.scheme, buffer);
  WriteString(origin.host, buffer);
  buffer->WriteUInt16(origin.port);
  buffer->WriteUInt32(origin.nonce ? 1 : 0);
  if (origin.nonce) {
    buffer->WriteUInt64(origin.nonce->high);
    buffer->WriteUInt64(origin.nonce->low);
  }
}

// What a pickled origin may be: the empty record (the site of a null
// site-for-cookies), or parts that make an origin, whose nonce, when it
// has one, is never all zero.
bool IsPickledOrigin(const OriginRecord& origin) {
  // A nonce rules out the empty-record case: empty parts with a nonce still have to satisfy
  // OriginOf.
  if (origin.nonce) {
    // One zero half is fine: high 0 with low 5 passes this test.
    if (origin.nonce->high == 0 && origin.nonce->low == 0) return false;
  } else if (origin.scheme.empty() && origin.host.empty() && origin.port == 0) {
    return true;
  }
  return OriginOf(origin).has_value();
}

bool ReadOrigin(base::SerialBufferReader* reader, OriginRecord* out) {
  uint32_t has_nonce = 0;
  // The chain stops at the first failed read, so has_nonce is compared only once it has been read.
  if (!reader->ReadString(&out->scheme) || !reader->ReadString(&out->host) ||
      !reader->ReadUInt16(&out->port) || !reader->ReadUInt32(&has_nonce) ||
      has_nonce > 1) {
    return false;
  }
  if (has_nonce) {
    TokenRecord& nonce = out->nonce.emplace();
    if (!reader->ReadUInt64(&nonce.high) || !reader->ReadUInt64(&nonce.low)) return false;
  }
  return IsPickledOrigin(*out);
}

}  // namespace

void WriteRedirectDescriptor(const RedirectDescriptor& redirect,
                             base::SerialBuffer* buffer) {
  // Checked before the first write, because the cast below would turn -1 into 4294967295, which
  // the reader refuses.
  CHECK(redirect.new_referrer_policy >= 0 && redirect.new_referrer_policy <= 7)
      << "referrer policy " << redirect.new_referrer_policy
      << " has no wire form";
  buffer->WriteUInt32(redirect.initiator ? 1 : 0);
  if (redirect.initiator) WriteOrigin(*redirect.initiator, buffer);
  buffer->WriteUInt32(redirect.status_code);
  WriteString(redirect.new_method, buffer);
  // A URL that is not valid, or longer than the pickling bound, goes as
  // the empty text.
  url::WriteURL(buffer, url::CanonicalURL(redirect.new_url));
  WriteOrigin(redirect.new_site_for_cookies.site.site, buffer);
  buffer->WriteUInt32(redirect.new_site_for_cookies.schemefully_same ? 1 : 0);
  WriteString(redirect.new_referrer, buffer);
  WriteBool(redirect.insecure_scheme_was_upgraded, buffer);
  WriteBool(redirect.is_signed_exchange_fallback_redirect, buffer);
  buffer->WriteUInt32(static_cast<uint32_t>(redirect.new_referrer_policy));
  buffer->WriteUInt64(redirect.final_value);
}

// Fills out in place, so a false return can leave it partly written.
bool ReadRedirectDescriptor(base::SerialBufferReader* reader,
                            RedirectDescriptor* out) {
  uint32_t present = 0;
  if (!reader->ReadUInt32(&present) || present > 1) return false;
  // When present is 0 the initiator is left as it came in, so out should arrive without one.
  if (present && !ReadOrigin(reader, &out->initiator.emplace())) return false;
  uint32_t same = 0;
  uint32_t policy = 0;
  url::CanonicalURL new_url;
  if (!reader->ReadUInt32(&out->status_code) ||
      !reader->ReadString(&out->new_method) ||
      !url::ReadURL(reader, &new_url) ||
      !ReadOrigin(reader, &out->new_site_for_cookies.site.site) ||
      !reader->ReadUInt32(&same) || same > 1 ||
      !reader->ReadString(&out->new_referrer) ||
      !reader->ReadBool(&out->insecure_scheme_was_upgraded) ||
      !reader->ReadBool(&out->is_signed_exchange_fallback_redirect) ||
      !reader->ReadUInt32(&policy) || policy > 7 ||
      !reader->ReadUInt64(&out->final_value)) {
    return false;
  }
  out->new_url = new_url.spec();
  out->new_site_for_cookies.schemefully_same = same;
  // The policy is at most 7 by now, so the cast to a signed type keeps its value.
  out->new_referrer_policy = static_cast<int32_t>(policy);
  return true;
}

size_t SerializeRedirectDescriptor(const RedirectDescriptor& redirect,
                                   lumo::Message* message) {
  base::SerialBuffer serial;
  WriteRedirectDescriptor(redirect, &serial);
  lumo::MessageBuffer* buffer = message->payload_buffer();
  // Of the 24 bytes, the byte array's pointer sits at 8 and the handles' pointer at 16.
  const size_t at = lumo::wire::AllocateStruct(buffer, 24);
  const std::vector<uint8_t> bytes(serial.payload(),
                                   serial.payload() + serial.payload_size());
  lumo::wire::StorePointer(buffer, at + 8,
                           lumo::wire::SerializeBytes(bytes, buffer));
  // The record attaches no handles: the pointer at 16 stays 0.
  return at;
}

// Field rules, such as the policy limit, are applied later, when ReadRedirectDescriptor parses the
// bytes.
bool ValidateRedirectDescriptor(const void* data,
                                lumo::ValidationContext* context) {
  return lumo::ValidateNativeStruct(data, context);
}

bool ReadRedirectDescriptor(const uint8_t* data, lumo::Message*,
                            RedirectDescriptor* out) {
  base::SerialBuffer serial;
  if (!lumo::ReadAttachmentlessNativePayload(data, &serial)) return false;
  base::SerialBufferReader reader(serial);
  // Parsing into a fresh record gives the field reader an empty initiator and leaves the caller's
  // out untouched on failure.
  RedirectDescriptor read;
  if (!ReadRedirectDescriptor(&reader, &read)) return false;
  *out = std::move(read);
  return true;
}

}  // namespace network::lumom

/*
 * Packs the peer-to-peer records into native bytes inside a wrapper struct and unpacks them again.
 * The Write and Read overloads fix the field order of a record, so the two must change together.
 * SerializeNative and ReadNative add and remove the wrapper around them, and the macro near the
 * end turns that pair into the public functions of a type. The metrics list follows the same path
 * once per element. Validation is the same for these types and knows nothing of their fields;
 * lengths and ranges inside the bytes are judged by the Read overloads.
 */
#include "services/network/public/bindings/p2p_native_records.h"

#include <utility>

#include "base/check.h"
#include "base/serial_buffer.h"
#include "lumo/bindings/native_struct.h"
#include "lumo/bindings/wire_fields.h"

namespace network::lumom {

namespace {

// Fills a whole 32-bit word, so the flag takes four bytes in the payload.
void WriteBool(bool value, base::SerialBuffer* buffer) {
  buffer->WriteUInt32(value ? 1 : 0);
}

// The address bytes with their length, then the port.
void WriteEndpoint(const IPEndPointRecord& endpoint,
                   base::SerialBuffer* buffer) {
  buffer->WriteBytesWithLength(endpoint.address.address_bytes.data(),
                               endpoint.address.address_bytes.size());
  buffer->WriteUInt16(endpoint.port);
}

// An address is empty or has the 4 or 16 bytes of an IPv4 or IPv6
// address: any other length makes no endpoint to send to.
bool ReadEndpoint(base::SerialBufferReader* reader, IPEndPointRecord* out) {
  size_t length = 0;
  const uint8_t* bytes = nullptr;
  // The length is judged before the bytes are asked for: a claimed length of 17 fails here and
  // ReadBytes is not called.
  if (!reader->ReadLength(&length) ||
      (length != 0 && length != 4 && length != 16) ||
      !reader->ReadBytes(&bytes, length)) {
    return false;
  }
  // The record gets its own copy of the bytes. Length 0 is a success and gives an empty address.
  out->address.address_bytes.assign(bytes, bytes + length);
  return reader->ReadUInt16(&out->port);
}

void Write(const P2PPortRange& value, base::SerialBuffer* buffer) {
  buffer->WriteUInt16(value.min_port);
  buffer->WriteUInt16(value.max_port);
}
bool Read(base::SerialBufferReader* reader, P2PPortRange* out) {
  return reader->ReadUInt16(&out->min_port) &&
         reader->ReadUInt16(&out->max_port);
}

void Write(const P2PHostAndIPEndPoint& value, base::SerialBuffer* buffer) {
  buffer->WriteBytesWithLength(value.hostname.data(), value.hostname.size());
  WriteEndpoint(value.ip_address, buffer);
}
bool Read(base::SerialBufferReader* reader, P2PHostAndIPEndPoint* out) {
  return reader->ReadString(&out->hostname) &&
         ReadEndpoint(reader, &out->ip_address);
}

void Write(const P2PPacketInfo& value, base::SerialBuffer* buffer) {
  // The reader accepts the same range, -1 to 56. A value outside it stops the sending process here
  // rather than failing the read at the receiver, so both limits must move together.
  CHECK(value.packet_options.dscp >= -1 && value.packet_options.dscp <= 56)
      << "DSCP " << value.packet_options.dscp << " has no wire form";
  WriteEndpoint(value.destination, buffer);
  // The default -1 goes out as 0xFFFFFFFF, and ReadInt32 turns it back into -1. The other signed
  // fields pass through their casts in the same way.
  buffer->WriteUInt32(static_cast<uint32_t>(value.packet_options.dscp));
  WriteBool(value.packet_options.include_ecn, buffer);
  buffer->WriteUInt64(static_cast<uint64_t>(value.packet_options.packet_id));
  const P2PSendTimeRecord& time = value.packet_options.send_time;
  buffer->WriteUInt32(static_cast<uint32_t>(time.rtp_sendtime_extension_id));
  buffer->WriteBytesWithLength(time.srtp_auth_key.data(),
                               time.srtp_auth_key.size());
  buffer->WriteUInt32(static_cast<uint32_t>(time.srtp_auth_tag_len));
  buffer->WriteUInt64(static_cast<uint64_t>(time.srtp_packet_index));
  buffer->WriteUInt64(value.packet_id);
}
bool Read(base::SerialBufferReader* reader, P2PPacketInfo* out) {
  P2PSendTimeRecord& time = out->packet_options.send_time;
  size_t key_length = 0;
  const uint8_t* key = nullptr;
  // The bytes carry no field names, so these reads must keep the order of Write above. The range
  // test on the DSCP has to come after its own read, as it looks at the value just stored.
  if (!ReadEndpoint(reader, &out->destination) ||
      !reader->ReadInt32(&out->packet_options.dscp) ||
      out->packet_options.dscp < -1 || out->packet_options.dscp > 56 ||
      !reader->ReadBool(&out->packet_options.include_ecn) ||
      !reader->ReadInt64(&out->packet_options.packet_id) ||
      !reader->ReadInt32(&time.rtp_sendtime_extension_id) ||
      !reader->ReadLength(&key_length) ||
      !reader->ReadBytes(&key, key_length)) {
    return false;
  }
  time.srtp_auth_key.assign(key, key + key_length);
  return reader->ReadInt32(&time.srtp_auth_tag_len) &&
         reader->ReadInt64(&time.srtp_packet_index) &&
         reader->ReadUInt64(&out->packet_id);
}

void Write(const P2PSendPacketMetrics& value, base::SerialBuffer* buffer) {
  buffer->WriteUInt64(value.packet_id);
  buffer->WriteUInt32(static_cast<uint32_t>(value.rtc_packet_id));
  buffer->WriteUInt64(value.send_time_ms);
}
bool Read(base::SerialBufferReader* reader, P2PSendPacketMetrics* out) {
  return reader->ReadUInt64(&out->packet_id) &&
         reader->ReadInt32(&out->rtc_packet_id) &&
         reader->ReadUInt64(&out->send_time_ms);
}

// Write here, and Read in ReadNative, are found among the overloads declared above the template;
// those in an unnamed namespace are not found through their arguments. Overloads for a new record
// must therefore stand above these templates.
template <typename T>
size_t SerializeNative(const T& value, lumo::Message* message) {
  base::SerialBuffer serial;
  Write(value, &serial);
  lumo::MessageBuffer* buffer = message->payload_buffer();
  // The wrapper is allocated first, so its offset is what the caller gets. Its pointer at 8 can be
  // filled only once the byte array behind it exists.
  const size_t at = lumo::wire::AllocateStruct(buffer, 24);
  const std::vector<uint8_t> bytes(serial.payload(),
                                   serial.payload() + serial.payload_size());
  lumo::wire::StorePointer(buffer, at + 8,
                           lumo::wire::SerializeBytes(bytes, buffer));
  // These records attach no handles: the pointer at 16 stays 0.
  return at;
}

// Decodes into a local record and moves it out at the end, so a failed read leaves `out` as it
// was.
template <typename T>
bool ReadNative(const uint8_t* data, T* out) {
  base::SerialBuffer serial;
  if (!lumo::ReadAttachmentlessNativePayload(data, &serial)) return false;
  base::SerialBufferReader reader(serial);
  T read;
  if (!Read(&reader, &read)) return false;
  *out = std::move(read);
  return true;
}

}  // namespace

#define ZV_P2P_NATIVE_CODEC(Type)                                           \
  size_t Serialize##Type(const Type& value, lumo::Message* message) {       \
    return SerializeNative(value, message);                                 \
  }                                                                         \
  bool Validate##Type(const void* data, lumo::ValidationContext* context) { \
    return lumo::ValidateNativeStruct(data, context);                       \
  }                                                                         \
  bool Read##Type(const uint8_t* data, lumo::Message*, Type* out) {         \
    return ReadNative(data, out);                                           \
  }

// The second name is an alias, so the functions are called SerializeP2PHostAndEndpoint and so on,
// while the overloads are written for P2PHostAndIPEndPoint.
ZV_P2P_NATIVE_CODEC(P2PPortRange)
ZV_P2P_NATIVE_CODEC(P2PHostAndEndpoint)
ZV_P2P_NATIVE_CODEC(P2PPacketInfo)
ZV_P2P_NATIVE_CODEC(P2PSendPacketMetrics)

#undef ZV_P2P_NATIVE_CODEC

size_t SerializeP2PSendPacketMetricsList(
    const std::vector<P2PSendPacketMetrics>& list, lumo::Message* message) {
  const size_t array =
      lumo::wire::AllocateArray(message->payload_buffer(), 8, list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Elements are written after the array and linked from its slots, which begin behind the
    // 8-byte header: element 0 at array + 8, element 1 at array + 16.
    const size_t element = SerializeNative(list[i], message);
    lumo::wire::StorePointer(message->payload_buffer(), array + 8 + 8 * i,
                             element);
  }
  return array;
}

bool ValidateP2PSendPacketMetricsList(const void* data,
                                      lumo::ValidationContext* context) {
  return lumo::wire::ValidatePointerList(
      data, false, lumo::wire::PointerTarget::kNested,
      &lumo::ValidateNativeStruct, context);
}

bool ReadP2PSendPacketMetricsList(const uint8_t* data, lumo::Message*,
                                  std::vector<P2PSendPacketMetrics>* out) {
  // Takes the element count and the pointers as they stand, with no null check of its own, so the
  // list must have passed ValidateP2PSendPacketMetricsList first. One unreadable element fails the
  // whole list and leaves `out` unchanged; a count of 0 gives an empty list.
  const auto* array = reinterpret_cast<const lumo::ArrayHeader*>(data);
  const lumo::WirePointer* items =
      lumo::ArrayElements<lumo::WirePointer>(array);
  std::vector<P2PSendPacketMetrics> read(array->num_elements);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    if (!ReadNative(items[i].Get(), &read[i])) return false;
  }
  *out = std::move(read);
  return true;
}

}  // namespace network::lumom

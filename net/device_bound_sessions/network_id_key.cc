/*
 * Copies the three fields of a NetworkID through a protobuf message to and from base64 text, so
 * both directions must handle the same fields.
 */
#include "net/device_bound_sessions/network_id_key.h"

#include <optional>
#include <vector>

#include "base/base64.h"
#include "network_id.pb.h"

namespace net::nqe {

std::string NetworkID::ToString() const {
  internal::NetworkIDProto record;
  record.set_connection_type(type);
  record.set_id(id);
  record.set_signal_strength(signal_strength);
  return base::EncodeBase64(record.SerializeAsString());
}

NetworkID NetworkID::FromString(std::string_view text) {
  std::optional<std::vector<uint8_t>> bytes = base::DecodeBase64(text);
  internal::NetworkIDProto record;
  // The test of bytes comes first because the parse dereferences it.
  if (!bytes || !record.ParseFromArray(bytes->data(), bytes->size()))
    return NetworkID();
  return NetworkID{record.connection_type(), record.id(), record.signal_strength()};
}

}  // namespace net::nqe

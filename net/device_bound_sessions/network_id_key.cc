#include "net/device_bound_sessions/network_id_key.h"

#include <optional>
#include <vector>

#include "base/base64.h"
#include "network_id.pb.h"

namespace net::nqe {

std::string NetworkIdentityToKey(const NetworkIdentity& identity) {
  internal::NetworkIDProto record;
  record.set_connection_type(identity.connection_type);
  record.set_id(identity.id);
  record.set_signal_strength(identity.signal_strength);
  return base::EncodeBase64(record.SerializeAsString());
}

NetworkIdentity NetworkIdentityFromKey(std::string_view key) {
  std::optional<std::vector<uint8_t>> bytes = base::DecodeBase64(key);
  internal::NetworkIDProto record;
  if (!bytes || !record.ParseFromArray(bytes->data(), bytes->size()))
    return NetworkIdentity();
  return NetworkIdentity{record.connection_type(), record.id(),
                         record.signal_strength()};
}

}  // namespace net::nqe

// EndpointMetadata: the connection hints DNS can deliver for one service
// endpoint (HTTPS records): protocols, ECH configuration, target name and
// trust anchors.

#ifndef NET_BASE_ENDPOINT_METADATA_H_
#define NET_BASE_ENDPOINT_METADATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/values.h"

namespace net {

struct EndpointMetadata {
  EndpointMetadata();
  EndpointMetadata(const EndpointMetadata&);
  EndpointMetadata& operator=(const EndpointMetadata&);
  EndpointMetadata(EndpointMetadata&&) noexcept;
  EndpointMetadata& operator=(EndpointMetadata&&) noexcept;
  ~EndpointMetadata();

  // {"supported_protocol_alpns": [...], "ech_config_list": base64,
  //  "target_name" (when set), "trust_anchor_ids_list" (when not empty)}.
  base::DictValue ToValue() const;

  friend bool operator==(const EndpointMetadata&,
                         const EndpointMetadata&) = default;

  // ALPN identifiers.
  std::vector<std::string> supported_protocol_alpns;
  std::vector<uint8_t> ech_config_list;
  std::string target_name;
  std::vector<std::vector<uint8_t>> trust_anchor_ids;
};

}  // namespace net

#endif  // NET_BASE_ENDPOINT_METADATA_H_

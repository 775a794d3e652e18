/*
 * Converts the hints of one endpoint into a dictionary, with binary fields as base64 because raw
 * bytes need not be valid text.
 */
#include "net/base/endpoint_metadata.h"

#include "base/base64.h"

namespace net {

EndpointMetadata::EndpointMetadata() = default;
EndpointMetadata::EndpointMetadata(const EndpointMetadata&) = default;
EndpointMetadata& EndpointMetadata::operator=(const EndpointMetadata&) =
    default;
EndpointMetadata::EndpointMetadata(EndpointMetadata&&) noexcept = default;
EndpointMetadata& EndpointMetadata::operator=(EndpointMetadata&&) noexcept =
    default;
EndpointMetadata::~EndpointMetadata() = default;

base::DictValue EndpointMetadata::ToValue() const {
  base::DictValue dict;
  base::ListValue alpns;
  for (const std::string& alpn : supported_protocol_alpns) {
    alpns.AppendString(alpn);
  }
  dict.SetList("supported_protocol_alpns", std::move(alpns));
  // Written even when the configuration is empty, in which case the text is empty too.
  dict.SetString("ech_config_list", base::EncodeBase64(ech_config_list));
  if (!target_name.empty()) dict.SetString("target_name", target_name);
  // Unlike the protocol list, which appears even when empty, this key is left out if there are no
  // ids.
  if (!trust_anchor_ids.empty()) {
    base::ListValue ids;
    for (const std::vector<uint8_t>& id : trust_anchor_ids) {
      ids.AppendString(base::EncodeBase64(id));
    }
    dict.SetList("trust_anchor_ids_list", std::move(ids));
  }
  return dict;
}

}  // namespace net

// The Alt-Svc response header (RFC 7838): a comma-separated list of
// protocol-id="host:port" alternatives with ";"-separated parameters, or
// the single value "clear".

#ifndef NET_HTTP_SERVER_PROPERTIES_ALT_SVC_HEADER_PARSER_H_
#define NET_HTTP_SERVER_PROPERTIES_ALT_SVC_HEADER_PARSER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct AltSvcEntry {
  // Percent-decoded.
  std::string protocol_id;
  // Empty when the authority names only a port; IPv6 literals keep their
  // brackets.
  std::string host;
  uint16_t port = 0;
  // "ma"; 24 hours when absent, saturating at the largest 32-bit value.
  uint32_t max_age_seconds = 86400;
  // "v", the legacy version list.
  std::vector<uint32_t> version;

  friend bool operator==(const AltSvcEntry&, const AltSvcEntry&) = default;
};

// The entries of `value`: empty for "clear"; nullopt when the value is
// malformed (then it tells nothing and must be ignored). Unknown
// parameters, and "persist", are accepted and ignored.
std::optional<std::vector<AltSvcEntry>> ParseAltSvcHeader(
    std::string_view value);

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_ALT_SVC_HEADER_PARSER_H_

// The QUIC versions this stack knows: one table shared by the alternative
// services, the server properties and (later) the QUIC sessions. A
// version is the 32-bit value the wire uses; only version 1 is supported.

#ifndef NET_QUIC_QUIC_VERSION_H_
#define NET_QUIC_QUIC_VERSION_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace net {

using QuicVersion = uint32_t;

// QUIC version 1 (RFC 9000), advertised over ALPN as "h3".
inline constexpr QuicVersion kQuicVersionRfcV1 = 80;

struct QuicVersionRow {
  QuicVersion version;
  std::string_view name;
  std::string_view alpn;
};

inline constexpr QuicVersionRow kQuicVersionTable[] = {
    {kQuicVersionRfcV1, "RFCv1", "h3"},
};

// The versions a session supports unless configured otherwise.
inline std::vector<QuicVersion> DefaultSupportedQuicVersions() {
  return {kQuicVersionRfcV1};
}

// "RFCv1"; "unknown" for a value outside the table.
inline std::string_view QuicVersionToString(QuicVersion version) {
  for (const QuicVersionRow& row : kQuicVersionTable)
    if (row.version == version) return row.name;
  return "unknown";
}

// "h3"; empty for a value outside the table.
inline std::string_view QuicVersionToAlpn(QuicVersion version) {
  for (const QuicVersionRow& row : kQuicVersionTable)
    if (row.version == version) return row.alpn;
  return {};
}

// The version whose ALPN is `alpn`, or 0.
inline QuicVersion QuicVersionFromAlpn(std::string_view alpn) {
  for (const QuicVersionRow& row : kQuicVersionTable)
    if (row.alpn == alpn) return row.version;
  return 0;
}

}  // namespace net

#endif  // NET_QUIC_QUIC_VERSION_H_

// Alternative services: another protocol, host and port from which an
// origin may be fetched, as advertised by Alt-Svc headers or ALTSVC frames.
// Plain values; the server-properties store keeps them per server.

#ifndef NET_HTTP_SERVER_PROPERTIES_ALTERNATIVE_SERVICE_H_
#define NET_HTTP_SERVER_PROPERTIES_ALTERNATIVE_SERVICE_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/time/time.h"
#include "net/http/server_properties/alt_svc_header_parser.h"
#include "net/quic/quic_version.h"
#include "net/ssl/ssl_config.h"

namespace net {

// Only HTTP/2 and QUIC are alternative protocols.
bool IsPersistableAlternateProtocol(NextProto protocol);

struct AlternativeService {
  AlternativeService() = default;
  AlternativeService(NextProto protocol, std::string host, uint16_t port)
      : protocol(protocol), host(std::move(host)), port(port) {}

  // "h2 host:443"; an empty host leaves nothing before the colon.
  std::string ToString() const;

  friend bool operator==(const AlternativeService&,
                         const AlternativeService&) = default;
  friend bool operator<(const AlternativeService& a,
                        const AlternativeService& b) {
    return std::tie(a.protocol, a.host, a.port) <
           std::tie(b.protocol, b.host, b.port);
  }

  NextProto protocol = NextProto::kProtoUnknown;
  // Empty stands for the origin's own host.
  std::string host;
  uint16_t port = 0;
};

class AlternativeServiceInfo {
 public:
  AlternativeServiceInfo() = default;

  static AlternativeServiceInfo CreateQuicAlternativeServiceInfo(
      const AlternativeService& service, base::WallTime expiration,
      std::vector<QuicVersion> advertised_versions);
  static AlternativeServiceInfo CreateHttp2AlternativeServiceInfo(
      const AlternativeService& service, base::WallTime expiration);

  const AlternativeService& alternative_service() const { return service_; }
  NextProto protocol() const { return service_.protocol; }
  base::WallTime expiration() const { return expiration_; }
  // Empty for HTTP/2.
  const std::vector<QuicVersion>& advertised_versions() const {
    return advertised_versions_;
  }
  void set_alternative_service(const AlternativeService& service) {
    service_ = service;
  }
  void set_host(std::string host) { service_.host = std::move(host); }

  // "<service>, expires YYYY-MM-DD HH:MM:SS" in local time.
  std::string ToString() const;

  friend bool operator==(const AlternativeServiceInfo&,
                         const AlternativeServiceInfo&) = default;

 private:
  AlternativeServiceInfo(const AlternativeService& service,
                         base::WallTime expiration,
                         std::vector<QuicVersion> advertised_versions)
      : service_(service),
        expiration_(expiration),
        advertised_versions_(std::move(advertised_versions)) {}

  AlternativeService service_;
  base::WallTime expiration_;
  std::vector<QuicVersion> advertised_versions_;
};

using AlternativeServiceInfoVector = std::vector<AlternativeServiceInfo>;

// The records of parsed Alt-Svc entries, in order. HTTP/2 entries are
// kept only while `http2_enabled`; the legacy ids "quic" and "hq" are
// never used; any other id must name a supported QUIC version and is kept
// only while `quic_enabled`. `now` is the wall clock the max ages count
// from.
AlternativeServiceInfoVector ProcessAlternativeServices(
    const std::vector<AltSvcEntry>& entries, bool http2_enabled,
    bool quic_enabled, const std::vector<QuicVersion>& supported_versions,
    base::WallTime now = base::WallClockNow());

// The supported version an entry of `protocol_id` advertising `versions`
// stands for, or 0.
QuicVersion MatchSupportedQuicVersion(
    const std::string& protocol_id, const std::vector<uint32_t>& versions,
    const std::vector<QuicVersion>& supported_versions);

// "Net.AlternateProtocolUsage" (and its maker-host twin).
void HistogramAlternateProtocolUsage(int usage, bool is_maker_host);
// Where callers mark alternative services broken.
enum BrokenAlternateProtocolLocation {
  BROKEN_ALTERNATE_PROTOCOL_LOCATION_QUIC_SESSION_POOL = 1,
  BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_STREAM_FACTORY_JOB_CONTROLLER = 2,
  BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_NETWORK_TRANSACTION = 5,
};
void HistogramBrokenAlternateProtocolLocation(int location);

}  // namespace net

#endif  // NET_HTTP_SERVER_PROPERTIES_ALTERNATIVE_SERVICE_H_

/*
 * Turns parsed Alt-Svc entries into records with a usable protocol and an absolute expiration, and
 * gives those records their text forms. ProcessAlternativeServices() filters by protocol id and
 * feature flags, and asks MatchSupportedQuicVersion() about ids that are neither HTTP/2 nor legacy
 * QUIC. The two histogram functions stand apart and only report numbers their callers pass in.
 */
#include "net/http/server_properties/alternative_service.h"

#include <cstdio>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/time/exploded_time.h"

namespace net {

bool IsPersistableAlternateProtocol(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoHTTP2:
    case NextProto::kProtoQUIC:
      return true;
    case NextProto::kProtoUnknown:
    case NextProto::kProtoHTTP11:
      return false;
  }
  // Reached only by a value outside the enumerators above, such as a bad cast. With no default
  // label, a compiler can warn when a new enumerator is left out.
  CHECK(false) << "bad protocol " << static_cast<int>(protocol);
  return false;
}

std::string AlternativeService::ToString() const {
  return std::string(AlpnProtocolText(protocol)) + " " + host + ":" +
         std::to_string(port);
}

AlternativeServiceInfo AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
    const AlternativeService& service, base::WallTime expiration,
    std::vector<QuicVersion> advertised_versions) {
  return AlternativeServiceInfo(service, expiration,
                                std::move(advertised_versions));
}

AlternativeServiceInfo
AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
    const AlternativeService& service, base::WallTime expiration) {
  return AlternativeServiceInfo(service, expiration, {});
}

std::string AlternativeServiceInfo::ToString() const {
  const base::ExplodedTime t =
      base::WallTimeToExploded(expiration_, /*is_local=*/true);
  // A four-digit year gives 19 characters plus the terminator; snprintf() cuts anything longer to
  // fit the buffer.
  char when[64];
  snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d:%02d", t.year,
           t.month, t.day_of_month, t.hour, t.minute, t.second);
  return service_.ToString() + ", expires " + when;
}

// The match is exact, and the first supported version with that ALPN wins if several share it.
QuicVersion MatchSupportedQuicVersion(
    const std::string& protocol_id, const std::vector<uint32_t>& /*versions*/,
    const std::vector<QuicVersion>& supported_versions) {
  // Version 1 and later are named by their ALPN alone; the legacy "v"
  // list only ever qualified ids this stack never uses.
  for (QuicVersion version : supported_versions)
    if (QuicVersionToAlpn(version) == protocol_id) return version;
  return 0;
}

AlternativeServiceInfoVector ProcessAlternativeServices(
    const std::vector<AltSvcEntry>& entries, bool http2_enabled,
    bool quic_enabled, const std::vector<QuicVersion>& supported_versions,
    base::WallTime now) {
  AlternativeServiceInfoVector infos;
  for (const AltSvcEntry& entry : entries) {
    const NextProto protocol = AlpnProtocolFromText(entry.protocol_id);
    std::vector<QuicVersion> advertised;
    // QUIC is the default because the last branch, which handles ids such as "h3", leaves `kept`
    // alone; only HTTP/2 changes it.
    NextProto kept = NextProto::kProtoQUIC;
    if (protocol == NextProto::kProtoHTTP2) {
      if (!http2_enabled) continue;
      kept = NextProto::kProtoHTTP2;
    } else if (protocol == NextProto::kProtoQUIC) {
      continue;  // "quic" and "hq" are never alternative services.
    } else {
      const QuicVersion version = MatchSupportedQuicVersion(
          entry.protocol_id, entry.version, supported_versions);
      if (version == 0 || !quic_enabled) continue;
      // A kept QUIC record advertises just the matched version, not the entry's own list.
      advertised.push_back(version);
    }
    const AlternativeService service(kept, entry.host, entry.port);
    // Relative seconds become a point in time. A max age of 0 still yields a record, expiring at
    // `now`.
    const base::WallTime expiration =
        now + base::TimeDelta::FromSeconds(entry.max_age_seconds);
    infos.push_back(
        kept == NextProto::kProtoQUIC
            ? AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
                  service, expiration, std::move(advertised))
            : AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
                  service, expiration));
  }
  return infos;
}

void HistogramAlternateProtocolUsage(int usage, bool is_maker_host) {
  static base::HistogramHandle net_alternate_protocol_usage_histogram;
  base::RecordHistogramExactLinear(net_alternate_protocol_usage_histogram,
                                   "Net.AlternateProtocolUsage", usage, 8);
  // A maker host is counted in both histograms, so the second covers a subset of the first.
  if (is_maker_host) {
    static base::HistogramHandle net_alternate_protocol_usage_talvio_histogram;
    base::RecordHistogramExactLinear(
        net_alternate_protocol_usage_talvio_histogram,
        "Net.AlternateProtocolUsageTalvio", usage, 8);
  }
}

// The largest declared location is 5, one below the bound of 6 passed here; a larger new location
// needs the bound raised with it.
void HistogramBrokenAlternateProtocolLocation(int location) {
  base::RecordHistogramExactLinear("Net.AlternateProtocolBrokenLocation",
                                   location, 6);
}

}  // namespace net

/*
 * Translates TLS settings into the forms a handshake uses, and packs or unpacks the version code
 * in a connection status word. Trust anchor identifiers take the longest path: the context's set
 * is filtered against a candidate list, its own list is added or matched, and each identifier
 * passes through one append helper that gives it a length prefix. The version helpers chain
 * together: a protocol version becomes a small code, the code is stored in three bits of the
 * status, and is later read back and named.
 */
#include "net/ssl/ssl_config.h"

#include <string_view>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/notreached.h"

namespace net {

namespace {

constinit const base::Feature kTLSTrustAnchorIDs{
    "TLSTrustAnchorIDs", base::FEATURE_DISABLED_BY_DEFAULT};

// The indicator of a certificate that asks the client to retry with the
// identifiers the server advertised.
constexpr int kTrustAnchorIndicatorRetry = 11;

}  // namespace

std::string_view AlpnProtocolText(NextProto proto) {
  switch (proto) {
    case NextProto::kProtoHTTP11: return "http/1.1";
    case NextProto::kProtoHTTP2: return "h2";
    case NextProto::kProtoQUIC: return "quic";
    default: return "unknown";
  }
}

NextProto AlpnProtocolFromText(std::string_view text) {
  if (text == "http/1.1") return NextProto::kProtoHTTP11;
  if (text == "h2") return NextProto::kProtoHTTP2;
  // Two spellings map to QUIC, but AlpnProtocolText gives back only "quic", so "hq" does not
  // survive a round trip.
  if (text == "hq" || text == "quic") return NextProto::kProtoQUIC;
  return NextProto::kProtoUnknown;
}

SSLConfig::SSLConfig() = default;
SSLConfig::SSLConfig(const SSLConfig&) = default;
SSLConfig::SSLConfig(SSLConfig&&) noexcept = default;
SSLConfig& SSLConfig::operator=(const SSLConfig&) = default;
SSLConfig& SSLConfig::operator=(SSLConfig&&) noexcept = default;
SSLConfig::~SSLConfig() = default;

bool SSLConfig::IsAllowedBadCert(const X509Certificate& cert,
                                 uint32_t* cert_status) const {
  for (const AllowedBadCert& allowed : allowed_bad_certs) {
    // Entries with a null certificate are skipped. When nothing matches, cert_status is left
    // untouched, so callers must look at the return value first.
    if (allowed.cert && allowed.cert->SameLeaf(cert)) {
      if (cert_status) *cert_status = allowed.cert_status;
      return true;
    }
  }
  return false;
}

int SSLConfig::GetCertVerifyFlags() const {
  return disable_cert_verification_network_fetches
             ? kCertVerifyDisableNetworkFetches
             : 0;
}

size_t TrustAnchorIdHash::operator()(const TrustAnchorId& id) const {
  // Hashes the raw bytes, so identifiers that compare equal as vectors hash equally, as the
  // unordered set requires.
  return std::hash<std::string_view>()(std::string_view(
      reinterpret_cast<const char*>(id.data()), id.size()));
}

SSLContextConfig::SSLContextConfig()
    : supported_named_groups({{0x11ec, true},
                              {0x001d, true},
                              {0x0017, false},
                              {0x0018, false}}) {}
SSLContextConfig::SSLContextConfig(const SSLContextConfig&) = default;
SSLContextConfig::SSLContextConfig(SSLContextConfig&&) noexcept = default;
SSLContextConfig& SSLContextConfig::operator=(const SSLContextConfig&) =
    default;
SSLContextConfig& SSLContextConfig::operator=(SSLContextConfig&&) noexcept =
    default;
SSLContextConfig::~SSLContextConfig() = default;

// Keeps the configured order. With the defaults, false yields all four groups and true yields only
// 0x11ec and 0x001d.
std::vector<uint16_t> SSLContextConfig::GroupIds(bool key_shares_only) const {
  std::vector<uint16_t> ids;
  for (const SSLNamedGroupInfo& group : supported_named_groups) {
    if (!key_shares_only || group.send_key_share) ids.push_back(group.group_id);
  }
  return ids;
}

bool SSLContextConfig::TrustAnchorIdsEnabled() const {
  // The feature alone is not enough: at least one of the two containers must hold an identifier.
  return base::IsFeatureEnabled(kTLSTrustAnchorIDs) &&
         (!trust_anchor_id_set.empty() || !trust_anchor_id_list.empty());
}

std::vector<uint8_t> SSLContextConfig::InitialTrustAnchorIds(
    const std::vector<TrustAnchorId>& candidates) const {
  std::vector<uint8_t> wire;
  FilterTrustAnchorIds(trust_anchor_id_set, candidates, &wire);
  // No duplicates are removed here, so an identifier that is both in the list and matched from the
  // set is written twice.
  for (const TrustAnchorId& id : trust_anchor_id_list) {
    AppendTrustAnchorIdToWire(id, &wire);
  }
  return wire;
}

std::optional<std::vector<uint8_t>> SSLContextConfig::TrustAnchorIdsForRetry(
    std::optional<int> server_cert_indicator,
    const std::vector<TrustAnchorId>& server_advertised,
    bool* needs_retry) const {
  *needs_retry = false;
  std::vector<uint8_t> from_set;
  FilterTrustAnchorIds(trust_anchor_id_set, server_advertised, &from_set);
  // An absent indicator compares unequal to the constant and falls through to the list matching
  // below.
  if (server_cert_indicator == kTrustAnchorIndicatorRetry) {
    *needs_retry = true;
    return from_set;
  }
  // Identifiers both configured and advertised, matched through a set.
  std::unordered_set<TrustAnchorId, TrustAnchorIdHash> advertised(
      server_advertised.begin(), server_advertised.end());
  std::vector<uint8_t> matched;
  for (const TrustAnchorId& id : trust_anchor_id_list) {
    // erase returns 1 only the first time, so an identifier repeated in the configured list is
    // written once. Output follows the configured order, not the server's.
    if (advertised.erase(id)) AppendTrustAnchorIdToWire(id, &matched);
  }
  if (matched.empty()) return std::nullopt;
  return matched;
}

void FilterTrustAnchorIds(
    const std::unordered_set<TrustAnchorId, TrustAnchorIdHash>& set,
    const std::vector<TrustAnchorId>& candidates, std::vector<uint8_t>* out) {
  // Walking the candidates rather than the set keeps the output order deterministic; a repeated
  // candidate is appended again.
  for (const TrustAnchorId& id : candidates) {
    if (set.contains(id)) AppendTrustAnchorIdToWire(id, out);
  }
}

void AppendTrustAnchorIdToWire(const TrustAnchorId& id,
                               std::vector<uint8_t>* out) {
  // The length must fit the single prefix byte; 256 would be cast to 0 and the reader would lose
  // its place in the list. For example, the identifier {0x0a, 0x0b} is written as 02 0a 0b.
  CHECK(id.size() < 256);
  out->push_back(static_cast<uint8_t>(id.size()));
  out->insert(out->end(), id.begin(), id.end());
}

SSLInfo::SSLInfo() = default;
SSLInfo::SSLInfo(const SSLInfo&) = default;
SSLInfo::SSLInfo(SSLInfo&&) noexcept = default;
SSLInfo& SSLInfo::operator=(const SSLInfo&) = default;
SSLInfo& SSLInfo::operator=(SSLInfo&&) noexcept = default;
SSLInfo::~SSLInfo() = default;

int SSLConnectionStatusToVersion(uint32_t connection_status) {
  return static_cast<int>((connection_status >> 20) & 0x7);
}

// Clears the old three bits before setting the new ones, leaving the cipher suite and other bits
// alone. Version 6 is stored as 0x600000; values above 7 lose their high bits.
void SSLConnectionStatusSetVersion(int version, uint32_t* connection_status) {
  *connection_status &= ~(uint32_t{0x7} << 20);
  *connection_status |= (static_cast<uint32_t>(version) & 0x7) << 20;
}

std::string_view TlsVersionName(int version) {
  switch (version) {
    case 1: return "SSL 2.0";
    case 2: return "SSL 3.0";
    case 3: return "TLS 1.0";
    case 4: return "TLS 1.1";
    case 5: return "TLS 1.2";
    case 6: return "TLS 1.3";
    case 7: return "QUIC";
  }
  // Code 0 also ends here, which is what a default SSLInfo's connection_status yields.
  NOTREACHED() << "unknown TLS version code " << version;
}

int TlsVersionCodeFromProtocolVersion(uint16_t protocol_version) {
  CHECK(protocol_version >= 0x0301 && protocol_version <= 0x0304);
  // Maps 0x0301 (769) to 3 and 0x0304 (772) to 6, matching the codes TlsVersionName expects.
  return protocol_version - 766;
}

}  // namespace net

// The TLS policy that goes into a TLS client socket (SSLConfig per
// connection, SSLContextConfig per context) and what a finished handshake
// reports (SSLInfo). Plain copyable values on the network thread.

#ifndef NET_SSL_SSL_CONFIG_H_
#define NET_SSL_SSL_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/base/public_key_hash.h"
#include "net/cert/signed_certificate_timestamp.h"
#include "net/cert/x509_certificate.h"

namespace net {

enum class NextProto : uint8_t {
  kProtoUnknown = 0,
  kProtoHTTP11 = 1,
  kProtoHTTP2 = 2,
  kProtoQUIC = 3,
};

// "http/1.1", "h2", "quic"; "unknown" for any other value.
std::string_view AlpnProtocolText(NextProto proto);
// "http/1.1", "h2", "hq" or "quic"; kProtoUnknown for anything else.
NextProto AlpnProtocolFromText(std::string_view text);

// A certificate the user already accepted, with the status to report.
struct AllowedBadCert {
  X509CertificateRef cert;
  uint32_t cert_status = 0;
};

// Whether the TLS session is with the destination or with a proxy.
enum class SessionUsage : int32_t { kDestination = 0, kProxy = 1 };

// Certificate-verifier flag: never fetch over the network.
inline constexpr int kCertVerifyDisableNetworkFetches = 1;

struct SSLConfig {
  SSLConfig();
  SSLConfig(const SSLConfig&);
  SSLConfig(SSLConfig&&) noexcept;
  SSLConfig& operator=(const SSLConfig&);
  SSLConfig& operator=(SSLConfig&&) noexcept;
  ~SSLConfig();

  // The first allowed certificate with the same leaf as `cert`
  // (intermediates do not matter); its status goes to `cert_status`.
  bool IsAllowedBadCert(const X509Certificate& cert,
                        uint32_t* cert_status = nullptr) const;
  int GetCertVerifyFlags() const;

  std::optional<uint16_t> version_min_override;
  std::optional<uint16_t> version_max_override;
  bool early_data_enabled = false;
  bool require_ecdhe = false;
  std::vector<AllowedBadCert> allowed_bad_certs;
  bool ignore_certificate_errors = false;
  bool disable_cert_verification_network_fetches = false;
  std::vector<NextProto> alpn_protos;
  bool renego_allowed_default = false;
  std::vector<NextProto> renego_allowed_for_protos;
  std::map<NextProto, std::vector<uint8_t>> application_settings;
  NetworkAnonymizationKey network_anonymization_key;
  std::vector<uint8_t> ech_config_list;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  bool disable_post_handshake_peek = false;
  ProxyChain proxy_chain = ProxyChain::Direct();
  size_t proxy_chain_index = 0;
  SessionUsage session_usage = SessionUsage::kDestination;
  // Already in wire form: each identifier after a one-byte length.
  std::optional<std::vector<uint8_t>> trust_anchor_ids;
};

struct SSLNamedGroupInfo {
  uint16_t group_id = 0;
  bool send_key_share = false;
};

using TrustAnchorId = std::vector<uint8_t>;

struct TrustAnchorIdHash {
  size_t operator()(const TrustAnchorId& id) const;
};

struct SSLContextConfig {
  SSLContextConfig();
  SSLContextConfig(const SSLContextConfig&);
  SSLContextConfig(SSLContextConfig&&) noexcept;
  SSLContextConfig& operator=(const SSLContextConfig&);
  SSLContextConfig& operator=(SSLContextConfig&&) noexcept;
  ~SSLContextConfig();

  std::vector<uint16_t> GroupIds(bool key_shares_only) const;
  bool TrustAnchorIdsEnabled() const;
  // The wire list to request on a first connection: the candidates found in
  // the set (candidate order), then the whole configured list.
  std::vector<uint8_t> InitialTrustAnchorIds(
      const std::vector<TrustAnchorId>& candidates) const;
  // Whether to reconnect asking for other trust anchors after a
  // certificate error. `server_cert_indicator` is the verified
  // certificate's trust-anchor indicator, when it carries one.
  std::optional<std::vector<uint8_t>> TrustAnchorIdsForRetry(
      std::optional<int> server_cert_indicator,
      const std::vector<TrustAnchorId>& server_advertised,
      bool* needs_retry) const;

  uint16_t version_min = 0x0303;
  uint16_t version_max = 0x0304;
  std::vector<uint16_t> disabled_cipher_suites;
  bool cnsa_compliance = false;
  std::vector<SSLNamedGroupInfo> supported_named_groups;
  bool ech_enabled = true;
  std::unordered_set<TrustAnchorId, TrustAnchorIdHash> trust_anchor_id_set;
  std::vector<TrustAnchorId> trust_anchor_id_list;
  // Carried with the record; nothing here reads it.
  uint64_t reserved_word = 0;
};

// Appends the members of `set` among `candidates` (candidate order) to
// `out`, each after a one-byte length.
void FilterTrustAnchorIds(
    const std::unordered_set<TrustAnchorId, TrustAnchorIdHash>& set,
    const std::vector<TrustAnchorId>& candidates, std::vector<uint8_t>* out);
// Fatal for an identifier of 256 bytes or more.
void AppendTrustAnchorIdToWire(const TrustAnchorId& id,
                               std::vector<uint8_t>* out);

enum class CtPolicyCompliance : int32_t {
  kCompliesViaScts = 0,
  kNotEnoughScts = 1,
  kNotDiverseScts = 2,
  kBuildNotTimely = 3,
  kComplianceDetailsNotAvailable = 4,
};

enum class SSLHandshakeType : int32_t { kUnknown = 0, kResume = 1, kFull = 2 };

struct OcspVerifyResult {
  int32_t response_status = 0;
  int32_t revocation_status = 0;
};

struct SSLInfo {
  SSLInfo();
  SSLInfo(const SSLInfo&);
  SSLInfo(SSLInfo&&) noexcept;
  SSLInfo& operator=(const SSLInfo&);
  SSLInfo& operator=(SSLInfo&&) noexcept;
  ~SSLInfo();

  X509CertificateRef cert;
  X509CertificateRef unverified_cert;
  uint32_t cert_status = 0;
  uint16_t key_exchange_group = 0;
  uint16_t peer_signature_algorithm = 0;
  // Bits 0-15 the cipher suite, bits 20-22 the TLS version code.
  uint32_t connection_status = 0;
  bool is_issued_by_known_root = false;
  bool pkp_bypassed = false;
  bool client_cert_sent = false;
  // Never set by the TLS client socket.
  bool unused_flag = false;
  bool early_data_accepted = false;
  bool encrypted_client_hello = false;
  SSLHandshakeType handshake_type = SSLHandshakeType::kUnknown;
  std::vector<PublicKeyHash> public_key_hashes;
  // The verifier's number for the chain's trust anchor, when it gave one.
  std::optional<int32_t> trust_anchor_histogram_id;
  std::vector<SignedCertificateTimestampAndStatus>
      signed_certificate_timestamps;
  CtPolicyCompliance ct_policy_compliance =
      CtPolicyCompliance::kComplianceDetailsNotAvailable;
  bool is_fatal_cert_error = false;
  OcspVerifyResult ocsp_result;
};

// The version code of `connection_status` bits 20-22.
int SSLConnectionStatusToVersion(uint32_t connection_status);
void SSLConnectionStatusSetVersion(int version, uint32_t* connection_status);
// "SSL 2.0" ... "QUIC" for codes 1..7; fatal otherwise.
std::string_view TlsVersionName(int version);
// The code of a library protocol version 0x0301..0x0304; fatal otherwise.
int TlsVersionCodeFromProtocolVersion(uint16_t protocol_version);

}  // namespace net

#endif  // NET_SSL_SSL_CONFIG_H_

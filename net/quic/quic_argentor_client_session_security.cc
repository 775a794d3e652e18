// The client session's TLS information, pooling checks, ORIGIN and
// ACCEPT_CH frames, proof handling and diagnostic dump.

#include <iterator>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_values.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/spdy/spdy_session.h"
#include "net/ssl/ssl_client_context.h"
#include "url/canonical_url.h"

namespace net {

constinit const base::Feature kVerifyMTCs{"VerifyMTCs",
                                          base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// The limit is on distinct origins held by the session across frames, not on the entries of one
// frame.
constexpr size_t kMaxReceivedOrigins = 20;
// The TLS version code of a QUIC connection in SSLInfo::connection_status.
constexpr int kConnectionVersionQuic = 7;
constexpr int kEarlyDataAccepted = 2;
// The relative OID 44363.48.7, DER-encoded.
constexpr uint8_t kMtcLandmarkPrefix[] = {0x82, 0xDA, 0x4B, 0x30, 0x07};
// Keeps a landmark below 2^57, so a shift by seven bits in ParseMtcLandmark cannot overflow its
// uint64_t.
constexpr int kMaxLandmarkBits = 57;

// "https://host:port" exactly as the tuple serialises, else invalid.
url::SchemeHostPortTuple ParseSerializedOrigin(std::string_view text) {
  url::SchemeHostPortTuple origin{url::CanonicalURL(text)};
  if (!origin.IsValid() || origin.Serialize() != text)
    return url::SchemeHostPortTuple();
  return origin;
}

}  // namespace

// Returns the number behind kMtcLandmarkPrefix, or nullopt for another identifier or a malformed
// number. OnVerifyDetails relies on nullopt to tell landmarks from the other trust anchors in a
// list.
std::optional<uint64_t> ParseMtcLandmark(const TrustAnchorId& id) {
  constexpr size_t kPrefix = sizeof(kMtcLandmarkPrefix);
  // The length test comes first: it keeps std::equal within the identifier and guarantees at least
  // one digit for the read of id[kPrefix] below. The bare prefix is therefore no landmark.
  if (id.size() <= kPrefix ||
      !std::equal(kMtcLandmarkPrefix, kMtcLandmarkPrefix + kPrefix, id.begin()))
    return std::nullopt;
  // Base-128, high bit on every byte but the last; no leading zero digit.
  if (id[kPrefix] == 0x80) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = kPrefix; i < id.size(); ++i) {
    const bool last = i + 1 == id.size();
    // The high bit must be clear on the last byte and set on the others. This refuses both a
    // number cut short, such as a lone 0x81, and bytes after its end, such as 0x01 0x02.
    if (((id[i] & 0x80) == 0) != last) return std::nullopt;
    // One more digit would pass the bit limit.
    if (value >> (kMaxLandmarkBits - 7)) return std::nullopt;
    // The digits arrive with the highest first: 0x81 0x00 gives 1, then (1 << 7) | 0 = 128.
    value = (value << 7) | (id[i] & 0x7F);
  }
  return value;
}

bool QuicClientSession::OriginLess::operator()(
    const url::SchemeHostPortTuple& a, const url::SchemeHostPortTuple& b) const {
  // std::tie binds only to lvalues, so the ports need named copies that last through the
  // comparison.
  const uint16_t a_port = a.port();
  const uint16_t b_port = b.port();
  return std::tie(a.scheme(), a.host(), a_port) <
         std::tie(b.scheme(), b.host(), b_port);
}

// Fills ssl_info from the stored verification result and the crypto stream's negotiated
// parameters. The output is reset first, so after a false return it holds defaults and not the
// caller's old values.
bool QuicClientSession::GetSSLInfo(SSLInfo* ssl_info) const {
  *ssl_info = SSLInfo();
  // OnVerifyDetails sets this result; until it has run there is nothing to report.
  if (!cert_verify_result_) return false;
  ssl_info->cert_status = cert_verify_result_->cert_status;
  ssl_info->cert = cert_verify_result_->verified_cert;
  ssl_info->public_key_hashes = cert_verify_result_->public_key_hashes;
  ssl_info->is_issued_by_known_root = cert_verify_result_->is_issued_by_known_root;
  ssl_info->signed_certificate_timestamps = cert_verify_result_->scts;
  ssl_info->ct_policy_compliance =
      static_cast<CtPolicyCompliance>(cert_verify_result_->ct_policy_compliance);
  ssl_info->pkp_bypassed = pkp_bypassed_;
  ssl_info->is_fatal_cert_error = is_fatal_cert_error_;
  ssl_info->client_cert_sent = false;
  ssl_info->handshake_type = SSLHandshakeType::kFull;
  const QuicCryptoClientStream::NegotiatedParams params =
      crypto_stream_->GetNegotiatedParams();
  // The plain assignment must come before the version is set: it overwrites the whole field, and
  // would wipe version bits already put there.
  ssl_info->connection_status = params.cipher_suite;
  SSLConnectionStatusSetVersion(kConnectionVersionQuic,
                                &ssl_info->connection_status);
  ssl_info->key_exchange_group = params.key_exchange_group;
  ssl_info->peer_signature_algorithm = params.peer_signature_algorithm;
  ssl_info->encrypted_client_hello = params.encrypted_client_hello;
  ssl_info->early_data_accepted =
      crypto_stream_->EarlyDataReason() == kEarlyDataAccepted;
  return true;
}

int QuicClientSession::GetRemoteEndpoint(IPEndPoint* endpoint) const {
  *endpoint = connection()->peer_address().ToIPEndPoint();
  return OK;
}

// Returns a view into accept_ch_entries_, so it must not outlive the entry. An empty view stands
// for an origin without an entry; hits and misses are both counted.
std::string_view QuicClientSession::GetAcceptChViaAlps(
    const url::SchemeHostPortTuple& origin) const {
  auto it = accept_ch_entries_.find(origin);
  // Asked for every request: the histogram is found once.
  static base::HistogramHandle accept_ch_histogram;
  base::RecordHistogramBoolean(accept_ch_histogram,
                               "Net.QuicSession.AcceptChForOrigin",
                               it != accept_ch_entries_.end());
  return it == accept_ch_entries_.end() ? std::string_view() : it->second;
}

bool QuicClientSession::CanPool(std::string_view hostname,
                                const QuicSessionKey& other_key) const {
  // The key is compared before any certificate work, so a session with an incompatible key is
  // refused whatever its certificate says.
  if (!key_.CanUseForAliasing(other_key)) return false;
  SSLInfo ssl_info;
  // A session without a verified chain (a resumed handshake carries none)
  // is not shared with another host.
  if (!GetSSLInfo(&ssl_info) || !ssl_info.cert) return false;
  // The certificate details are weighed for both names: the host this session was made for and the
  // one that wants to join it.
  return SpdySession::MayShareWith(config_.transport_security_state, ssl_info,
                                   key_.server_id.host(), hostname);
}

// Adds the frame's origins to those already received; nothing is removed, and duplicates take no
// extra room. Entries that fail to parse are skipped without failing the frame.
void QuicClientSession::OnOriginFrame(const std::vector<std::string>& origins) {
  if (!config_.enable_origin_frame) return;
  for (const std::string& text : origins) {
    // A full set ends the frame at once: no log, no count, no offer.
    if (received_origins_.size() >= kMaxReceivedOrigins) return;
    const url::CanonicalURL url(text + "/");
    // Only the path must be bare: a query or fragment after the host
    // still names that origin.
    if (!url.is_valid() || url.ComponentView(url::PATH) != "/") continue;
    url::SchemeHostPortTuple origin(url);
    if (origin.IsValid()) received_origins_.insert(std::move(origin));
  }
  if (net_log_.IsCapturing()) {
    base::ListValue list;
    // Lists the whole set, earlier frames included, so the latest entry alone shows the state.
    for (const url::SchemeHostPortTuple& origin : received_origins_)
      list.AppendString(origin.Serialize());
    base::DictValue params;
    params.SetList("origins", std::move(list));
    net_log_.net_log()->AddEntryNow(NetLogEventType::QUIC_SESSION_ORIGIN_FRAME_RECEIVED,
                                    net_log_.source(), NetLogEventPhase::NONE,
                                    std::move(params));
  }
  base::RecordHistogramCustomCounts("Net.QuicSession.NumReceivedOrigins",
                                    static_cast<int32_t>(received_origins_.size()),
                                    1, 100, 50);
  // Comes after the insertions so that the owner, if there is one, finds the new origins through
  // HasReceivedOrigin.
  if (owner_) owner_->OnOriginFrame(this);
}

bool QuicClientSession::HasReceivedOrigin(
    const url::SchemeHostPortTuple& origin) const {
  return received_origins_.contains(origin);
}

// Stores the value for each origin in serialised form, for GetAcceptChViaAlps to look up. An
// invalid entry is skipped and only marks the frame; the entries after it are still taken.
void QuicClientSession::OnAcceptChFrameReceivedViaAlps(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  bool has_valid = false;
  bool has_invalid = false;
  for (const auto& [text, value] : entries) {
    url::SchemeHostPortTuple origin = ParseSerializedOrigin(text);
    if (!origin.IsValid()) {
      has_invalid = true;
      continue;
    }
    has_valid = true;
    // The first value for an origin stays.
    accept_ch_entries_.emplace(std::move(origin), value);
    // Logs the value as received, even when an earlier one for the same origin was kept. It uses
    // text because origin has been moved from.
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetString("origin", text);
      params.SetString("accept_ch", value);
      net_log_.net_log()->AddEntryNow(NetLogEventType::QUIC_ACCEPT_CH_FRAME_RECEIVED,
                                      net_log_.source(), NetLogEventPhase::NONE,
                                      std::move(params));
    }
  }
  // Two flags make one sample: 0 for an empty frame, 1 for valid entries only, 2 for invalid only,
  // 3 for both.
  base::RecordHistogramExactLinear("Net.QuicSession.AcceptChFrameReceivedViaAlps",
                                   (has_valid ? 1 : 0) + (has_invalid ? 2 : 0), 4);
}

void QuicClientSession::OnServerProofValid(const QuicCryptoCachedState& cached) {
  if (!server_info_) return;
  QuicServerInfo::State* state = server_info_->mutable_state();
  state->server_config = cached.server_config;
  state->source_address_token = cached.source_address_token;
  state->cert_sct = cached.cert_sct;
  state->chlo_hash = cached.chlo_hash;
  state->server_config_sig = cached.server_config_sig;
  state->certs = cached.certs;
  // Must follow the copies above, so that the state being persisted is the complete new one.
  server_info_->Persist();
}

void QuicClientSession::OnProofVerifyDetailsAvailable(
    const QuicProofVerifyDetails& details) {
  OnVerifyDetails({.cert_verify_result = details.cert_verify_result,
                   .pkp_bypassed = details.pkp_bypassed,
                   .is_fatal_cert_error = details.is_fatal_cert_error,
                   .net_error = details.cert_verify_error});
}

// Keeps the verification result for GetSSLInfo and CanPool, marks Merkle-tree certificates and, if
// enabled, records how the client's landmark compares with the server's.
void QuicClientSession::OnVerifyDetails(const ProofVerifyDetails& details) {
  cert_verify_result_ = std::make_unique<CertVerifyResult>(details.cert_verify_result);
  const std::vector<TrustAnchorId> server_ids =
      crypto_stream_->GetServerTrustAnchorIds();
  connection_logger_->OnCertificateVerified(*cert_verify_result_, server_ids);
  pkp_bypassed_ = details.pkp_bypassed;
  is_fatal_cert_error_ = details.is_fatal_cert_error;
  // The mark is set before the early return below, so it does not depend on the statistics being
  // enabled. Nothing here clears it again.
  for (const TrustAnchorId& id : server_ids)
    if (ParseMtcLandmark(id)) merkle_tree_certificate_ = true;
  if (!config_.verify_mtcs || !merkle_tree_certificate_ ||
      crypto_stream_->IsResumption())
    return;

  // The client's own identifiers are those the TLS configuration holds
  // now: its settings may have changed since the session was made.
  const std::optional<SSLContextConfig> tls =
      config_.ssl_config_service
          ? std::optional<SSLContextConfig>(
                config_.ssl_config_service->GetSSLContextConfig())
          : config_.ssl_context_config;
  // This is a reference into tls or config_, so tls must live until the search is done. A TLS
  // configuration wins even when its list is empty; the session's own identifiers serve only when
  // there is none.
  const std::vector<TrustAnchorId>& client_ids =
      tls ? tls->trust_anchor_id_list : config_.client_trust_anchor_ids;
  std::optional<uint64_t> client_landmark;
  // The first landmark in the list counts. Each failed parse leaves nullopt behind, so a list
  // without landmarks ends with no value.
  for (const TrustAnchorId& id : client_ids)
    if ((client_landmark = ParseMtcLandmark(id))) break;
  std::optional<uint64_t> server_landmark;
  for (const TrustAnchorId& id : server_ids)
    if ((server_landmark = ParseMtcLandmark(id))) break;
  // Stays 4 when either side has no landmark to compare.
  int result = 4;
  if (client_landmark && server_landmark) {
    // The values are unsigned, so each branch subtracts the smaller from the larger. A client at
    // 90 against a server at 100 records 10 as an old client; equal landmarks record 0 as a
    // current one.
    if (*client_landmark < *server_landmark) {
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.MTCLandmarkDelta2.OldClient",
          static_cast<int32_t>(*server_landmark - *client_landmark), 1, 1000, 50);
      result = 3;
    } else {
      base::RecordHistogramCustomCounts(
          "Net.QuicSession.MTCLandmarkDelta2.CurrentClient",
          static_cast<int32_t>(*client_landmark - *server_landmark), 1, 1000, 50);
      result = 2;
    }
  }
  // Zero means that there is no metadata; an age counted from it would be the time since the Unix
  // epoch.
  if (config_.mtc_metadata_time != 0) {
    base::WallClockSource* wall_clock =
        config_.wall_clock ? config_.wall_clock
                           : base::DefaultClocks::Get<base::WallClockSource>();
    // The metadata time is in seconds and the clock reading in milliseconds, hence the factor.
    const int64_t age_ms = base::WallTimeToUnixMillis(wall_clock->Now()) -
                           config_.mtc_metadata_time * 1000;
    base::RecordHistogramCustomTimes(
        "Net.QuicSession.MTCMetadataAge2", base::TimeDelta::FromMilliseconds(age_ms),
        base::TimeDelta::FromSeconds(1), base::TimeDelta::FromDays(10), 100);
  }
  base::RecordHistogramBoolean("Net.QuicSession.HasMTCMetadata2",
                               config_.mtc_metadata_time != 0);
  // Results run 1 to 5.
  base::RecordHistogramExactLinear("Net.QuicSession.MTCResult2", result, 5);
  // Net error codes are negative, so the sign is turned to record them as positive samples; OK
  // stays 0.
  base::RecordHistogramSparse(
      "Net.QuicSession.CertVerificationResult.MTCAdvertised2", -details.net_error);
}

void QuicClientSession::OnKeyUpdated(int reason) {
  // Indexed by the reason code, so the order of the names must follow the codes.
  static constexpr const char* kReasonNames[] = {
      "kInvalid",
      "kRemote",
      "kLocalForTests",
      "kLocalForInteropRunner",
      "kLocalAeadConfidentialityLimit",
      "kLocalKeyUpdateLimitOverride",
  };
  // The range is checked before the lookup. A code outside the table is logged as "kInvalid",
  // while the histogram and last_key_update_reason_ receive the number itself.
  const bool known = reason >= 0 && reason < static_cast<int>(std::size(kReasonNames));
  net_log_.AddEventWithStringParams(NetLogEventType::QUIC_SESSION_KEY_UPDATE,
                                    "reason", known ? kReasonNames[reason] : "kInvalid");
  base::RecordHistogramExactLinear("Net.QuicSession.KeyUpdate.Reason", reason, 6);
  last_key_update_reason_ = reason;
}

base::DictValue QuicClientSession::GetInfoAsValue(
    const std::set<HostAndPort>& aliases) const {
  base::DictValue dict;
  dict.SetStringView("version", QuicVersionToString(connection()->version()));
  // Counts are written whole, as the log writes 64-bit numbers.
  dict.Set("open_streams",
           NetLogNumberValue(static_cast<uint64_t>(GetNumActiveStreams())));
  base::ListValue stream_ids;
  for (QuicSpdyStream* stream : ActiveStreams())
    stream_ids.AppendString(std::to_string(stream->id()));
  dict.SetList("active_streams", std::move(stream_ids));
  dict.Set("total_streams",
           NetLogNumberValue(static_cast<uint64_t>(num_total_streams_)));
  dict.SetString("peer_address",
                 connection()->peer_address().ToIPEndPoint().ToString());
  dict.SetString("network_anonymization_key",
                 key_.network_anonymization_key.ToDebugString());
  dict.SetString("connection_id", connection()->ServerConnectionIdText());
  // The key is left out when the client has no connection ID, so readers must allow for its
  // absence.
  const std::string client_connection_id = connection()->ClientConnectionIdText();
  if (!client_connection_id.empty())
    dict.SetString("client_connection_id", client_connection_id);
  dict.SetBool("connected", connection()->connected());
  // One copy of the statistics serves the three packet counts, so they belong to the same moment.
  const QuicConnectionStats stats = connection()->GetStats();
  dict.Set("packets_sent", NetLogNumberValue(stats.packets_sent));
  dict.Set("packets_received", NetLogNumberValue(stats.packets_received));
  dict.Set("packets_lost", NetLogNumberValue(stats.packets_lost));
  base::ListValue alias_list;
  for (const HostAndPort& alias : aliases) alias_list.AppendString(alias.ToString());
  dict.SetList("aliases", std::move(alias_list));
  return dict;
}

}  // namespace net

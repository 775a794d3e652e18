/*
 * Turns serialized records into the net and network types that callers work with. A typical Read
 * function has the record's own reader fill a local record, passes its parts through small
 * converters, some of which lean on the checks in record_read_checks.h, and returns false as soon
 * as one part describes nothing usable. Some functions build the result aside and assign it at the
 * end, while others fill the output as they go, so after a false return the output is not to be
 * relied on. ResponseHeadersTextRecord goes the other way, from headers to a record.
 */
#include "services/network/public/bindings/record_readers.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "services/network/public/bindings/csp_records.lumom.h"
#include "services/network/public/bindings/first_party_sets.lumom.h"
#include "services/network/public/bindings/load_completion.lumom.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/parsed_headers.lumom.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/tcp_socket_records.lumom.h"
#include "url/scheme_host_port_tuple.h"

namespace network::lumom {

namespace {

// Expects a length that HasAddressLength has accepted, which ConvertAddress sees to. An empty list
// becomes the default, empty address instead of going through the byte constructor.
net::IPAddress AddressOf(const IPAddressRecord& record) {
  if (record.address_bytes.empty()) return net::IPAddress();
  return net::IPAddress(std::span<const uint8_t>(record.address_bytes.data(),
                                                 record.address_bytes.size()));
}

std::optional<net::IPAddress> ConvertAddress(const IPAddressRecord& record) {
  if (!HasAddressLength(record)) return std::nullopt;
  return AddressOf(record);
}

std::optional<net::IPEndPoint> ConvertEndpoint(const IPEndPointRecord& record) {
  std::optional<net::IPAddress> address = ConvertAddress(record.address);
  if (!address) return std::nullopt;
  return net::IPEndPoint(*address, record.port);
}

// Drops what `out` held, then appends in record order. On a false return `out` keeps the endpoints
// converted before the bad one: of three records with a 5-byte address in the second, one endpoint
// is left.
bool ConvertEndpoints(const std::vector<IPEndPointRecord>& records,
                      std::vector<net::IPEndPoint>* out) {
  out->clear();
  out->reserve(records.size());
  for (const IPEndPointRecord& record : records) {
    std::optional<net::IPEndPoint> endpoint = ConvertEndpoint(record);
    if (!endpoint) return false;
    out->push_back(*endpoint);
  }
  return true;
}

// Takes the record by value so that a caller done with it can move it in and the lists change
// hands without a copy. None of the fields can be refused, hence no result.
void ConvertMetadata(EndpointMetadataRecord record,
                     net::EndpointMetadata* out) {
  out->supported_protocol_alpns = std::move(record.supported_protocol_alpns);
  out->ech_config_list = std::move(record.ech_config_list);
  out->target_name = std::move(record.target_name);
  out->trust_anchor_ids = std::move(record.trust_anchor_ids);
}

// Tells an absent certificate from a bad one: without a record the result is true and `out` is
// null, while a record whose DER bytes make no certificate gives false. Clearing `out` first keeps
// an earlier certificate from passing for this one.
bool ConvertCertificate(const std::optional<X509CertificateRecord>& record,
                        net::X509CertificateRef* out) {
  *out = net::X509CertificateRef();
  if (!record) return true;
  *out = CertificateFromRecord(*record);
  return static_cast<bool>(*out);
}

bool ConvertHashes(const std::vector<HashValueRecord>& records,
                   std::vector<net::PublicKeyHash>* out) {
  out->clear();
  out->reserve(records.size());
  for (const HashValueRecord& record : records) {
    // The length is tested before the hash is built, because the span's size is known only at run
    // time. One wrong length refuses the list and leaves the earlier hashes in `out`.
    if (record.sha256.size() != net::PublicKeyHash::kSha256Size) return false;
    out->emplace_back(net::PublicKeyHashTag::kSha256,
                      std::span<const uint8_t>(record.sha256));
  }
  return true;
}

// Sets the three signature fields and no others, so ConvertTimestamp can fill in the rest around
// it and ReadDigitallySigned leaves the remaining fields of its output as they were.
void ConvertSignature(const DigitallySignedRecord& record,
                      net::SignedCertificateTimestampFields* out) {
  out->hash_algorithm = static_cast<int32_t>(record.hash_algorithm);
  out->signature_algorithm = static_cast<int32_t>(record.signature_algorithm);
  out->signature_data = record.signature_data;
}

// A null result means refused, and callers turn it into a failed read. The fields are gathered in
// a plain struct first because Create makes the timestamp object in one step.
net::SignedCertificateTimestampRef ConvertTimestamp(
    const SignedCertificateTimestampRecord& record) {
  // The only version there is; the validator holds the wire to it too.
  if (record.version != 0) return net::SignedCertificateTimestampRef();
  net::SignedCertificateTimestampFields fields;
  fields.version = 0;
  fields.log_id = record.log_id;
  fields.timestamp = base::WallTime::FromMicroseconds(
      record.timestamp.microseconds);
  fields.extensions = record.extensions;
  ConvertSignature(record.signature, &fields);
  fields.origin = static_cast<int32_t>(record.origin);
  fields.log_text = record.log_description;
  return net::SignedCertificateTimestamp::Create(std::move(fields));
}

bool ConvertTimestamps(const std::vector<SCTAndStatusRecord>& records,
                       net::SignedCertificateTimestampAndStatusList* out) {
  out->clear();
  out->reserve(records.size());
  for (const SCTAndStatusRecord& record : records) {
    net::SignedCertificateTimestampRef sct = ConvertTimestamp(record.sct);
    if (!sct) return false;
    out->push_back({std::move(sct), static_cast<int32_t>(record.status)});
  }
  return true;
}

// A wire value of an enumeration of `count` values 0.., or none.
template <typename Enum>
std::optional<Enum> EnumOf(int64_t value, int64_t count) {
  // The 64-bit parameter lets signed and unsigned 32-bit wire values arrive unchanged: 4294967295
  // from an unsigned field stays large and fails the upper bound instead of turning into -1. With
  // a count of 3, the values 0, 1 and 2 pass, and 3 or -1 gives nothing.
  if (value < 0 || value >= count) return std::nullopt;
  return static_cast<Enum>(value);
}

// Shared by the two policies that use this record layout. Both values are checked before the first
// write, so a false return leaves `out` as it was.
template <typename Value, typename Policy>
bool ConvertEmbedderLayout(const EmbedderPolicyRecord& record,
                           int64_t count, Policy* out) {
  const std::optional<Value> value = EnumOf<Value>(record.value, count);
  const std::optional<Value> report_only =
      EnumOf<Value>(record.report_only_value, count);
  if (!value || !report_only) return false;
  out->value = *value;
  out->reporting_endpoint = record.reporting_endpoint;
  out->report_only_value = *report_only;
  out->report_only_reporting_endpoint = record.report_only_reporting_endpoint;
  return true;
}

base::MonotonicTime MonotonicOf(const TimeRecord& record) {
  return base::MonotonicTime::FromMicroseconds(record.microseconds);
}

// Copies unit by unit without decoding, so an unpaired surrogate survives as it came.
std::u16string TextOf(const String16Record& record) {
  return std::u16string(record.units.begin(), record.units.end());
}

}  // namespace

// Two steps can fail after the record is read: the parts must make an origin, and FromWire must
// accept that origin as a site. The && keeps FromWire from being called without an origin.
bool ReadSite(const uint8_t* data, lumo::Message* message,
              net::SchemefulSite* out) {
  SiteRecord record;
  if (!ReadSiteRecord(data, message, &record)) return false;
  std::optional<url::SecurityOrigin> origin = OriginOf(record.site);
  return origin && net::SchemefulSite::FromWire(*origin, out);
}

namespace {

// Applies the rule of ReadSite to a site nested in another record. Building the site from the
// origin has no way to report failure, so FromWire is what refuses an origin that is not in site
// form.
std::optional<net::SchemefulSite> SiteOf(const SiteRecord& record) {
  std::optional<url::SecurityOrigin> origin = OriginOf(record.site);
  if (!origin) return std::nullopt;
  // Overwritten by FromWire when the origin is in site form.
  net::SchemefulSite site(*origin);
  if (!net::SchemefulSite::FromWire(*origin, &site)) return std::nullopt;
  return site;
}

std::optional<net::FirstPartySetMember> MemberOf(
    const FirstPartySetEntryRecord& record) {
  std::optional<net::SchemefulSite> primary = SiteOf(record.primary);
  // The validator holds the type to 0..2 already.
  if (!primary || record.site_type < 0 || record.site_type > 2)
    return std::nullopt;
  return net::FirstPartySetMember(
      std::move(*primary), static_cast<net::FirstPartySiteType>(record.site_type));
}

// An absent record is fine and leaves `out` empty; an unreadable one also leaves it empty, so the
// return value is what tells the two apart.
bool MemberOfOptional(const std::optional<FirstPartySetEntryRecord>& record,
                      std::optional<net::FirstPartySetMember>* out) {
  out->reset();
  if (!record) return true;
  *out = MemberOf(*record);
  return out->has_value();
}

}  // namespace

bool ReadFirstPartySetEntry(const uint8_t* data, lumo::Message* message,
                            std::optional<net::FirstPartySetMember>* out) {
  FirstPartySetEntryRecord record;
  if (!ReadFirstPartySetEntryRecord(data, message, &record)) return false;
  *out = MemberOf(record);
  return out->has_value();
}

bool ReadFirstPartySetMetadata(const uint8_t* data, lumo::Message* message,
                               net::FirstPartySetMetadata* out) {
  FirstPartySetMetadataRecord record;
  if (!ReadFirstPartySetMetadataRecord(data, message, &record)) return false;
  // Both entries are converted into locals first, so one good and one bad entry leave `out`
  // untouched.
  std::optional<net::FirstPartySetMember> frame, top_frame;
  if (!MemberOfOptional(record.frame_entry, &frame) ||
      !MemberOfOptional(record.top_frame_entry, &top_frame)) {
    return false;
  }
  *out = net::FirstPartySetMetadata(std::move(frame), std::move(top_frame));
  return true;
}

// Flattens entries and aliases into one list of overrides: first each site with its own member,
// then each alias with the member of its canonical site. One entry with one alias to it thus gives
// two overrides that carry the same member.
bool ReadFirstPartySetsMap(const uint8_t* data, lumo::Message* message,
                           net::FirstPartySetOverrides* out) {
  FirstPartySetsConfigRecord record;
  if (!ReadFirstPartySetsConfigRecord(data, message, &record)) return false;
  std::vector<net::FirstPartySetOverrides::Override> overrides;
  for (const auto& [site_record, entry] : record.entries) {
    std::optional<net::SchemefulSite> site = SiteOf(site_record);
    std::optional<net::FirstPartySetMember> member = MemberOf(entry);
    if (!site || !member) return false;
    overrides.emplace_back(std::move(*site), std::move(member));
  }
  for (const auto& [alias_record, canonical] : record.aliases) {
    std::optional<net::SchemefulSite> alias = SiteOf(alias_record);
    if (!alias || !SiteOf(canonical)) return false;
    const auto entry = record.entries.find(canonical);
    // An alias to a site without an entry has no member to borrow, so it is left out and the map
    // still loads. A canonical record that is no site at all has already failed the read above.
    if (entry == record.entries.end()) continue;
    // This conversion succeeds, because the first loop refused the map if any entry made no
    // member.
    overrides.emplace_back(std::move(*alias), MemberOf(entry->second));
  }
  std::optional<net::FirstPartySetOverrides> built =
      net::FirstPartySetOverrides::Create(std::move(overrides), {});
  if (!built) return false;
  *out = std::move(*built);
  return true;
}

bool ReadFirstPartySetsFilter(const uint8_t* data, lumo::Message* message,
                              net::FirstPartySetClearFilter* out) {
  FirstPartySetsCacheFilterRecord record;
  if (!ReadFirstPartySetsCacheFilterRecord(data, message, &record))
    return false;
  std::vector<net::FirstPartySetClearFilter::Entry> entries;
  for (const auto& [site_record, run] : record.filter) {
    std::optional<net::SchemefulSite> site = SiteOf(site_record);
    if (!site) return false;
    entries.emplace_back(std::move(*site), run);
  }
  // An empty filter may come without a browser run id; one that lists sites may not.
  if (!entries.empty() && !record.browser_run_id) return false;
  *out = net::FirstPartySetClearFilter(std::move(entries),
                                       record.browser_run_id);
  return true;
}

bool ReadSiteForCookies(const uint8_t* data, lumo::Message* message,
                        net::SiteForCookies* out) {
  SiteForCookiesRecord record;
  if (!ReadSiteForCookiesRecord(data, message, &record)) return false;
  const OriginRecord& site = record.site.site;
  // The null value travels as an empty origin.
  if (site.scheme.empty() && site.host.empty() && !site.nonce) {
    *out = net::SiteForCookies();
    return true;
  }
  // A record with a nonce and schemefully_same set yields no value and fails; the same nonce with
  // the flag clear goes on to SiteForCookiesFromSite, which may still refuse it.
  std::optional<url::SecurityOrigin> origin = OriginOf(site);
  // An opaque site is never schemefully the same as anything.
  std::optional<net::SiteForCookies> value =
      origin && !(origin->opaque() && record.schemefully_same)
          ? net::SiteForCookiesFromSite(*origin, record.schemefully_same)
          : std::nullopt;
  if (!value) {
    ReportDeserializationFailure("site_for_cookie");
    return false;
  }
  *out = std::move(*value);
  return true;
}

// Succeeds on zero bytes with the empty address, so a caller that needs a real one has to test for
// it.
bool ReadIPAddress(const uint8_t* data, lumo::Message* message,
                   net::IPAddress* out) {
  IPAddressRecord record;
  if (!ReadIPAddressRecord(data, message, &record)) return false;
  std::optional<net::IPAddress> address = ConvertAddress(record);
  if (!address) return false;
  *out = *address;
  return true;
}

bool ReadIPEndPoint(const uint8_t* data, lumo::Message* message,
                    net::IPEndPoint* out) {
  IPEndPointRecord record;
  if (!ReadIPEndPointRecord(data, message, &record)) return false;
  std::optional<net::IPEndPoint> endpoint = ConvertEndpoint(record);
  if (!endpoint) return false;
  *out = *endpoint;
  return true;
}

bool ReadHostPortPair(const uint8_t* data, lumo::Message* message,
                      net::HostAndPort* out) {
  HostPortRecord record;
  if (!ReadHostPortRecord(data, message, &record)) return false;
  *out = net::HostAndPort(std::move(record.host), record.port);
  return true;
}

bool ReadProxyServer(const uint8_t* data, lumo::Message* message,
                     std::optional<net::ProxyEndpoint>* out) {
  ProxyServerRecord record;
  if (!ReadProxyServerRecord(data, message, &record)) return false;
  *out = ProxyEndpointFromRecord(record);
  return out->has_value();
}

// True does not promise a usable chain: a record without a hop list yields the default, invalid
// chain and still succeeds.
bool ReadProxyChain(const uint8_t* data, lumo::Message* message,
                    net::ProxyChain* out) {
  ProxyChainRecord record;
  if (!ReadProxyChainRecord(data, message, &record)) return false;
  std::optional<net::ProxyChain> chain = ProxyChainFromRecord(record);
  if (!chain) return false;
  *out = std::move(*chain);
  return true;
}

bool ReadEndpointList(const uint8_t* data, lumo::Message* message,
                      net::EndpointList* out) {
  AddressListRecord record;
  if (!ReadAddressListRecord(data, message, &record)) return false;
  // Filled aside and moved out at the end, so a bad endpoint leaves `out` alone. ConvertEndpoints
  // writes straight into this list through the reference that endpoints() returns.
  net::EndpointList list;
  if (!ConvertEndpoints(record.endpoints, &list.endpoints())) return false;
  list.SetAliases(std::move(record.dns_aliases));
  *out = std::move(list);
  return true;
}

bool ReadEndpointMetadata(const uint8_t* data, lumo::Message* message,
                          net::EndpointMetadata* out) {
  EndpointMetadataRecord record;
  if (!ReadEndpointMetadataRecord(data, message, &record)) return false;
  ConvertMetadata(std::move(record), out);
  return true;
}

// Endpoints go into `out` directly, so a bad one leaves it with part of the new endpoints and the
// old metadata. The metadata comes last because its conversion cannot fail.
bool ReadResolvedEndpointGroup(const uint8_t* data, lumo::Message* message,
                               net::ResolvedEndpointGroup* out) {
  EndpointResultRecord record;
  if (!ReadEndpointResultRecord(data, message, &record)) return false;
  if (!ConvertEndpoints(record.ip_endpoints, &out->endpoints)) return false;
  ConvertMetadata(std::move(record.metadata), &out->metadata);
  return true;
}

bool ReadResolutionErrorInfo(const uint8_t* data, lumo::Message* message,
                             net::ResolutionErrorInfo* out) {
  ResolveErrorInfoRecord record;
  // The record's reader refuses the flag without an error.
  if (!ReadResolveErrorInfoRecord(data, message, &record)) return false;
  *out = net::ResolutionErrorInfo(record.error,
                                  record.is_secure_network_error);
  return true;
}

// Empty user name and password still fill `out`, so they stay distinct from having no credentials.
bool ReadAuthCredentials(const uint8_t* data, lumo::Message* message,
                         std::optional<net::UserCredentials>* out) {
  AuthCredentialsRecord record;
  if (!ReadAuthCredentialsRecord(data, message, &record)) return false;
  out->emplace(TextOf(record.username), TextOf(record.password));
  return true;
}

bool ReadAuthChallengeRecord(const uint8_t* data, lumo::Message* message,
                             net::AuthChallengeDetails* out) {
  AuthChallengeRecord record;
  // Calls the record's reader, not this function again: the two share a name, and the pointer type
  // of the last argument chooses between them.
  if (!ReadAuthChallengeRecord(data, message, &record)) return false;
  // With kCheckCanonicalization a host that is not in canonical form, for instance one with
  // capital letters, makes the tuple invalid instead of being rewritten. The validity test
  // precedes the first write, so a refused challenger leaves `out` unchanged.
  url::SchemeHostPortTuple challenger(
      record.challenger.scheme, record.challenger.host,
      record.challenger.port, url::SchemeHostPortTuple::kCheckCanonicalization);
  if (!challenger.IsValid()) return false;
  out->is_proxy = record.is_proxy;
  out->challenger = std::move(challenger);
  out->scheme = std::move(record.scheme);
  out->realm = std::move(record.realm);
  out->challenge = std::move(record.challenge);
  out->path = std::move(record.path);
  return true;
}

bool ReadHashValue(const uint8_t* data, lumo::Message* message,
                   std::optional<net::PublicKeyHash>* out) {
  HashValueRecord record;
  if (!ReadHashValueRecord(data, message, &record)) return false;
  if (record.sha256.size() != net::PublicKeyHash::kSha256Size) return false;
  out->emplace(net::PublicKeyHashTag::kSha256,
               std::span<const uint8_t>(record.sha256));
  return true;
}

// The record is handed to ConvertCertificate as present, so its "absent is fine" case cannot arise
// and true means a real certificate. `out` starts as null, so a failure in either step leaves
// null, not an earlier certificate.
bool ReadX509Certificate(const uint8_t* data, lumo::Message* message,
                         net::X509CertificateRef* out) {
  *out = net::X509CertificateRef();
  X509CertificateRecord record;
  if (!ReadX509CertificateRecord(data, message, &record)) return false;
  return ConvertCertificate(std::move(record), out);
}

bool ReadDigitallySigned(const uint8_t* data, lumo::Message* message,
                         net::SignedCertificateTimestampFields* out) {
  DigitallySignedRecord record;
  if (!ReadDigitallySignedRecord(data, message, &record)) return false;
  ConvertSignature(record, out);
  return true;
}

bool ReadSignedCertificateTimestamp(const uint8_t* data,
                                    lumo::Message* message,
                                    net::SignedCertificateTimestampRef* out) {
  SignedCertificateTimestampRecord record;
  if (!ReadSignedCertificateTimestampRecord(data, message, &record)) {
    return false;
  }
  *out = ConvertTimestamp(record);
  return static_cast<bool>(*out);
}

// The status is stored even when the timestamp turns out null; the result goes by the timestamp
// alone.
bool ReadSctAndStatus(const uint8_t* data, lumo::Message* message,
                      net::SignedCertificateTimestampAndStatus* out) {
  SCTAndStatusRecord record;
  if (!ReadSCTAndStatusRecord(data, message, &record)) return false;
  out->sct = ConvertTimestamp(record.sct);
  out->status = static_cast<int32_t>(record.status);
  return static_cast<bool>(out->sct);
}

// Plain fields are copied first, then come the parts that can fail, each of which ends the read at
// once. A false return can therefore leave a mix of new and old values in `out`. Either
// certificate may be absent, in which case it becomes null and the read goes on.
bool ReadSSLInfo(const uint8_t* data, lumo::Message* message,
                 net::SSLInfo* out) {
  SSLInfoRecord record;
  if (!ReadSSLInfoRecord(data, message, &record)) return false;
  out->cert_status = record.cert_status;
  out->key_exchange_group = record.key_exchange_group;
  out->peer_signature_algorithm = record.peer_signature_algorithm;
  out->connection_status = static_cast<uint32_t>(record.connection_status);
  out->is_issued_by_known_root = record.is_issued_by_known_root;
  out->pkp_bypassed = record.pkp_bypassed;
  out->client_cert_sent = record.client_cert_sent;
  out->early_data_accepted = record.early_data_accepted;
  out->encrypted_client_hello = record.encrypted_client_hello;
  if (!ConvertCertificate(record.cert, &out->cert)) return false;
  if (!ConvertCertificate(record.unverified_cert, &out->unverified_cert)) {
    return false;
  }
  if (!ConvertHashes(record.public_key_hashes, &out->public_key_hashes)) {
    return false;
  }
  if (!ConvertTimestamps(record.scts, &out->signed_certificate_timestamps)) {
    return false;
  }
  out->handshake_type =
      static_cast<net::SSLHandshakeType>(record.handshake_type);
  out->ct_policy_compliance =
      static_cast<net::CtPolicyCompliance>(record.status);
  return true;
}

// Several record fields have general names, and the assignments below give them their meaning:
// `flag` is the known-root mark, `status_a` and `status_b` are the compliance and requirement
// states, and `optional_value` is the histogram id. As in ReadSSLInfo, `out` is partly written
// when a later step fails.
bool ReadCertVerifyResult(const uint8_t* data, lumo::Message* message,
                          net::CertVerifyResult* out) {
  CertVerifyResultRecord record;
  if (!ReadCertVerifyResultRecord(data, message, &record)) return false;
  if (!ConvertCertificate(record.verified_cert, &out->verified_cert)) {
    return false;
  }
  out->cert_status = record.cert_status;
  if (!ConvertHashes(record.public_key_hashes, &out->public_key_hashes)) {
    return false;
  }
  out->is_issued_by_known_root = record.flag;
  out->ocsp_response_status = record.revocation.status;
  out->ocsp_revocation_status = record.revocation.source;
  if (!ConvertTimestamps(record.scts, &out->scts)) return false;
  out->ct_policy_compliance = record.status_a;
  out->ct_requirement_status = record.status_b;
  out->trust_anchor_histogram_id = record.optional_value;
  return true;
}

// All three values share one enumeration, so the same bound of 5 (0 to 4) holds for each; a new
// enumerator needs it raised, or its value would fail the read. Nothing is written to `out` until
// all three have passed.
bool ReadCrossOriginOpenerPolicy(const uint8_t* data, lumo::Message* message,
                                 network::CrossOriginOpenerPolicy* out) {
  OpenerPolicyRecord record;
  if (!ReadOpenerPolicyRecord(data, message, &record)) return false;
  using Value = network::CrossOriginOpenerPolicyValue;
  constexpr int64_t kValues = 5;
  const std::optional<Value> value = EnumOf<Value>(record.value, kValues);
  const std::optional<Value> report_only =
      EnumOf<Value>(record.report_only_value, kValues);
  const std::optional<Value> by_default =
      EnumOf<Value>(record.third_value, kValues);
  if (!value || !report_only || !by_default) return false;
  out->value = *value;
  out->reporting_endpoint = std::move(record.reporting_endpoint);
  out->report_only_value = *report_only;
  out->report_only_reporting_endpoint =
      std::move(record.report_only_reporting_endpoint);
  out->soap_by_default_value = *by_default;
  return true;
}

// The output type chooses the overload; both read the same record and differ in the enumeration
// they convert to. The count of 3 lets 0, 1 and 2 through.
bool ReadEmbedderOrIsolationPolicy(const uint8_t* data, lumo::Message* message,
                                   network::CrossOriginEmbedderPolicy* out) {
  EmbedderPolicyRecord record;
  if (!ReadEmbedderPolicyRecord(data, message, &record)) return false;
  return ConvertEmbedderLayout<network::CrossOriginEmbedderPolicyValue>(
      record, 3, out);
}

bool ReadEmbedderOrIsolationPolicy(const uint8_t* data, lumo::Message* message,
                                   network::DocumentIsolationPolicy* out) {
  EmbedderPolicyRecord record;
  if (!ReadEmbedderPolicyRecord(data, message, &record)) return false;
  return ConvertEmbedderLayout<network::DocumentIsolationPolicyValue>(
      record, 3, out);
}

bool ReadIntegrityPolicy(const uint8_t* data, lumo::Message* message,
                         network::IntegrityPolicy* out) {
  IntegrityPolicyRecord record;
  if (!ReadIntegrityPolicyRecord(data, message, &record)) return false;
  network::IntegrityPolicy policy;
  // One destination and one source exist so far: script and inline.
  for (uint32_t destination : record.blocked_destinations) {
    // With a count of 1, 0 is the one value that passes; a 1 refuses the whole policy instead of
    // being skipped, and `out` stays untouched.
    const auto value =
        EnumOf<network::IntegrityPolicyDestination>(destination, 1);
    if (!value) return false;
    policy.blocked_destinations.insert(*value);
  }
  for (uint32_t source : record.sources) {
    const auto value = EnumOf<network::IntegrityPolicySource>(source, 1);
    if (!value) return false;
    policy.sources.insert(*value);
  }
  policy.endpoints = std::move(record.endpoints);
  policy.parsing_errors = std::move(record.parsing_errors);
  *out = std::move(policy);
  return true;
}

// Two clocks meet here: t1 is read as wall time and the other times as monotonic, and the two
// kinds cannot be compared with each other. The record names its times by position alone, so these
// assignments fix the order that whoever fills the record has to match.
bool ReadLoadTiming(const uint8_t* data, lumo::Message* message,
                    net::LoadTimingRecord* out) {
  // Inside this namespace the bare name means the wire record, not the net type of the same name
  // that `out` points to.
  LoadTimingRecord record;
  if (!ReadLoadTimingRecord(data, message, &record)) return false;
  out->socket_reused = record.socket_reused;
  out->socket_log_id = record.socket_log_id;
  out->request_start_time =
      base::WallTime::FromMicroseconds(record.t1.microseconds);
  out->request_start = MonotonicOf(record.t2);
  out->proxy_resolve_start = MonotonicOf(record.t3);
  out->proxy_resolve_end = MonotonicOf(record.t4);
  const ConnectTimingRecord& connect = record.connect_timing;
  out->connect_timing.dns_start = MonotonicOf(connect.c1);
  out->connect_timing.dns_end = MonotonicOf(connect.c2);
  out->connect_timing.connect_start = MonotonicOf(connect.c3);
  out->connect_timing.connect_end = MonotonicOf(connect.c4);
  out->connect_timing.tls_start = MonotonicOf(connect.c5);
  out->connect_timing.tls_end = MonotonicOf(connect.c6);
  out->send_start = MonotonicOf(record.t5);
  out->send_end = MonotonicOf(record.t6);
  out->receive_headers_start = MonotonicOf(record.t7);
  out->receive_non_informational_headers_start = MonotonicOf(record.t8);
  out->receive_headers_end = MonotonicOf(record.t9);
  out->first_early_hints_time = MonotonicOf(record.t10);
  return true;
}

bool ReadCodeAndBytes(const uint8_t* data, lumo::Message* message,
                      CodeAndBytes* out) {
  CodeAndBytesRecord record;
  if (!ReadCodeAndBytesRecord(data, message, &record)) return false;
  *out = CodeAndBytes(record.code, std::move(record.bytes));
  return true;
}

// The record is also the type handed to callers, so there is nothing to convert and its reader
// fills `out` directly.
bool ReadTimingAndPhaseRecord(const uint8_t* data, lumo::Message* message,
                              ResponseDetailRecord* out) {
  return ReadResponseDetailRecord(data, message, out);
}

// Passes the bytes on by pointer and length, so NULs between raw header lines do not end the text
// early, as they would in a C string. Once the record is read, its bytes are not checked further
// here.
bool ReadResponseHeadersText(const uint8_t* data, lumo::Message* message,
                             std::shared_ptr<net::HttpResponseHeaders>* out) {
  ResponseHeadersRecord record;
  if (!ReadResponseHeadersRecord(data, message, &record)) return false;
  *out = net::HttpResponseHeaders::CreateUncounted(std::string_view(
      reinterpret_cast<const char*>(record.raw_headers.data()),
      record.raw_headers.size()));
  return true;
}

// The counterpart of ReadResponseHeadersText: copies the raw text byte for byte, NULs included, so
// the record owns its bytes and does not depend on `headers` staying alive.
ResponseHeadersRecord ResponseHeadersTextRecord(
    const net::HttpResponseHeaders& headers) {
  const std::string& raw = headers.raw_headers();
  return ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
}

}  // namespace network::lumom

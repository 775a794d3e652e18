#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READERS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READERS_H_

// Readers that take the network stack's records out of typed messages
// straight into the stack's own types. Each takes a validated struct and
// its message and fills `out`, answering false when the struct does not
// describe a value of that type; a false answer makes the stub report
// error 17 and drop the message. A reader that fails leaves `out` in a
// state that is safe to destroy or overwrite, nothing more.

#include <stdint.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lumo/bindings/message.h"
#include "net/base/endpoint_list.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/base/public_key_hash.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/schemeful_site.h"
#include "net/base/user_credentials.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/signed_certificate_timestamp.h"
#include "net/cert/x509_certificate.h"
#include "net/cookies/first_party_set_lookup.h"
#include "net/cookies/first_party_set_records.h"
#include "net/cookies/site_for_cookies.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_response_headers.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/ssl/ssl_config.h"
#include "services/network/public/cpp/connection_allowlist.h"
#include "services/network/public/cpp/cross_origin_policies.h"

namespace network::lumom {

struct ResponseHeadersRecord;
struct ResponseDetailRecord;

// A result code and the bytes that came with it (a chunk of an upload).
struct CodeAndBytes {
  CodeAndBytes() = default;
  CodeAndBytes(int32_t code, std::vector<uint8_t> bytes)
      : code(code), bytes(std::move(bytes)) {}

  int32_t code = 0;
  std::vector<uint8_t> bytes;
};

// An origin that is already in site form.
[[nodiscard]] bool ReadSite(const uint8_t* data, lumo::Message* message,
                            net::SchemefulSite* out);
// A site and its schemefully-same flag that agree with each other (the
// site in site form; an opaque site without the flag); an empty origin is
// the null value. A refusal records "site_for_cookie" in
// the "network_deserialization" annotation.
[[nodiscard]] bool ReadSiteForCookies(const uint8_t* data,
                                      lumo::Message* message,
                                      net::SiteForCookies* out);

// A site's membership: its set's primary site, which must be in site form,
// and its role there.
[[nodiscard]] bool ReadFirstPartySetEntry(
    const uint8_t* data, lumo::Message* message,
    std::optional<net::FirstPartySetMember>* out);
// The memberships of a request's frame and top frame; each may be absent,
// and each present one must read.
[[nodiscard]] bool ReadFirstPartySetMetadata(const uint8_t* data,
                                             lumo::Message* message,
                                             net::FirstPartySetMetadata* out);
// A context's sets configuration: each site with its membership, and each
// alias with the membership of the site it stands for (an alias of a site
// without one gives nothing). Every site must read.
[[nodiscard]] bool ReadFirstPartySetsMap(const uint8_t* data,
                                         lumo::Message* message,
                                         net::FirstPartySetOverrides* out);
// The cache filter: each site with the browser run its data goes at, and
// the current run. Every site must read, and entries need the current run
// (without one nothing could ever match them).
[[nodiscard]] bool ReadFirstPartySetsFilter(const uint8_t* data,
                                            lumo::Message* message,
                                            net::FirstPartySetClearFilter* out);

// 0, 4 or 16 bytes.
[[nodiscard]] bool ReadIPAddress(const uint8_t* data, lumo::Message* message,
                                 net::IPAddress* out);
[[nodiscard]] bool ReadIPEndPoint(const uint8_t* data, lumo::Message* message,
                                  net::IPEndPoint* out);
// An absent host is the empty host.
[[nodiscard]] bool ReadHostPortPair(const uint8_t* data, lumo::Message* message,
                                    net::HostAndPort* out);
// The direct hop carries no host and port; every other hop needs them.
[[nodiscard]] bool ReadProxyServer(const uint8_t* data, lumo::Message* message,
                                   std::optional<net::ProxyEndpoint>* out);
// An absent hop list is the default (invalid) chain; otherwise the hops
// must make a valid chain. Chain id -1 is an ordinary chain; any other
// id builds an IP-protection chain under that id.
[[nodiscard]] bool ReadProxyChain(const uint8_t* data, lumo::Message* message,
                                  net::ProxyChain* out);

// The endpoints, every one readable, and the DNS aliases of their name.
[[nodiscard]] bool ReadEndpointList(const uint8_t* data, lumo::Message* message,
                                    net::EndpointList* out);
// How to connect to one resolution's endpoints; absent lists stay empty.
[[nodiscard]] bool ReadEndpointMetadata(const uint8_t* data,
                                        lumo::Message* message,
                                        net::EndpointMetadata* out);
[[nodiscard]] bool ReadResolvedEndpointGroup(const uint8_t* data,
                                             lumo::Message* message,
                                             net::ResolvedEndpointGroup* out);
// The secure-network flag goes only with an error.
[[nodiscard]] bool ReadResolutionErrorInfo(const uint8_t* data,
                                           lumo::Message* message,
                                           net::ResolutionErrorInfo* out);

// The user name and the password as UTF-16 texts.
[[nodiscard]] bool ReadAuthCredentials(
    const uint8_t* data, lumo::Message* message,
    std::optional<net::UserCredentials>* out);
// The challenger must be a valid scheme, host and port.
[[nodiscard]] bool ReadAuthChallengeRecord(const uint8_t* data,
                                           lumo::Message* message,
                                           net::AuthChallengeDetails* out);

// Exactly 32 bytes of SHA-256.
[[nodiscard]] bool ReadHashValue(const uint8_t* data, lumo::Message* message,
                                 std::optional<net::PublicKeyHash>* out);
// The leaf and the intermediates as DER; false unless a certificate can be
// built from them. The certificate held before is released either way.
[[nodiscard]] bool ReadX509Certificate(const uint8_t* data,
                                       lumo::Message* message,
                                       net::X509CertificateRef* out);

// The hash and signature algorithms and the signature bytes of a
// timestamp, into those members of `out`.
[[nodiscard]] bool ReadDigitallySigned(
    const uint8_t* data, lumo::Message* message,
    net::SignedCertificateTimestampFields* out);
// A signed certificate timestamp; version 0 only.
[[nodiscard]] bool ReadSignedCertificateTimestamp(
    const uint8_t* data, lumo::Message* message,
    net::SignedCertificateTimestampRef* out);
[[nodiscard]] bool ReadSctAndStatus(
    const uint8_t* data, lumo::Message* message,
    net::SignedCertificateTimestampAndStatus* out);
// The TLS state of a connection. An absent certificate leaves none (the
// one held before is released); every present part must read.
[[nodiscard]] bool ReadSSLInfo(const uint8_t* data, lumo::Message* message,
                               net::SSLInfo* out);
[[nodiscard]] bool ReadCertVerifyResult(const uint8_t* data,
                                        lumo::Message* message,
                                        net::CertVerifyResult* out);

// When the phases of a load happened, the inverse of the response head's
// writer: instants 1-10 and the connect timing are the record's members in
// their order; the wire's instants 11-18 have no member and are dropped.
[[nodiscard]] bool ReadLoadTiming(const uint8_t* data, lumo::Message* message,
                                  net::LoadTimingRecord* out);

// The raw NUL-separated header block, parsed into new headers.
[[nodiscard]] bool ReadResponseHeadersText(
    const uint8_t* data, lumo::Message* message,
    std::shared_ptr<net::HttpResponseHeaders>* out);
// The raw block of `headers` as the message carries it.
ResponseHeadersRecord ResponseHeadersTextRecord(
    const net::HttpResponseHeaders& headers);

// The policy records of the parsed response headers. A value outside its
// enumeration fails the read (the validators refuse it before any reader
// runs). Absent lists stay empty.
[[nodiscard]] bool ReadCrossOriginOpenerPolicy(
    const uint8_t* data, lumo::Message* message,
    network::CrossOriginOpenerPolicy* out);
[[nodiscard]] bool ReadEmbedderOrIsolationPolicy(
    const uint8_t* data, lumo::Message* message,
    network::CrossOriginEmbedderPolicy* out);
[[nodiscard]] bool ReadEmbedderOrIsolationPolicy(
    const uint8_t* data, lumo::Message* message,
    network::DocumentIsolationPolicy* out);
[[nodiscard]] bool ReadIntegrityPolicy(const uint8_t* data,
                                       lumo::Message* message,
                                       network::IntegrityPolicy* out);

[[nodiscard]] bool ReadCodeAndBytes(const uint8_t* data, lumo::Message* message,
                                    CodeAndBytes* out);

// The response head's record of time stamps, flags and small enumerations
// (the generated ResponseDetailRecord), read member by member in declared
// order; fails when one of its times does not read.
[[nodiscard]] bool ReadTimingAndPhaseRecord(const uint8_t* data,
                                            lumo::Message* message,
                                            ResponseDetailRecord* out);

// The low 11 bits of a 64-bit flag word.
inline uint16_t ReadFlagSet11(uint64_t word) {
  return static_cast<uint16_t>(word & 0x7FF);
}

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READERS_H_

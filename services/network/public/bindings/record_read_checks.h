#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_

// Checks that readers of shared records run on values their validators
// cannot judge; a value that fails one fails the read (error 17 at the
// stub).

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "net/base/ip_endpoint.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/cert/x509_certificate.h"
#include "url/security_origin.h"

namespace network::lumom {

struct HttpRequestHeadersRecord;
struct IPAddressRecord;
struct IPEndPointRecord;
struct IsolationInfo;
struct NetLogSource;
struct OriginRecord;
struct ProxyChainRecord;
struct ProxyServerRecord;
struct SiteAndTopSiteRecord;
struct SiteRecord;
struct URLRecord;
struct X509CertificateRecord;
struct URLRequestRecord;

// Records which member of a request record failed to read, in the crash
// annotation "network_deserialization" (made once, on first use, for the
// life of the process).
void ReportDeserializationFailure(std::string_view field);

// An origin as a record describes it; nothing when the parts do not make
// one (an opaque origin needs a scheme-and-host pair its nonce may carry).
std::optional<url::SecurityOrigin> OriginOf(const OriginRecord& record);
// The record that describes `origin`. An opaque origin goes as its nonce
// alone, with empty scheme and host and port 0: what it was derived from is
// no part of its identity on the wire.
OriginRecord OriginToRecord(const url::SecurityOrigin& origin);
// The record's parts make an origin (opaque or not).
bool FormsOrigin(const OriginRecord& record);
// The frame origin and the top-frame site are both origins that are not
// opaque: a key of an opaque frame can name no stored entry.
bool HasTupleOriginAndSite(const SiteAndTopSiteRecord& key);
// Requests that name the caller's top-frame origin must name one; the
// receiver compares it with the origin it was bound for.
template <typename Params>
bool HasTopFrameOrigin(const Params& params) {
  return FormsOrigin(params.top_frame_origin);
}
// A query names its issuer as an origin; whether the origin suits is the
// answerer's judgement, not the reader's.
template <typename Params>
bool HasIssuerOrigin(const Params& params) {
  return FormsOrigin(params.issuer);
}
// A reply that lists origins (or records of one origin each) hands the
// caller only origins: a record whose parts make none fails the reply, as
// it fails a request.
template <typename Record>
bool HasOrigin(const Record& record) {
  return FormsOrigin(record.origin);
}
template <typename Params>
bool ListsOrigins(const Params& params) {
  return std::ranges::all_of(params.origins, FormsOrigin);
}
template <typename Params>
bool KeysRecordsByOrigin(const Params& params) {
  return std::ranges::all_of(params.records, [](const auto& entry) {
    return FormsOrigin(entry.first);
  });
}

// The record a reply carries for `endpoint`.
IPEndPointRecord IPEndPointToRecord(const net::IPEndPoint& endpoint);

// The text a URL field sends: the text itself when it parses into a valid
// URL, else the empty text (the receiver reads the empty, invalid URL and
// fails the one operation that needed it rather than the whole pipe).
std::string_view SendableUrlText(const std::string& text);
// The empty text (the empty URL) or a text that parses into a valid URL.
bool IsEmptyOrValidUrl(const URLRecord& url);

// 0 (empty), 4 (IPv4) or 16 (IPv6) bytes: nothing else is an address.
bool HasAddressLength(const IPAddressRecord& address);
// The direct hop goes nowhere, so it carries no host and port; every other
// hop needs them.
bool IsProxyHop(const ProxyServerRecord& server);
// The hop, or nothing when IsProxyHop fails.
std::optional<net::ProxyEndpoint> ProxyEndpointFromRecord(
    const ProxyServerRecord& server);
// Without a hop list the chain is the default (invalid) one; otherwise the
// hops must make a valid chain (id -1 an ordinary one, any other id an
// IP-protection chain of that id). Nothing when they do not.
std::optional<net::ProxyChain> ProxyChainFromRecord(
    const ProxyChainRecord& chain);
bool IsReadableProxyChain(const ProxyChainRecord& chain);
// The certificate the DER chain makes, leaf first; null when the bytes make
// none.
net::X509CertificateRef CertificateFromRecord(
    const X509CertificateRecord& certificate);
bool MakesCertificate(const X509CertificateRecord& certificate);
// What one received request-header list may hold: no client of ours sends
// more, and every later step over the headers (the request's own header
// list looks names up one by one) stays cheap. The size counts 4 bytes per
// header plus its name and value, as the loader measures request headers.
inline constexpr size_t kMaxRequestHeaderCount = 4096;
inline constexpr size_t kMaxRequestHeaderBytes = 256 * 1024;

// At most kMaxRequestHeaderCount headers of at most kMaxRequestHeaderBytes
// ("header_list_size" otherwise); every name is a token ("header_key"
// otherwise) and every value, trimmed of spaces and tabs at both ends, holds
// no NUL, CR or LF ("header_value" otherwise). Names that differ only in case
// merge into the first one, which takes the later value. Linear in the
// number of headers: one name lookup each.
[[nodiscard]] bool NormalizeRequestHeaders(HttpRequestHeadersRecord& headers);
// Header-name comparisons the normalization has made on this thread, for
// tests that bound its work.
uint64_t& HeaderNameComparisonsOnThisThread();
// A source of a type the network log knows (at most 52): the log names
// every source it records by its type.
bool IsKnownNetLogSource(const NetLogSource& source);
// The origins, nonce and site-for-cookies agree with the request type
// ("isolation_inconsistent" otherwise).
bool IsConsistentIsolation(const IsolationInfo& info);
// The request's optional origins describe origins ("request_initiator",
// "isolated_world_origin"). Its URLs are judged by their own records' reader,
// which names "url" or "referrer" when one fails. A private state token
// operation whose issuers do not all describe origins never fails the
// request: it is dropped, with a diagnostic dump at most once a day.
bool HasReadableOrigins(URLRequestRecord& request);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_

// HttpResponseInfo: what the HTTP layers learned about one response: its
// headers, its times, and how and over what it was fetched.

#ifndef NET_HTTP_HTTP_RESPONSE_INFO_H_
#define NET_HTTP_HTTP_RESPONSE_INFO_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/time/time.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/ip_endpoint.h"
#include "net/base/proxy_chain.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_vary_data.h"
#include "net/ssl/ssl_config.h"

namespace base {
class SerialBuffer;
class SerialBufferReader;
}  // namespace base

namespace net {

struct SSLCertRequestInfo;

// Connection protocol values of the HTTP/1 and HTTP/2 families.
inline constexpr int32_t kConnectionProtocolHttp11 = 1;
inline constexpr int32_t kConnectionProtocolHttp2 = 4;
inline constexpr int32_t kConnectionProtocolHttp09 = 8;
inline constexpr int32_t kConnectionProtocolHttp10 = 9;

struct HttpResponseInfo {
  // The reason code for "no alternative protocol was considered".
  static constexpr int32_t kAlternateProtocolUsageUnspecified = 7;

  // The stored form the cache keeps beside a body (a disk-cache file
  // format). `skip_transient_headers` leaves out cookies, challenges,
  // hop-by-hop and no-cache-listed headers, Content-Range and security
  // state; `truncated` marks a body stored incomplete.
  std::unique_ptr<base::SerialBuffer> WriteToSerialBuffer(
      bool skip_transient_headers, bool truncated) const;
  // False on a damaged or foreign form; this record may then hold part of
  // the data and must not be used.
  [[nodiscard]] bool ReadFromSerialBuffer(base::SerialBufferReader* reader,
                                          bool* truncated);

  // A connection protocol of the QUIC family; out-of-range values stop the
  // process.
  bool WasFetchedViaQuic() const;
  // Through at least one proxy (a direct chain does not count).
  bool WasFetchedViaProxy() const;

  bool was_cached = false;
  int32_t cache_status = 0;
  bool network_accessed = false;
  bool was_fetched_via_spdy = false;
  bool was_alpn_negotiated = false;
  ProxyChain proxy_chain;
  bool did_use_http_auth = false;
  bool unused_since_prefetch = false;
  bool restricted_prefetch = false;
  bool flag = false;
  IPEndPoint remote_endpoint;
  std::string alpn_negotiated_protocol;
  int32_t alternate_protocol_usage = kAlternateProtocolUsageUnspecified;
  // A value of the connection-protocol table; 0 is unknown.
  int32_t connection_info = 0;
  // The TLS state of the connection; no certificate for plain HTTP.
  SSLInfo ssl_info;
  base::WallTime request_time;
  base::WallTime response_time;
  base::WallTime original_response_time;
  // Why the host name did not resolve, when that failed the attempt. Not
  // stored.
  ResolutionErrorInfo resolve_error_info;
  // A stale-while-revalidate use of a cached response is allowed until
  // then; unset (0) before the first such use. The cache's own time value
  // of the stored form.
  base::WallTime stale_revalidate_timeout;
  // Not stored: it asks the caller of this one use to revalidate.
  bool async_revalidation_requested = false;
  std::optional<AuthChallengeDetails> auth_challenge;
  std::shared_ptr<SSLCertRequestInfo> cert_request_info;
  std::shared_ptr<HttpResponseHeaders> headers;
  HttpVaryData vary_data;
  std::set<std::string> dns_aliases;
  // Kept for the HTTP cache: the run its entry was written in.
  std::optional<int64_t> first_optional_number;
  bool two_flags[2] = {false, false};
  // Kept for the HTTP cache: for a body decoded with a shared dictionary,
  // the bytes that came from the network (never negative).
  std::optional<int64_t> second_optional_number;
  std::optional<int64_t> third_optional_number;
  // A shared dictionary was offered with the request, and the body is
  // compressed against it.
  bool shared_dictionary_offered = false;
  bool shared_dictionary_used = false;
  // Set when the body stored in a cache entry is Zstandard-compressed: the
  // length it decompresses to.
  std::optional<int64_t> decompressed_content_length;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_RESPONSE_INFO_H_

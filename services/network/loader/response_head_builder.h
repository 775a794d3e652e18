// The response head a URL loader hands its client, built from the state of
// its URL request when a redirect or the final response arrives.

#ifndef SERVICES_NETWORK_LOADER_RESPONSE_HEAD_BUILDER_H_
#define SERVICES_NETWORK_LOADER_RESPONSE_HEAD_BUILDER_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "net/url_request/url_request.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "services/network/public/cpp/unencoded_digest.h"

namespace network {

// The options word a load carries from the factories to its URL loader.
enum URLLoadOption : uint32_t {
  kURLLoadOptionNone = 0,
  SendTlsInfoWithResponse = 0x1,
  SniffMimeType = 0x2,
  Synchronous = 0x4,
  SendTlsInfoForCertificateError = 0x8,
  UseHeaderClient = 0x10,
  AsCorsPreflight = 0x80,
  ReadAndDiscardBody = 0x200,
};

// The certificate-status bits that make a certificate error; bits 16-23
// only describe the certificate.
inline constexpr uint32_t kCertStatusErrorBits = 0xFF00FFFF;

// Whether a head under `options` carries the connection's TLS state: always
// with SendTlsInfoWithResponse, and with SendTlsInfoForCertificateError when
// `cert_status` holds an error bit.
bool ShouldCopyTlsInfo(uint32_t options, uint32_t cert_status);

// Time values as the records carry them: microseconds from the clock's
// origin.
lumom::TimeRecord ToTimeRecord(base::WallTime time);
lumom::TimeRecord ToTimeRecord(base::MonotonicTime time);

// The request's response header block in its stored text form; none when
// the request has no headers.
std::optional<lumom::ResponseHeadersRecord> URLRequestResponseHeaders(
    const net::URLRequest& request);

// What the head says about the load beyond the request's own state.
struct ResponseHeadInputs {
  // Name and value pairs the load returns with the response.
  std::vector<std::pair<std::string, std::string>> returned_cookies;
  IPAddressSpace response_address_space = IPAddressSpace::kUnknown;
  IPAddressSpace client_address_space = IPAddressSpace::kUnknown;
  uint32_t options = 0;
  bool activate_storage_access = false;
  bool include_load_timing = false;
  bool include_trusted_timing = false;
  base::MonotonicTime now;
  // Where the "unencoded-digest" issues of the response go: the load's
  // developer-tools observer and its request id, when it has both.
  lumom::DizIrireObserver* dizirire_observer = nullptr;
  std::optional<std::string> dizirire_request_id;
};

// The wire form of a parsed "unencoded-digest" header.
lumom::UnencodedDigestRecord ToUnencodedDigestRecord(
    const UnencodedDigestRecord& record);

// A new head from `request`: its times and headers, MIME type, charset and
// expected length, the cache-entry and prefetch flags, the cookie and Range
// flags, the shared-dictionary flags, remote endpoint and proxy chain, load
// timing when asked, the certificate status and (as `inputs.options` ask)
// the TLS state, the authentication challenge, DNS aliases, received
// byte count, the returned cookies and the address spaces, the content
// codings the job left for the client, the parsed security headers for the
// current URL, and, when the response has headers, its parsed
// "unencoded-digest" header (whose issues go to the observer of `inputs`).
// The request must have a URL chain.
std::unique_ptr<lumom::URLResponseInfo> BuildResponseHeadFromRequest(
    const net::URLRequest& request, const ResponseHeadInputs& inputs);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_RESPONSE_HEAD_BUILDER_H_

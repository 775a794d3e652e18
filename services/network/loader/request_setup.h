// Rules that the URL loader factories, the CORS loader and the URL loader
// share when they set a load up from a request record.

#ifndef SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_
#define SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/feature_list.h"
#include "base/files/file.h"
#include "base/task/task_runner.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/upload/upload_data_stream.h"
#include "net/url_request/url_request.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/request_body_record.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

class PervasiveResourceChecker;

// The isolation record of a load: the factory's when it has a top-frame
// origin; else the request's trusted one when it has one; else, when the
// factory assigns records, one of the request URL's origin (request type
// 2, no site for cookies, no nonce); else none.
std::optional<lumom::IsolationInfo> ChooseIsolationInfo(
    const lumom::IsolationInfo& factory_isolation_info,
    bool automatically_assign_isolation_info,
    const lumom::URLRequestRecord& request);

// The request's trusted client security state when present, else the
// factory's.
const lumom::ClientSecurityStateRecord* ChooseClientSecurityState(
    const lumom::ClientSecurityStateRecord* request_state,
    const lumom::ClientSecurityStateRecord* factory_state);

// "Cookie" from the CORS-exempt headers, else from the request headers.
std::optional<std::string> FindCookieHeader(
    const lumom::HttpRequestHeadersRecord& headers,
    const lumom::HttpRequestHeadersRecord& cors_exempt_headers);

// The origin a record describes; an opaque origin for a record that does
// not describe one.
url::SecurityOrigin OriginFromRecord(const lumom::OriginRecord& record);
std::optional<url::SecurityOrigin> OriginFromRecord(
    const std::optional<lumom::OriginRecord>& record);
// The key a message carries, as the network stack uses it; the empty key
// for the record's empty form.
net::NetworkAnonymizationKey AnonymizationKeyFromRecord(
    const lumom::NetworkAnonymizationKey& record);

// Turns the request record into the settings of `url_request`, before it
// starts: method, site for cookies, redirect chain, referrer, isolation,
// secure DNS, extra headers, accepted codings, initiator, cookie-setting
// overrides, load flags, credentials and the fetch-metadata headers. When
// the load gets an isolation record, `recency_tracker` (the context's; may
// be null) says whether its main-frame origin was active lately, which
// marks a pervasive resource for shared caching. `request_url`, when given,
// is the request's URL already parsed, so that it is not parsed again.
void ConfigureURLRequest(const lumom::URLRequestRecord& request,
                         const lumom::URLLoaderFactoryParams& factory_params,
                         const cors::OriginAccessRules* origin_access_list,
                         net::URLRequest* url_request,
                         PervasiveResourceChecker* recency_tracker = nullptr,
                         const url::CanonicalURL* request_url = nullptr);

// The cookie-setting overrides of a load, all 64 bits: the factory's, with
// 0x1 for a CORS request that may use a top-level storage-access grant,
// the developer-tools set (0x40 at most) for a request that carries a
// developer-tools id, and 0x2 for a request whose document has storage
// access and whose initiator is the URL's origin. Either set holding a bit
// the rules forbid stops the process: they come from the trusted side.
uint64_t ComputeCookieSettingOverrides(
    const lumom::FactoryFlagSetRecord& cookie_setting_overrides,
    const lumom::FactoryFlagSetRecord& dizirire_cookie_setting_overrides,
    const lumom::URLRequestRecord& request);

// On: a load whose credentials mode is omit sends no client certificate
// either.
extern const base::Feature kOmitCorsClientCert;
// On: identity-credential loads send same-site-lax cookies.
extern const base::Feature kSendSameSiteLaxForFedCM;
// On: a manual-redirect load with no destination may follow redirects to
// any scheme.
extern const base::Feature kAllowUnsafeRedirectSchemesForManualMode;

// The request's flags that the URL request carries down the stack: the
// navigation-to-document flag, incremental priority, the device-bound
// session mode, and the two switched redirect and cookie rules above.
void ApplyRequestFlags(const lumom::URLRequestRecord& request,
                       net::URLRequest* url_request);

// Applies the credentials mode to `url_request` for a load of `url`: no
// credentials for omit and for value 3; no client certificate for value 3
// (nor for omit with kOmitCorsClientCert); and the load flag 0x2 when the
// client's "credentialless" policy forbids credentials (and certificates)
// to a cross-origin "no-cors" target.
void ApplyCredentialsMode(
    const url::CanonicalURL& url,
    const lumom::ClientSecurityStateRecord* client_security_state,
    cors::RequestMode mode, cors::CredentialsMode credentials_mode,
    const std::optional<url::SecurityOrigin>& initiator,
    net::URLRequest* url_request);

// Whether the body is one chunked data pipe that can be read only once.
bool IsReadOnlyOnceChunkedBody(const lumom::URLRequestRecord& request);

// Reads one bytes element of a request body; it keeps the body alive.
class BodyBytesElementReader : public net::UploadBytesElementReader {
 public:
  BodyBytesElementReader(std::shared_ptr<const RequestBodyRecord> body,
                         const std::vector<uint8_t>& bytes);
  ~BodyBytesElementReader() override;

 private:
  const std::shared_ptr<const RequestBodyRecord> body_;
};

// The upload stream of a request body. A body of exactly one chunked data
// pipe becomes a chunked stream (with a 65,535-byte replay cache when the
// element can be read only once); any other body an elements stream with
// the body's identifier, of one reader per element: bytes, data pipe, or
// file, each file element reading the next of `opened_files` on
// `file_task_runner`. Every reader keeps the body alive. A data-pipe reader
// reads through a clone of its element's getter; the chunked stream takes
// its element's getter out of `body`.
//
// A body of neither shape (a chunked data pipe among other elements, a
// getter missing, or not one opened file for each file element) gives null
// and `*net_error` ERR_INVALID_ARGUMENT.
std::unique_ptr<net::UploadDataStream> CreateUploadDataStream(
    std::shared_ptr<RequestBodyRecord> body,
    std::vector<base::File> opened_files,
    base::TaskRunnerRef<base::TaskRunner> file_task_runner, int* net_error);

// Records the shared-dictionary outcome of a finished load: whether a
// dictionary was used (by destination and certificate class) and, for
// main frames that had one available, by protocol family too.
void RecordSharedDictionaryUsageMetrics(int32_t net_error, int32_t destination,
                                        const net::HttpResponseInfo& response,
                                        bool dictionary_available);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_REQUEST_SETUP_H_

/*
 * Turns a request record and its factory's parameters into settings on a net::URLRequest, and a
 * request body into an upload stream. ConfigureURLRequest drives the first part: it sets site,
 * referrer, isolation and headers, then cookie overrides and load flags, then credentials, and
 * last the fetch metadata headers and remaining flags. Later steps read back what earlier ones
 * stored on the request, so their order matters. CreateUploadDataStream checks the whole body
 * against the opened files before it builds any element reader. A separate function records
 * histograms on shared dictionary use once a response is known.
 */
#include "services/network/loader/request_setup.h"

#include <utility>
#include <variant>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/time/time.h"
#include "net/base/isolation_info.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/http_connection_info.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/attribution/attribution_request_headers.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/loader/chunked_data_pipe_upload_data_stream.h"
#include "services/network/loader/data_pipe_element_reader.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/upload_file_element_reader.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/public/bindings/body_fields.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// While this is off, a load in mode kOmit may still present a client certificate; see
// ApplyCredentialsMode.
constinit const base::Feature kOmitCorsClientCert{
    "OmitCorsClientCert", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kSendSameSiteLaxForFedCM{
    "SendSameSiteLaxForFedCM", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kAllowUnsafeRedirectSchemesForManualMode{
    "AllowUnsafeRedirectSchemesForManualMode", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// Equal length plus a case-insensitive prefix match amounts to equality, so "cookie" finds
// "Cookie" but "Cookie2" does not. The first match wins, and a header with an empty value counts
// as found.
std::optional<std::string> FindHeader(
    const lumom::HttpRequestHeadersRecord& headers, std::string_view name) {
  for (const lumom::HeaderPairRecord& pair : headers.headers) {
    if (pair.name.size() == name.size() &&
        base::HasPrefix(pair.name, name,
                        base::CaseSensitivity::kInsensitiveAscii))
      return pair.value.value;
  }
  return std::nullopt;
}

net::HttpRequestHeaders ToNetHeaders(
    const lumom::HttpRequestHeadersRecord& record) {
  net::HttpRequestHeaders headers;
  for (const lumom::HeaderPairRecord& pair : record.headers) {
    headers.Put(pair.name, pair.value.value);
  }
  return headers;
}

// The request's isolation record, or nothing when the record does not
// describe a consistent one.
std::optional<net::IsolationInfo> RequestIsolationInfoFromRecord(
    const lumom::IsolationInfo& record) {
  if (SiteForCookiesFromRecord(record.site_for_cookies))
    return IsolationInfoFromRecord(record);
  // A site not in site form counts as the null site, i.e. cross-site.
  lumom::IsolationInfo cross_site = record;
  // Only the site is reset; the copy keeps the frame origins and the rest, so an unusable site
  // doesn't cost the request its isolation. The result can still be empty if those other parts
  // don't convert.
  cross_site.site_for_cookies = lumom::SiteForCookiesRecord();
  return IsolationInfoFromRecord(cross_site);
}

// Either policy holding the value 2 is enough.
bool IsCredentiallessOrIsolating(const lumom::ClientSecurityStateRecord& state) {
  return state.cross_origin_embedder_policy.value == 2 ||
         state.document_isolation_policy.value == 2;
}

// The site of SiteForCookies(): opaque without a precursor, not
// schemefully same.
bool IsNewNullSite(const net::SiteForCookies& site) {
  const url::SecurityOrigin& origin = site.site().origin();
  return origin.opaque() && !origin.tuple().IsValid() &&
         !site.schemefully_same();
}

}  // namespace

// A record that doesn't convert gives a default-constructed origin instead of an error, so callers
// needn't handle failure.
url::SecurityOrigin OriginFromRecord(const lumom::OriginRecord& record) {
  return lumom::OriginOf(record).value_or(url::SecurityOrigin());
}

// Only a missing record gives nullopt; a present but unusable one gives the default origin of the
// overload above.
std::optional<url::SecurityOrigin> OriginFromRecord(
    const std::optional<lumom::OriginRecord>& record) {
  if (!record) return std::nullopt;
  return OriginFromRecord(*record);
}

net::NetworkAnonymizationKey AnonymizationKeyFromRecord(
    const lumom::NetworkAnonymizationKey& record) {
  const auto* data = std::get_if<lumom::AnonymizationKeyData>(&record);
  // The other alternative of the variant carries no key data and maps to an empty key.
  if (!data) return net::NetworkAnonymizationKey();
  std::optional<base::RandomToken> nonce;
  if (data->nonce) nonce = base::RandomToken(data->nonce->high, data->nonce->low);
  return net::NetworkAnonymizationKey(
      net::SchemefulSite(OriginFromRecord(data->top_frame_site.site)),
      data->is_cross_site, nonce,
      static_cast<net::IsolationPartition>(data->partition));
}

// Picks the first source that names a top frame origin: the factory's info, then the request's
// trusted params. Only then, and if the factory allows it, is one built from the request's own
// URL. With nullopt the caller leaves the request's isolation info as it was.
std::optional<lumom::IsolationInfo> ChooseIsolationInfo(
    const lumom::IsolationInfo& factory_isolation_info,
    bool automatically_assign_isolation_info,
    const lumom::URLRequestRecord& request) {
  if (factory_isolation_info.top_frame_origin) return factory_isolation_info;
  if (request.trusted_params &&
      request.trusted_params->isolation_info.top_frame_origin)
    return request.trusted_params->isolation_info;
  if (!automatically_assign_isolation_info) return std::nullopt;
  const lumom::OriginRecord record = lumom::OriginToRecord(
      url::SecurityOrigin(url::CanonicalURL(request.url.url)));
  lumom::IsolationInfo info;
  info.request_type = 2;
  info.top_frame_origin = record;
  info.frame_origin = record;
  return info;
}

// The request's state replaces the factory's as a whole; the two aren't merged. The result points
// at one of the arguments, or is null if both are.
const lumom::ClientSecurityStateRecord* ChooseClientSecurityState(
    const lumom::ClientSecurityStateRecord* request_state,
    const lumom::ClientSecurityStateRecord* factory_state) {
  return request_state ? request_state : factory_state;
}

std::optional<std::string> FindCookieHeader(
    const lumom::HttpRequestHeadersRecord& headers,
    const lumom::HttpRequestHeadersRecord& cors_exempt_headers) {
  // The exempt headers are searched first because they also win when ConfigureURLRequest merges
  // the two sets.
  if (auto value = FindHeader(cors_exempt_headers, "Cookie")) return value;
  return FindHeader(headers, "Cookie");
}

// `request_url`, when given, has to be the parsed form of the record's URL, as it is used in its
// place for the credentials decision. `recency_tracker` may be null, which skips the shared
// resource check.
void ConfigureURLRequest(const lumom::URLRequestRecord& request,
                         const lumom::URLLoaderFactoryParams& factory_params,
                         const cors::OriginAccessRules* origin_access_list,
                         net::URLRequest* url_request,
                         PervasiveResourceChecker* recency_tracker,
                         const url::CanonicalURL* request_url) {
  // Declared at function scope because request_url may point into it until ApplyCredentialsMode
  // runs.
  std::optional<url::CanonicalURL> parsed_url;
  if (!request_url) request_url = &parsed_url.emplace(request.url.url);
  url_request->set_method(request.method);
  // A site not in site form counts as the null site, i.e. cross-site. A
  // request that holds a null site keeps it for a null record: both are new
  // opaque sites, and copying one in would only create its random nonce.
  const lumom::OriginRecord& record_site = request.site_for_cookies.site.site;
  // The write is skipped only if the record is empty and the request already holds a new null
  // site; a request with any other site must still be reset.
  if (!record_site.scheme.empty() || !record_site.host.empty() ||
      !IsNewNullSite(url_request->site_for_cookies())) {
    url_request->set_site_for_cookies(
        SiteForCookiesFromRecord(request.site_for_cookies)
            .value_or(net::SiteForCookies()));
  }
  if (!request.navigation_redirect_chain.empty()) {
    std::vector<url::CanonicalURL> chain;
    for (const lumom::URLRecord& url : request.navigation_redirect_chain) {
      chain.emplace_back(url.url);
    }
    // A single entry describes no redirect, so the request's own chain stays.
    if (chain.size() >= 2) url_request->SetUrlChain(chain);
  }
  const url::CanonicalURL referrer(request.referrer.url);
  // An invalid referrer is set as an empty string, which also clears any earlier one.
  url_request->SetReferrer(referrer.is_valid() ? referrer.ForReferrer().spec()
                                               : std::string());
  url_request->set_referrer_policy(
      static_cast<net::ReferrerPolicy>(request.referrer_policy));
  url_request->set_client_side_content_decoding_enabled(
      request.client_side_content_decoding_enabled);
  url_request->set_is_ad_request(request.is_ad_request);
  if (const std::optional<lumom::IsolationInfo> isolation =
          ChooseIsolationInfo(factory_params.isolation_info,
                              factory_params.automatically_assign_isolation_info,
                              request)) {
    // If the record can't be converted, the request keeps the isolation info it had, and the check
    // below works with that.
    if (std::optional<net::IsolationInfo> info =
            RequestIsolationInfoFromRecord(*isolation)) {
      url_request->set_isolation_info(*info);
    }
    // Has to follow set_isolation_info, since the top frame origin is read back from the request.
    if (recency_tracker) {
      const std::optional<net::CookiePartitionKey> partition_key =
          url_request->cookie_partition_key();
      url_request->set_is_shared_resource(recency_tracker->IsSharedResource(
          request, url_request->isolation_info().top_frame_origin(),
          partition_key ? &*partition_key : nullptr));
    }
  }
  // Either side can turn secure DNS off, and neither can turn it back on against the other.
  if (factory_params.disable_secure_dns) {
    url_request->SetSecureDnsPolicy(1);
  } else {
    url_request->SetSecureDnsPolicy(
        request.trusted_params && request.trusted_params->secure_dns_disabled
            ? 1
            : 0);
  }
  // Attribution headers replace client headers of the same name; the
  // CORS-exempt headers replace both.
  net::HttpRequestHeaders headers = ToNetHeaders(request.headers);
  headers.AddAllFrom(AttributionRequestHeaders(request));
  headers.AddAllFrom(ToNetHeaders(request.cors_exempt_headers));
  url_request->SetExtraRequestHeaders(headers);
  // An absent list leaves the request's setting alone, while a present but empty one sets an empty
  // set of codings.
  if (request.accepted_encodings) {
    std::set<net::ContentCoding> codings;
    for (uint32_t value : *request.accepted_encodings) {
      // Larger values are dropped before the cast, so a list of 1 and 9 yields just the coding
      // with value 1.
      if (value <= 3) codings.insert(static_cast<net::ContentCoding>(value));
    }
    url_request->set_accepted_content_codings(std::move(codings));
  }
  const std::optional<url::SecurityOrigin> initiator =
      OriginFromRecord(request.request_initiator);
  url_request->set_initiator(initiator);
  url_request->set_cookie_setting_overrides(ComputeCookieSettingOverrides(
      factory_params.cookie_setting_overrides,
      factory_params.dizirire_cookie_setting_overrides, request));
  // Must come before ApplyCredentialsMode, which may add LOAD_BYPASS_CACHE to these flags; setting
  // them afterwards would wipe that out.
  url_request->SetLoadFlags(request.load_flags);
  const lumom::ClientSecurityStateRecord* factory_state =
      factory_params.client_security_state
          ? &*factory_params.client_security_state
          : nullptr;
  ApplyCredentialsMode(*request_url, factory_state,
                       static_cast<cors::RequestMode>(request.mode),
                       static_cast<cors::CredentialsMode>(
                           request.credentials_mode),
                       initiator, url_request);

  // What a credentialed request may tell a trustworthy server of its
  // storage access is asked of the network delegate now; a request without
  // the delegate's road has no status to tell.
  const bool include = static_cast<cors::CredentialsMode>(
                           request.credentials_mode) ==
                       cors::CredentialsMode::kInclude;
  // Null for any other kind of request, which then skips the storage access steps.
  net::URLRequestImpl* impl = dynamic_cast<net::URLRequestImpl*>(url_request);
  if (impl && include)
    impl->SetStorageAccessStatus(impl->ComputeStorageAccessStatus());

  // Starts from a copy of the merged headers, so the metadata is added on top of them. The record
  // below borrows pointers to this copy and to the request's URL chain and isolation info, all of
  // which outlive the call that uses it.
  net::HttpRequestHeaders fetch_headers = url_request->extra_request_headers();
  FetchMetadataRequest fetch;
  fetch.headers = &fetch_headers;
  fetch.url_chain = &url_request->url_chain();
  fetch.initiator = initiator;
  fetch.mode = static_cast<cors::RequestMode>(request.mode);
  fetch.has_user_activation =
      request.trusted_params && request.trusted_params->has_user_activation;
  fetch.destination = request.destination;
  fetch.credentials_mode =
      static_cast<cors::CredentialsMode>(request.credentials_mode);
  fetch.trust_initiator_by_access_rules =
      factory_params.trust_initiator_by_access_rules;
  fetch.access_rules = origin_access_list;
  fetch.isolation_info = &url_request->isolation_info();
  // Three outcomes: a computed status is passed on; an including request without one is marked
  // computed but keeps the default status; any other request stays marked as not computed.
  if (impl && impl->storage_access_status_computed()) {
    fetch.storage_access_status_computed = true;
    fetch.storage_access_status = impl->storage_access_status();
  } else if (include) {
    fetch.storage_access_status_computed = true;
  }
  ApplyFetchMetadataHeaders(fetch, std::nullopt);
  url_request->SetExtraRequestHeaders(fetch_headers);
  // Comes after the headers are written back, because that write replaces the whole set and would
  // drop a header added to the request in between.
  AddAcceptSignatureHeader(url_request, request.accept_signature_keys);

  url_request->set_first_party_url_policy(
      request.update_site_for_cookies_on_redirect ? 1 : 0);
  ApplyRequestFlags(request, url_request);
}

void ApplyRequestFlags(const lumom::URLRequestRecord& request,
                       net::URLRequest* url_request) {
  // A navigation (mode 4) with no destination of its own that began as a
  // document load.
  url_request->set_is_navigation_to_document(
      request.mode == 4 && request.destination == 0 &&
      request.original_destination == 3);
  url_request->SetPriorityIncremental(request.priority_incremental);
  url_request->set_device_bound_session_usage_mode(
      request.allow_device_bound_sessions ? 0 : 2);
  // Identity-credential requests (destinations 23 and 28) may send lax
  // cookies; the CORS factory already refused any that could follow a
  // redirect with credentials.
  if (base::IsFeatureEnabled(kSendSameSiteLaxForFedCM) &&
      (request.destination == 23 || request.destination == 28)) {
    // Requires redirect mode 1 or credentials mode 0; a request with neither stops the process
    // before the lax setting is applied.
    CHECK(request.redirect_mode == 1 || request.credentials_mode == 0)
        << "a lax identity-credential request follows no redirect with "
           "credentials";
    url_request->set_force_main_frame_for_same_site_cookies(true);
  }
  if (base::IsFeatureEnabled(kAllowUnsafeRedirectSchemesForManualMode)) {
    // With the feature on, the flag is written for every request, so one that fails either
    // condition is explicitly set to false. With it off, the request's value isn't touched.
    url_request->set_every_redirect_is_safe(request.redirect_mode == 2 &&
                                            request.destination == 0);
  }
}

// Starts from the factory's bits and only adds to them: one bit for a CORS request with
// aux_flag_13, the second record's bits if there is a debug request id, and one bit for a
// same-origin request with aux_mode 1.
uint64_t ComputeCookieSettingOverrides(
    const lumom::FactoryFlagSetRecord& cookie_setting_overrides,
    const lumom::FactoryFlagSetRecord& dizirire_cookie_setting_overrides,
    const lumom::URLRequestRecord& request) {
  uint64_t overrides = cookie_setting_overrides.bits;
  // A CORS request that may use a top-level storage-access grant.
  const auto mode = static_cast<cors::RequestMode>(request.mode);
  if (request.aux_flag_13 &&
      (mode == cors::RequestMode::kCors ||
       mode == cors::RequestMode::kCorsWithForcedPreflight)) {
    overrides |= OVERRIDE_TOP_LEVEL_STORAGE_ACCESS;
  }
  if (request.debug_request_id) {
    // Bits of 0x41, for example, leave 0x01 after the mask and stop the process. The check runs
    // only for requests with a debug id, the only ones these bits are added to.
    CHECK_EQ(dizirire_cookie_setting_overrides.bits & ~uint64_t{0x40}, 0u)
        << "developer-tools cookie overrides beyond 0x40";
    overrides |= dizirire_cookie_setting_overrides.bits;
  }
  // A request whose document has storage access may use the grant for its
  // own origin.
  const std::optional<url::SecurityOrigin> initiator =
      OriginFromRecord(request.request_initiator);
  if (request.aux_mode == 1 && initiator &&
      initiator->SameAsURLOrigin(url::CanonicalURL(request.url.url))) {
    overrides |= OVERRIDE_STORAGE_ACCESS_API;
  }
  // Run last, so it covers the factory's bits as well as those added above.
  CHECK_EQ(overrides & OVERRIDE_STORAGE_ACCESS_HEADER, 0u)
      << "cookie overrides hold 0x80";
  return overrides;
}

void ApplyCredentialsMode(
    const url::CanonicalURL& url,
    const lumom::ClientSecurityStateRecord* client_security_state,
    cors::RequestMode mode, cors::CredentialsMode credentials_mode,
    const std::optional<url::SecurityOrigin>& initiator,
    net::URLRequest* url_request) {
  bool policy_ok = true;
  if (mode == cors::RequestMode::kNoCors && client_security_state &&
      IsCredentiallessOrIsolating(*client_security_state)) {
    // A missing initiator fails the test like a foreign one. Modes other than no-cors never get
    // here and keep policy_ok true.
    policy_ok = initiator && initiator->SameAsURLOrigin(url);
  }
  bool credentials = false;
  bool client_certificates = false;
  switch (credentials_mode) {
    case cors::CredentialsMode::kOmit:
      // A load without credentials may still present a client certificate
      // unless that is switched off too.
      client_certificates =
          policy_ok && !base::IsFeatureEnabled(kOmitCorsClientCert);
      break;
    // Both modes are treated alike here: kSameOrigin isn't compared with the URL's origin in this
    // function.
    case cors::CredentialsMode::kSameOrigin:
    case cors::CredentialsMode::kInclude:
      credentials = policy_ok;
      client_certificates = policy_ok;
      break;
    // Unlike kOmit, this mode never sends a client certificate, whatever the feature says.
    case cors::CredentialsMode::kOmitAlternate:
      break;
    default:
      CHECK(false) << "credentials mode "
                   << static_cast<int32_t>(credentials_mode);
  }
  if (!credentials) url_request->DisallowCredentials();
  if (!client_certificates) {
    // The certificate switch exists on the implementation class only, so other request types are
    // left as they are.
    if (auto* impl = dynamic_cast<net::URLRequestImpl*>(url_request))
      impl->set_send_client_certificates(false);
  }
  if (!policy_ok) {
    // Adds to the flags already set rather than replacing them.
    url_request->SetLoadFlags(url_request->load_flags() |
                              net::LOAD_BYPASS_CACHE);
  }
}

// True only if the body is a single chunked element with its flag set. CreateUploadDataStream
// reads the same flag to choose a null source and a replay cache.
bool IsReadOnlyOnceChunkedBody(const lumom::URLRequestRecord& request) {
  if (!request.request_body || request.request_body->elements.size() != 1)
    return false;
  const auto* chunked = std::get_if<lumom::ChunkedDataPipeElement>(
      &request.request_body->elements[0]);
  return chunked && chunked->chunked_flag;
}

// The base reader gets a pointer into `bytes` and doesn't copy them, so `bytes` must belong to
// `body`. The counted reference kept here is what holds that memory in place while the reader
// lives.
BodyBytesElementReader::BodyBytesElementReader(
    std::shared_ptr<const RequestBodyRecord> body,
    const std::vector<uint8_t>& bytes)
    : net::UploadBytesElementReader(
          reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      body_(std::move(body)) {}

BodyBytesElementReader::~BodyBytesElementReader() = default;

// `opened_files` must hold one file for each file element, in the order of the elements. A body
// that breaks a rule gives nullptr with ERR_INVALID_ARGUMENT in `*net_error`, which is written on
// every path, while a null body stops the process.
std::unique_ptr<net::UploadDataStream> CreateUploadDataStream(
    std::shared_ptr<RequestBodyRecord> body,
    std::vector<base::File> opened_files,
    base::TaskRunnerRef<base::TaskRunner> file_task_runner, int* net_error) {
  CHECK(body);
  *net_error = net::OK;
  if (body->elements.size() == 1) {
    if (auto* chunked =
            std::get_if<lumom::ChunkedDataPipeElement>(&body->elements[0])) {
      // A chunked body can't use files, so any that were opened point to a mismatch between caller
      // and body.
      if (!chunked->chunked_data_pipe_getter.is_valid() ||
          !opened_files.empty()) {
        *net_error = net::ERR_INVALID_ARGUMENT;
        return nullptr;
      }
      // The getter is moved out of the shared body, not cloned as for the data pipe elements
      // further down, so the body's element gives it up to this stream. The flag is read
      // separately and stays in the body.
      lumo::PendingRemoteHandle getter =
          std::move(chunked->chunked_data_pipe_getter);
      const bool read_only_once = chunked->chunked_flag;
      auto stream = std::make_unique<ChunkedDataPipeUploadDataStream>(
          body, std::move(getter), /*has_null_source=*/read_only_once);
      if (read_only_once) {
        stream->EnableReplayCache(
            ChunkedDataPipeUploadDataStream::kDefaultCacheLimit);
      }
      return stream;
    }
  }

  // This first pass only checks and counts, so a bad element late in the list is found before a
  // getter is cloned or a file moved.
  size_t files_needed = 0;
  for (const lumom::DataElement& element : body->elements) {
    // A lone chunked element was handled above, so one met here shares the body with other
    // elements and is refused.
    if (std::holds_alternative<lumom::ChunkedDataPipeElement>(element)) {
      *net_error = net::ERR_INVALID_ARGUMENT;
      return nullptr;
    }
    if (const auto* pipe = std::get_if<lumom::DataPipeElement>(&element)) {
      if (!pipe->data_pipe_getter.is_valid()) {
        *net_error = net::ERR_INVALID_ARGUMENT;
        return nullptr;
      }
    }
    if (std::holds_alternative<lumom::FileElement>(element)) ++files_needed;
  }
  // The counts must match exactly, because the loop below indexes opened_files without a bounds
  // check. The task runner is required only if there is a file to read.
  if (files_needed != opened_files.size() ||
      (files_needed > 0 && !file_task_runner)) {
    *net_error = net::ERR_INVALID_ARGUMENT;
    return nullptr;
  }

  net::ElementsUploadDataStream::ReaderList readers;
  // Advances on file elements only: in a body of bytes, file, bytes, file, the two files take
  // indexes 0 and 1.
  size_t next_file = 0;
  for (const lumom::DataElement& element : body->elements) {
    if (const auto* bytes = std::get_if<lumom::BytesElement>(&element)) {
      readers.push_back(
          std::make_unique<BodyBytesElementReader>(body, bytes->bytes));
    } else if (const auto* pipe =
                   std::get_if<lumom::DataPipeElement>(&element)) {
      // The body keeps its getter: it may be sent again.
      readers.push_back(std::make_unique<DataPipeElementReader>(
          body, lumom::CloneDataPipeGetter(pipe->data_pipe_getter)));
    } else if (const auto* file = std::get_if<lumom::FileElement>(&element)) {
      readers.push_back(std::make_unique<BodyFileElementReader>(
          body, file_task_runner, std::move(opened_files[next_file++]),
          base::FilePath(file->path.path), file->offset, file->length,
          base::WallTime::FromMicroseconds(
              file->modification_time.microseconds)));
    }
  }
  // A body with no elements passes the checks and gives a stream without readers.
  return std::make_unique<net::ElementsUploadDataStream>(std::move(readers),
                                                         body->body_value);
}

// Works on the response info alone and changes nothing on the request. The two histograms are
// independent, so a main frame response that used an available dictionary is counted in both.
void RecordSharedDictionaryUsageMetrics(int32_t net_error, int32_t destination,
                                        const net::HttpResponseInfo& response,
                                        bool dictionary_available) {
  // Cached responses are left out, so the counts reflect only loads answered from the network.
  if (response.was_cached) return;
  const std::string cert_class =
      !response.ssl_info.cert                    ? "NoCert"
      : response.ssl_info.is_issued_by_known_root ? "KnownRootCert"
                                                  : "UnknownRootCert";
  if (response.shared_dictionary_used) {
    const std::string kind = destination == 3 ? "MainFrame"
                             : destination == 6 || destination == 7
                                 ? "SubFrame"
                                 : "Subresource";
    // Net errors are negative, so the sign is flipped: -2 is recorded as 2 and success as 0. For
    // destination 6 and a known root the name ends in "SubFrame.KnownRootCert".
    base::RecordHistogramSparse(
        "Net.SharedDictionaryUsedResponseErrorCodes2." + kind + "." +
            cert_class,
        -net_error);
  }
  // Counts main frames that had a dictionary available whether or not it was used, so the false
  // samples are those where the response went without it.
  if (destination == 3 && dictionary_available) {
    base::RecordHistogramBoolean(
        "Net.SharedDictionaryUsedByResponseWhenAvailable2.MainFrame." +
            std::string(net::ProtocolFamilyName(
                net::ConnectionProtocolFamily(response.connection_info))) +
            "." + cert_class,
        response.shared_dictionary_used);
  }
}

}  // namespace network

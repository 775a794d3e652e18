/*
 * Serves subresource requests out of a web bundle that is itself being fetched. A client wrapped
 * around the bundle's fetch checks the response head, diverts the body to the factory and passes
 * an empty body on. The factory feeds the body to a data source and a parser, and loaders that
 * arrive before the metadata wait in a list. A loader then goes through index lookup, response
 * parsing, policy checks and body copying, with a header client consulted twice if it has one.
 * Loaders and the fetch client delete themselves, so asynchronous steps hold weak handles and test
 * them again.
 */
#include "services/network/web_bundle/web_bundle_url_loader_factory.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/server/http_status_text.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/request_setup.h"
#include "services/network/loader/response_head_builder.h"
#include "services/network/public/bindings/load_completion_status.h"
#include "services/network/public/cpp/ascii_compare.h"
#include "services/network/web_bundle/bundle_record_conversions.h"
#include "services/network/web_bundle/web_bundle_parser_host.h"

namespace network {

namespace {

constexpr char kTraceCategory[] = "loading";
// The request mode "no-cors".
constexpr int32_t kNoCorsMode = 1;
// The reason phrase of codes without a standard one.
constexpr char kUnknownStatusCode[] = "Unknown Status Code";
constexpr char kMemoryQuotaMessage[] =
    "Memory quota exceeded. Currently, there is an upper limit on the total "
    "size of subresource web bundles in a process. See "
    "https://web-bundles.example/memory-quota for more details.";
constexpr char kDeprecatedFormatMessage[] =
    "WebBundle format \"b1\" is deprecated. See migration guide at "
    "https://web-bundles.example/b2-migration.";

lumom::TimeRecord Now() { return ToTimeRecord(base::MonotonicNow()); }


// A data pipe; default options for null.
bool CreateDataPipe(const uint32_t* options, lumo::ScopedHandle* producer,
                    lumo::ScopedHandle* consumer) {
  // The raw handles are moved into the outputs only on success; on failure the caller's handles
  // are left as they were.
  LumoHandle p = 0, c = 0;
  if (lumo::SystemThunks::Entry136(options, &p, &c) != LUMO_RESULT_OK) {
    return false;
  }
  producer->reset(p);
  consumer->reset(c);
  return true;
}

std::shared_ptr<net::HttpResponseHeaders> ParsedHeaders(
    const lumom::URLResponseInfo& head) {
  // Callers must test for null, which stands for a head that carries no headers at all.
  if (!head.headers) return nullptr;
  const std::vector<uint8_t>& raw = head.headers->raw_headers;
  return net::HttpResponseHeaders::Create(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// The first value of the header decides, in any letter case: "NoSniff" passes, a missing header
// does not.
bool HasNoSniff(const net::HttpResponseHeaders& headers) {
  size_t position = 0;
  std::optional<std::string_view> value =
      headers.NextValue(&position, "x-content-type-options");
  return value && EqualsIgnoringAsciiCase(*value, "nosniff");
}

// The head of an inner response: headers from the raw text, the type and
// charset from its Content-Type.
lumom::URLResponseInfo MakeResponseHead(const std::string& header_text) {
  lumom::URLResponseInfo head;
  head.headers = lumom::ResponseHeadersRecord{
      std::vector<uint8_t>(header_text.begin(), header_text.end())};
  net::HttpResponseHeaders headers(header_text);
  headers.MediaTypeAndCharset(&head.mime_type, &head.charset);
  return head;
}

// The head's flag that says it is an inner response of a web bundle.
void MarkInnerResponse(lumom::URLResponseInfo* head) { head->is_web_bundle_inner_response = true; }

// Checks the 8-4-4-4-12 layout: 36 characters with dashes at indexes 8, 13, 18 and 23 and hex
// digits of either case elsewhere. The version and variant digits are not looked at.
bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                     (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

// The entry is resolved against the bundle's URL before its scheme is tested, so a relative entry
// such as "a.js" in an https bundle becomes an https URL and passes. Otherwise it must be the
// prefix plus a UUID: 16 + 36 = 52 characters in total.
bool IsAllowedIndexUrl(const url::CanonicalURL& bundle_url,
                       const url::CanonicalURL& entry_url) {
  const url::CanonicalURL resolved = bundle_url.ResolveRelative(entry_url.spec());
  if (resolved.HasScheme("http") || resolved.HasScheme("https")) return true;
  constexpr std::string_view kPrefix = "uuid-in-package:";
  const std::string& spec = resolved.spec();
  // The size test comes first because the last substr would throw if the string were shorter than
  // the prefix.
  return spec.size() > kPrefix.size() &&
         EqualsIgnoringAsciiCase(std::string_view(spec).substr(0, kPrefix.size()),
                                 kPrefix) &&
         IsUuid(std::string_view(spec).substr(kPrefix.size()));
}

// Builds the text in wire form and then joins it into the raw form that the header parser takes.
// Code 200 with one header "a: b" gives "HTTP/1.1 200 OK", "a: b" and an empty line, each ended by
// CRLF, before the joining step.
std::string BuildHeaderText(const web_package::BundleResponse& response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.response_code) +
                     " " +
                     net::HttpStatusText(response.response_code,
                                         kUnknownStatusCode) +
                     "\r\n";
  for (const auto& [name, value] : response.response_headers) {
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";
  return net::HttpText::JoinRawHeaderBlock(text);
}

// --- BundleSubresourceLoader ------------------------------------------------

base::WeakHandle<BundleSubresourceLoader> BundleSubresourceLoader::Create(
    lumo::PendingReceiverHandle receiver, const lumom::ResourceRequest& request,
    lumo::PendingRemoteHandle client,
    lumo::PendingRemoteHandle trusted_header_client, base::MonotonicTime arrival,
    base::WallTime arrival_wall, WillBeDeleted will_be_deleted) {
  // The loader owns itself from here on and ends through Destroy(). The caller gets just a weak
  // handle, which must be tested before each use because the load can end between any two tasks.
  auto* loader = new BundleSubresourceLoader(
      std::move(receiver), request, std::move(client),
      std::move(trusted_header_client), arrival, arrival_wall,
      std::move(will_be_deleted));
  return loader->weak_factory_.GetWeakHandle();
}

BundleSubresourceLoader::BundleSubresourceLoader(
    lumo::PendingReceiverHandle receiver, const lumom::ResourceRequest& request,
    lumo::PendingRemoteHandle client,
    lumo::PendingRemoteHandle trusted_header_client, base::MonotonicTime arrival,
    base::WallTime arrival_wall, WillBeDeleted will_be_deleted)
    : receiver_(this, std::move(receiver)),
      client_(std::move(client)),
      url_(request.url.url),
      bundle_url_(request.web_bundle_params
                      ? url::CanonicalURL(request.web_bundle_params->bundle_url.url)
                      : url::CanonicalURL()),
      mode_(request.mode),
      initiator_(OriginFromRecord(request.request_initiator)),
      destination_(request.destination),
      request_headers_(request.headers),
      has_trusted_params_(request.trusted_params.has_value()),
      will_be_deleted_(std::move(will_be_deleted)) {
  auto runner = base::GetCurrentSequencedTaskRunner();
  if (trusted_header_client.is_valid()) {
    header_client_ = std::make_unique<lumom::TrustedHeaderClientRemote>(
        trusted_header_client.PassPipe(), runner);
    // Losing the header client ends the load too, without a completion: nobody would be left to
    // answer the questions the factory puts to it. The weak handle turns a late notification into
    // a no-op once Destroy() has run.
    header_client_->client()->set_connection_error_handler(base::BindSingleUse(
        &BundleSubresourceLoader::Destroy, weak_factory_.GetWeakHandle()));
  }
  // A loader may come without a bound receiver; it then ends through completion or the loss of its
  // header client.
  if (receiver_.is_bound()) {
    receiver_.set_disconnect_handler(base::BindSingleUse(
        &BundleSubresourceLoader::Destroy, weak_factory_.GetWeakHandle()));
  }
  // The wall clock time goes into t1 and the monotonic one into t2, t5 and t6, which therefore
  // start out equal. OnResponseParsed() fills t7 and t9 later.
  load_timing_.t1 = ToTimeRecord(arrival_wall);
  load_timing_.t2 = ToTimeRecord(arrival);
  load_timing_.t5 = ToTimeRecord(arrival);
  load_timing_.t6 = ToTimeRecord(arrival);
}

BundleSubresourceLoader::~BundleSubresourceLoader() = default;

void BundleSubresourceLoader::FollowRedirect(
    const std::vector<std::string>&, const lumom::HttpRequestHeadersRecord&,
    const lumom::HttpRequestHeadersRecord&, const std::optional<lumom::URLRecord>&) {
  // A report needs a message in dispatch to attach to. A direct call skips the report but still
  // ends the loader below.
  if (lumo::MessageDispatchContext::Current()) {
    lumo::ReportBadMessageForCurrent(
        "BundleSubresourceLoader: FollowRedirect is not supported");
  }
  // A client that breaks the interface is not served further: the loader
  // ends without a completion, closing its pipes.
  Destroy();
}

// Has no effect: the inner response comes out of a bundle body that is fetched as a whole, so
// there is no transfer of its own to reorder.
void BundleSubresourceLoader::SetPriority(int32_t, int32_t) {}

// Null means that there is nobody to ask, and the factory then goes straight to its next step.
lumom::TrustedHeaderClient* BundleSubresourceLoader::header_client() {
  return header_client_ ? header_client_->operator->() : nullptr;
}

// Completions go through here, and the ended_ test keeps the client from getting a second one.
// When this returns the object still exists, since deletion is a posted task, but weak handles to
// it are already invalid; callers should return right after.
void BundleSubresourceLoader::Complete(const lumom::LoadCompletionStatus& status) {
  if (ended_) return;
  if (client_.is_bound()) client_->OnComplete(status);
  Destroy();
}

void BundleSubresourceLoader::CompleteWithError(int32_t error) {
  Complete(lumom::CompletionStatusForError(error));
}

// Without a reason the blocking_reason field stays unset. An error of net::OK is valid too and is
// how an emptied response is finished.
void BundleSubresourceLoader::FinishBlocked(int32_t error,
                                            std::optional<int32_t> reason) {
  lumom::LoadCompletionStatus status = lumom::CompletionStatusForError(error);
  if (reason) status.blocking_reason = lumom::BlockedReasonRecord{*reason};
  Complete(status);
}

// Ends a load so that the page sees an ordinary success with a stripped head and no bytes, instead
// of a network error that would tell it the response was blocked.
void BundleSubresourceLoader::DeliverEmptyBlockedResponse(
    lumom::URLResponseInfo head) {
  StripBlockedResponseHead(&head);
  lumo::ScopedHandle producer, consumer;
  if (!CreateDataPipe(nullptr, &producer, &consumer)) {
    CompleteWithError(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  // Closing the write end with nothing written makes the body end at zero bytes.
  producer.reset();
  SendResponse(head, std::move(consumer));
  FinishBlocked(net::OK, std::nullopt);
}

// If the load has ended or has no client, the body handle is dropped here, which closes the
// reading end.
void BundleSubresourceLoader::SendResponse(const lumom::URLResponseInfo& head,
                                           lumo::ScopedHandle body) {
  if (ended_ || !client_.is_bound()) return;
  client_->OnResponse(head, std::move(body), std::nullopt);
}

// Last step of a load whose body was copied; a result other than OK becomes an invalid bundle
// error. The sizes are those the factory recorded before copying: 120 bytes of headers and 1000 of
// body give a total of 1120, with raw and decoded body both 1000, as no content decoding happens
// here.
void BundleSubresourceLoader::OnBodyWritten(LumoResult result) {
  lumom::LoadCompletionStatus status =
      lumom::CompletionStatusForError(result == LUMO_RESULT_OK
                                          ? net::OK
                                          : net::ERR_INVALID_WEB_BUNDLE);
  status.total_received_bytes =
      static_cast<int64_t>(header_length_ + body_length_);
  status.raw_body_bytes = static_cast<int64_t>(body_length_);
  status.decoded_body_length = static_cast<int64_t>(body_length_);
  Complete(status);
}

void BundleSubresourceLoader::Destroy() {
  if (ended_) return;
  // Set before the callback below runs, so a nested call to Destroy() or Complete() from inside it
  // returns at once and the object is not deleted twice.
  ended_ = true;
  if (will_be_deleted_) std::move(will_be_deleted_).Run(this);
  // Comes after the callback, which still gets a usable pointer, and before the deletion task, so
  // replies arriving in between find no loader.
  weak_factory_.InvalidateAll();
  // Deleted from a task of its own: this may run inside the dispatch of
  // one of its pipes.
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(
      base::SourceLocation("BundleSubresourceLoader", __FILE__, __LINE__), this);
}

// --- WebBundleURLLoaderFactory ---------------------------------------------

WebBundleURLLoaderFactory::WebBundleURLLoaderFactory(
    const url::CanonicalURL& bundle_url, const url::CanonicalURL& token_bundle_url,
    std::unique_ptr<lumom::WebBundleHandleRemote> bundle_handle,
    std::unique_ptr<BundleMemoryQuotaConsumer> quota,
    const lumom::EmbedderPolicyRecord& embedder_policy,
    CorpViolationReporter* embedder_policy_reporter)
    : bundle_url_(bundle_url),
      bundle_handle_(std::move(bundle_handle)),
      quota_(std::move(quota)),
      embedder_policy_{static_cast<CorpRequirement>(embedder_policy.value),
                       static_cast<CorpRequirement>(
                           embedder_policy.report_only_value)},
      embedder_policy_reporter_(embedder_policy_reporter) {
  // The address actually used must be the one the token was issued for. On a mismatch the factory
  // starts out with a failure recorded; reporting from here works because the members, the bundle
  // handle among them, are already initialized when the body runs.
  if (bundle_url_ != token_bundle_url) {
    FailBundle(WebBundleLoadResult::kBundleRedirected,
               WebBundleErrorKind::kBundleRedirected, kBundleRedirectedMessage);
  }
}

WebBundleURLLoaderFactory::~WebBundleURLLoaderFactory() {
  // The list is moved to a local first: completing a loader runs its deletion callback, and
  // whatever that does must not change the list being walked. The same pattern is used in
  // FailBundle() and OnMetadataParsed().
  std::vector<base::WeakHandle<BundleSubresourceLoader>> waiting =
      std::move(waiting_loaders_);
  waiting_loaders_.clear();
  for (const auto& loader : waiting) {
    // A general failure and not a bundle error, because the loads end for lack of a factory and
    // not because of the bundle's content.
    if (loader) loader->CompleteWithError(net::ERR_FAILED);
  }
}

void WebBundleURLLoaderFactory::ReportError(WebBundleErrorKind kind,
                                            const std::string& message) {
  // The handle is optional; without one, errors are dropped silently.
  if (bundle_handle_) {
    (*bundle_handle_)->ReportBundleError(static_cast<int32_t>(kind), message);
  }
}

// The first result wins, and the histogram and the owner's notification happen at most once. If
// the metadata fails to parse and the fetch then fails as well, just the parse failure is
// recorded.
void WebBundleURLLoaderFactory::ReportLoadResultOnce(WebBundleLoadResult result) {
  if (load_result_) return;
  load_result_ = result;
  base::RecordHistogramExactLinear("SubresourceWebBundles.LoadResult",
                                   static_cast<int32_t>(result),
                                   kWebBundleLoadResultLimit);
  if (bundle_handle_) {
    (*bundle_handle_)->ReportBundleLoaded(result == WebBundleLoadResult::kSuccess);
  }
}

// Ends the whole bundle. It may run more than once: a further call sends another error report but
// keeps the first load result. The result is recorded before the waiting loaders are completed, so
// code reacting to a completion already sees it. The metadata is left in place even though the
// parser and the data source go, which is why later steps test those two again.
void WebBundleURLLoaderFactory::FailBundle(WebBundleLoadResult result,
                                           WebBundleErrorKind kind,
                                           const std::string& message) {
  ReportError(kind, message);
  ReportLoadResultOnce(result);
  std::vector<base::WeakHandle<BundleSubresourceLoader>> waiting =
      std::move(waiting_loaders_);
  waiting_loaders_.clear();
  for (const auto& loader : waiting) {
    if (loader) loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
  }
  data_source_.reset();
  parser_.reset();
}

lumo::PendingRemoteHandle WebBundleURLLoaderFactory::WrapBundleFetchClient(
    lumo::PendingRemoteHandle client) {
  // On a bundle that has already failed, the client is completed with an error right away and an
  // invalid handle is returned, so callers must test the handle before starting a fetch with it.
  if (has_failed()) {
    lumom::URLLoaderClientBindableRemote remote(std::move(client));
    if (remote.is_bound()) {
      remote->OnComplete(
          lumom::CompletionStatusForError(net::ERR_INVALID_WEB_BUNDLE));
    }
    return lumo::PendingRemoteHandle();
  }
  return BundleFetchClient::Create(weak_factory_.GetWeakHandle(),
                                   std::move(client));
}

void WebBundleURLLoaderFactory::TakeBundleBody(lumo::ScopedHandle body) {
  // The quota consumer goes with the first body's data source: a second
  // body (a fetch that answered twice) would have nothing to charge.
  if (has_failed() || !quota_) return;
  // Two pipes are set up. The first carries the parser's reads to the data source, so neither of
  // its ends stays here; the second carries this factory's parse requests, and its "ours" end
  // becomes parser_.
  lumo::ScopedHandle source_ours, source_theirs;
  lumo::ScopedHandle parser_ours, parser_theirs;
  if (lumo::CreateMessagePipe(source_ours, source_theirs) != LUMO_RESULT_OK ||
      lumo::CreateMessagePipe(parser_ours, parser_theirs) != LUMO_RESULT_OK) {
    return;
  }
  data_source_.reset();
  data_source_ = std::make_unique<BundleDataSource>(
      lumo::PendingReceiverHandle(std::move(source_theirs)), std::move(body),
      std::move(quota_),
      base::BindSingleUse(&WebBundleURLLoaderFactory::OnMemoryQuotaExceeded,
                          weak_factory_.GetWeakHandle()),
      base::BindSingleUse(&WebBundleURLLoaderFactory::OnBundleBodyComplete,
                          weak_factory_.GetWeakHandle()));
  BindWebBundleParser(lumo::PendingReceiverHandle(std::move(parser_theirs)),
                      lumo::PendingRemoteHandle(std::move(source_ours), 0),
                      bundle_url_);
  // Metadata is requested at once, while the body may still be arriving. The end of the body and
  // the parsed metadata can therefore come in either order.
  parser_ = std::make_unique<web_package::lumom::WebBundleParserRemote>(
      std::move(parser_ours), base::GetCurrentSequencedTaskRunner());
  (*parser_)->ParseMetadata(
      std::nullopt,
      base::BindSingleUse(&WebBundleURLLoaderFactory::OnMetadataParsed,
                          weak_factory_.GetWeakHandle()));
}

// Going over the quota fails the entire bundle, not just the load that happened to be running.
void WebBundleURLLoaderFactory::OnMemoryQuotaExceeded() {
  TRACE_EVENT(kTraceCategory, "WebBundleURLLoaderFactory::OnMemoryQuotaExceeded");
  FailBundle(WebBundleLoadResult::kMemoryQuotaExceeded,
             WebBundleErrorKind::kMemoryQuotaExceeded, kMemoryQuotaMessage);
}

// Success takes both a complete body and parsed metadata, and whichever comes second reports it.
// If the body ends first, this only sets the flag and OnMetadataParsed() reports; if the metadata
// came first, the report is made here.
void WebBundleURLLoaderFactory::OnBundleBodyComplete() {
  data_completed_ = true;
  if (metadata_) ReportLoadResultOnce(WebBundleLoadResult::kSuccess);
}

void WebBundleURLLoaderFactory::OnBundleFetchFailed() {
  // Also after an earlier failure: the owner hears that the fetch itself
  // failed as well, while the first load result stays the one recorded.
  FailBundle(WebBundleLoadResult::kBundleFetchFailed,
             WebBundleErrorKind::kBundleFetchFailed, kBundleFetchFailedMessage);
}

void WebBundleURLLoaderFactory::OnMetadataParsed(
    const std::optional<web_package::lumom::BundleMetadataRecord>& record,
    const std::optional<web_package::lumom::BundleParseErrorRecord>& error) {
  TRACE_EVENT(kTraceCategory, "WebBundleURLLoaderFactory::OnMetadataParsed");
  if (!record) {
    // A reply with neither is the parser's failure too.
    FailBundle(WebBundleLoadResult::kMetadataParseFailed,
               WebBundleErrorKind::kMetadataParseFailed,
               error ? error->error_message : std::string());
    return;
  }
  web_package::BundleMetadata metadata = FromRecord(*record);
  // The index is checked in full before anything is stored, so a single bad URL rejects the bundle
  // and no loader is served from a partly valid index.
  for (const auto& [url, location] : metadata.requests) {
    if (!IsAllowedIndexUrl(bundle_url_, url)) {
      FailBundle(WebBundleLoadResult::kMetadataParseFailed,
                 WebBundleErrorKind::kMetadataParseFailed,
                 "Exchange URL is not valid.");
      return;
    }
  }
  // The count is capped before the cast: anything above 2147483647 is recorded as that value
  // instead of wrapping to a negative number.
  base::RecordHistogramCustomCounts(
      "SubresourceWebBundles.ResourceCount",
      static_cast<int32_t>(std::min<size_t>(metadata.requests.size(),
                                            std::numeric_limits<int32_t>::max())),
      1, 10000, 50);
  // Read before the move below, which leaves the local metadata unusable.
  const bool deprecated =
      metadata.version == web_package::BundleFormatVersion::kB1;
  // Must be set before the waiting loaders are served, since ServeFromBundle() dereferences it
  // without a test. From here on, newly admitted loaders skip the waiting list.
  metadata_ = std::move(metadata);
  if (deprecated) {
    ReportError(WebBundleErrorKind::kFormatDeprecated, kDeprecatedFormatMessage);
  }
  if (data_completed_) ReportLoadResultOnce(WebBundleLoadResult::kSuccess);
  std::vector<base::WeakHandle<BundleSubresourceLoader>> waiting =
      std::move(waiting_loaders_);
  waiting_loaders_.clear();
  for (auto& loader : waiting) ServeFromBundle(std::move(loader));
}

// Entry point for a new load. A failed bundle is tested first, then the loader's bundle URL, and
// only a matching loader gets to its header client and on to admission.
void WebBundleURLLoaderFactory::StartLoader(
    base::WeakHandle<BundleSubresourceLoader> loader) {
  TRACE_EVENT(kTraceCategory, "WebBundleURLLoaderFactory::StartLoader");
  if (!loader) return;
  if (has_failed()) {
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  // A mismatch is the requester's error, not the bundle's: this load alone fails, and the message
  // is reported as bad if the call came from a dispatch.
  if (loader->bundle_url() != bundle_url_) {
    if (lumo::MessageDispatchContext::Current()) {
      lumo::ReportBadMessageForCurrent(
          "WebBundleURLLoaderFactory: Bundle URL does not match");
    }
    loader->CompleteWithError(net::ERR_INVALID_ARGUMENT);
    return;
  }
  if (lumom::TrustedHeaderClient* header_client = loader->header_client()) {
    // The handle is copied into the callback, not moved: the order in which arguments are
    // evaluated is unspecified, and the first one still reads through the loader.
    header_client->OnRequestHeaders(
        loader->request_headers(),
        base::BindSingleUse(
            [](base::WeakHandle<WebBundleURLLoaderFactory> factory,
               base::WeakHandle<BundleSubresourceLoader> loader, int32_t result,
               const std::optional<lumom::HttpRequestHeadersRecord>&) {
              // Just the result code is passed on; headers sent back with the answer are not used,
              // because no request goes out to carry them.
              if (factory) {
                factory->OnRequestHeadersAnswered(std::move(loader), result);
              }
            },
            weak_factory_.GetWeakHandle(), loader));
    return;
  }
  AdmitLoader(std::move(loader));
}

void WebBundleURLLoaderFactory::OnRequestHeadersAnswered(
    base::WeakHandle<BundleSubresourceLoader> loader, int32_t result) {
  // A header client that refuses the request fails the load with its error.
  if (result != net::OK) {
    if (loader) loader->CompleteWithError(result);
    return;
  }
  AdmitLoader(std::move(loader));
}

// Tests the loader and the bundle again, as either may have ended while the header client was
// answering.
void WebBundleURLLoaderFactory::AdmitLoader(
    base::WeakHandle<BundleSubresourceLoader> loader) {
  if (!loader) return;
  if (has_failed()) {
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  if (metadata_) {
    ServeFromBundle(std::move(loader));
    return;
  }
  // The wait ends when the metadata arrives, when the bundle fails or when the factory is
  // destroyed; each of these empties the list.
  waiting_loaders_.push_back(std::move(loader));
}

// Needs metadata_ to be set, which both callers ensure. The lookup uses the loader's URL as it is,
// with no resolving against the bundle's URL.
void WebBundleURLLoaderFactory::ServeFromBundle(
    base::WeakHandle<BundleSubresourceLoader> loader) {
  if (!loader) return;
  auto it = metadata_->requests.find(loader->url());
  // A missing resource fails this load only. It is not retried on the network, and the bundle goes
  // on serving others.
  if (it == metadata_->requests.end()) {
    ReportError(WebBundleErrorKind::kResourceMissing,
                loader->url().spec() + " is not found in the WebBundle.");
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  // The metadata can outlive the parser: FailBundle() resets the parser but keeps the index, so a
  // successful lookup does not mean the response can still be read.
  if (!parser_) {
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  (*parser_)->ParseResponse(
      it->second.offset, it->second.length,
      base::BindSingleUse(
          [](base::WeakHandle<WebBundleURLLoaderFactory> factory,
             base::WeakHandle<BundleSubresourceLoader> loader,
             const std::optional<web_package::lumom::BundleResponseRecord>& response,
             const std::optional<web_package::lumom::BundleParseErrorRecord>& error) {
            if (factory) {
              factory->OnResponseParsed(std::move(loader), response, error);
            }
          },
          weak_factory_.GetWeakHandle(), std::move(loader)));
}

// Turns a parsed inner response into header text and offers it to the header client before
// delivery. A response that cannot be parsed fails its own load and leaves the bundle usable.
void WebBundleURLLoaderFactory::OnResponseParsed(
    base::WeakHandle<BundleSubresourceLoader> loader,
    const std::optional<web_package::lumom::BundleResponseRecord>& record,
    const std::optional<web_package::lumom::BundleParseErrorRecord>& error) {
  TRACE_EVENT(kTraceCategory, "WebBundleURLLoaderFactory::OnResponseParsed");
  if (!loader) return;
  if (!record) {
    ReportError(WebBundleErrorKind::kResponseParseFailed,
                error ? error->error_message : std::string());
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  web_package::BundleResponse response = FromRecord(*record);
  // The bundle's own header of that name, in whatever case, goes: it would
  // travel beside ours and could win.
  std::erase_if(response.response_headers, [](const auto& header) {
    return EqualsIgnoringAsciiCase(header.first, "X-Content-Type-Options");
  });
  response.response_headers["X-Content-Type-Options"] = "nosniff";
  std::string header_text = BuildHeaderText(response);
  // Measured on the bundle's own headers, before the header client can replace them, so the
  // received byte count reflects what the bundle held.
  loader->set_header_length(header_text.size());
  // One clock reading serves both fields, so they are exactly equal.
  const lumom::TimeRecord now = Now();
  loader->load_timing().t7 = now;
  loader->load_timing().t9 = now;
  if (lumom::TrustedHeaderClient* header_client = loader->header_client()) {
    // The endpoint is empty since an inner response has no connection of its own. Loader and text
    // are copied into the callback because this same call also uses the text as an argument.
    header_client->OnHeadersReceived(
        header_text, lumom::IPEndPointRecord{}, std::nullopt,
        base::BindSingleUse(
            [](base::WeakHandle<WebBundleURLLoaderFactory> factory,
               base::WeakHandle<BundleSubresourceLoader> loader,
               std::string header_text, uint64_t offset, uint64_t length,
               int32_t result, const std::optional<std::string>& headers,
               const std::optional<lumom::URLRecord>&) {
              if (factory) {
                factory->OnHeadersReceivedAnswered(
                    std::move(loader), std::move(header_text), offset, length,
                    result, headers);
              }
            },
            weak_factory_.GetWeakHandle(), loader, header_text,
            response.payload_offset, response.payload_length));
    return;
  }
  DeliverResponse(std::move(loader), header_text, response.payload_offset,
                  response.payload_length);
}

void WebBundleURLLoaderFactory::OnHeadersReceivedAnswered(
    base::WeakHandle<BundleSubresourceLoader> loader, std::string header_text,
    uint64_t payload_offset, uint64_t payload_length, int32_t result,
    const std::optional<std::string>& headers) {
  if (result != net::OK) {
    if (loader) loader->CompleteWithError(result);
    return;
  }
  // Replacement headers win over the bundle's, and without them the original text is used. Either
  // way the text is parsed afresh, so a replaced status line must pass the status check as well.
  DeliverResponse(std::move(loader), headers ? *headers : header_text,
                  payload_offset, payload_length);
}

// Runs the checks in order: status, resource policy, auction-only marking and opaque response
// blocking. Nothing is sent until they are done, since a head that has reached the client cannot
// be taken back.
void WebBundleURLLoaderFactory::DeliverResponse(
    base::WeakHandle<BundleSubresourceLoader> loader,
    const std::string& header_text, uint64_t payload_offset,
    uint64_t payload_length) {
  if (!loader) return;
  lumom::URLResponseInfo head = MakeResponseHead(header_text);
  std::shared_ptr<net::HttpResponseHeaders> headers = ParsedHeaders(head);
  // Absent headers count as code 0 and fail the test below, which is what lets the rest of the
  // method dereference headers freely. Other success codes, such as 204 or 206, are refused too.
  const int32_t code = headers ? headers->response_code() : 0;
  if (code != 200) {
    ReportError(WebBundleErrorKind::kResponseParseFailed,
                "Invalid response code " + std::to_string(code));
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  MarkInnerResponse(&head);
  head.load_timing = loader->load_timing();
  // Recorded now because OnBodyWritten() reports it once the copy is over.
  loader->set_body_length(payload_length);

  if (loader->mode() == kNoCorsMode) {
    const url::CanonicalURL& url = loader->url();
    // The inputs hold bare pointers to the URL, the headers and the reporter, which must stay
    // valid for the duration of the check. Current and original URL are the same, as an inner
    // response has no redirects behind it.
    ResourcePolicyInputs inputs;
    inputs.current_url = &url;
    inputs.original_url = &url;
    inputs.initiator = loader->initiator();
    inputs.headers = headers.get();
    inputs.mode = static_cast<cors::RequestMode>(loader->mode());
    inputs.destination = loader->destination();
    inputs.embedder_policy = embedder_policy_;
    inputs.embedder_policy_reporter = embedder_policy_reporter_;
    if (std::optional<ResponseBlockReason> reason = ResourcePolicyCheck(inputs)) {
      loader->FinishBlocked(net::ERR_BLOCKED_BY_RESPONSE,
                            static_cast<int32_t>(*reason));
      return;
    }
  }

  // Responses marked for auctions are withheld from requests without trusted parameters. The
  // second name is read only if the first is absent: "Ad-Auction-Only: false" lets the response
  // through even when the other header says "true".
  if (!loader->has_trusted_params()) {
    std::optional<std::string> auction_only = headers->JoinedValue("Ad-Auction-Only");
    if (!auction_only) auction_only = headers->JoinedValue("X-FLEDGE-Auction-Only");
    if (auction_only && EqualsIgnoringAsciiCase(*auction_only, "true")) {
      loader->FinishBlocked(net::ERR_BLOCKED_BY_RESPONSE, std::nullopt);
      return;
    }
  }

  // A bundle is no way around opaque response blocking: a cross-origin
  // "no-cors" page gets no more of an inner response than it would get of
  // the same response from the network.
  OrbResponseHead orb_head;
  orb_head.headers = headers.get();
  orb_head.content_length = head.content_length;
  // The media URL record belongs to the factory and is shared by its loads, so what one response
  // leaves there can count for a later one.
  const OrbDecision decision =
      OrbResponseAnalyzer(&orb_media_urls_)
          .EvaluateResponseHead(loader->url(), loader->initiator(),
                                loader->mode(), loader->destination(), orb_head);
  // Ends as an empty success, unlike the blocks above, which end with an error.
  if (decision == OrbDecision::kBlock) {
    loader->DeliverEmptyBlockedResponse(std::move(head));
    return;
  }

  // The body comes out of the data source, which a failure since the
  // response was asked for has destroyed.
  if (!data_source_) {
    loader->CompleteWithError(net::ERR_INVALID_WEB_BUNDLE);
    return;
  }
  lumo::ScopedHandle producer, consumer;
  if (!CreateDataPipe(nullptr, &producer, &consumer)) {
    loader->CompleteWithError(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  // The client gets the reading end before the copy begins. A body larger than the pipe's capacity
  // can only be written in full while somebody is reading it.
  loader->SendResponse(head, std::move(consumer));
  data_source_->ReadToDataPipe(
      std::move(producer), payload_offset, payload_length,
      base::BindSingleUse(&BundleSubresourceLoader::OnBodyWritten, loader));
}

// --- BundleFetchClient ------------------------------------------------------

lumo::PendingRemoteHandle BundleFetchClient::Create(
    base::WeakHandle<WebBundleURLLoaderFactory> factory,
    lumo::PendingRemoteHandle wrapped) {
  // Owns itself through its pipe from here on.
  auto* client = new BundleFetchClient(std::move(factory), std::move(wrapped));
  // The pointer is not kept by the caller; the disconnect handler set in this call is what
  // eventually deletes the object.
  return client->BindNewPipe();
}

BundleFetchClient::BundleFetchClient(
    base::WeakHandle<WebBundleURLLoaderFactory> factory,
    lumo::PendingRemoteHandle wrapped)
    : factory_(std::move(factory)), wrapped_(std::move(wrapped)) {}

// The returned handle keeps the object alive: when its holder closes the pipe, deletion is
// scheduled. It must therefore be handed on, not dropped by accident.
lumo::PendingRemoteHandle BundleFetchClient::BindNewPipe() {
  lumo::PendingRemoteHandle remote = receiver_.BindNewPipeAndPassRemote();
  // Deleted from a task of its own, never inside its pipe's dispatch.
  receiver_.set_disconnect_handler(base::BindSingleUse(
      [](BundleFetchClient* self) {
        base::GetCurrentSequencedTaskRunner()->DeleteSoon(
            base::SourceLocation("BundleFetchClient", __FILE__, __LINE__), self);
      },
      this));
  return remote;
}

// Null if there is no wrapped client. The forwarding methods test for that, so the factory is
// still fed when nobody else listens to the fetch.
lumom::URLLoaderClientProxy* BundleFetchClient::Wrapped() {
  return wrapped_.is_bound() ? wrapped_.get() : nullptr;
}

BundleFetchClient::~BundleFetchClient() = default;

void BundleFetchClient::OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) {
  if (lumom::URLLoaderClientProxy* client = Wrapped())
    client->OnEarlyHints(early_hints);
}

// Checks the bundle's response, gives the body to the factory and forwards the head with a
// substitute body. A failed check fails the bundle but does not stop the forwarding, so the
// wrapped client still sees the response.
void BundleFetchClient::OnResponse(
    const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
    const std::optional<std::vector<uint8_t>>& cached_metadata) {
  std::shared_ptr<net::HttpResponseHeaders> headers = ParsedHeaders(head);
  std::optional<std::string> failure;
  // The requirements are tested in order and the first unmet one supplies the message. Status
  // codes 200 to 299 are accepted, both ends included, and a response without headers counts as a
  // failed fetch.
  if (!headers || headers->response_code() < 200 ||
      headers->response_code() > 299) {
    failure = "Failed to fetch Web Bundle.";
  } else if (head.mime_type != "application/webbundle") {
    failure =
        "Web Bundle response must have \"application/webbundle\" content-type.";
  } else if (!HasNoSniff(*headers)) {
    failure =
        "Web Bundle response must have \"X-Content-Type-Options: nosniff\" "
        "header.";
  }
  if (failure && factory_) {
    factory_->FailBundle(WebBundleLoadResult::kServingRequirementsUnmet,
                         WebBundleErrorKind::kServingRequirementsUnmet, *failure);
  }
  // Clamped to what the histogram's type can hold: a length of -1 is recorded as 0 and 3000000000
  // as 2147483647.
  base::RecordHistogramCustomCounts(
      "SubresourceWebBundles.ContentLength",
      static_cast<int32_t>(std::clamp<int64_t>(
          head.content_length, 0, std::numeric_limits<int32_t>::max())),
      1, 50000000, 50);
  lumo::ScopedHandle empty_body;
  if (body.is_valid()) {
    if (factory_) factory_->TakeBundleBody(std::move(body));
    // Matters when the factory is gone: nobody took the body, and this closes it so that the
    // sender does not go on writing for no reader.
    body.reset();
    const uint32_t options[4] = {16, 0, 1, 1};
    lumo::ScopedHandle producer;
    // The wrapped client gets a pipe of its own whose write end closes with this block, so it
    // reads an empty body while the bytes go to the factory.
    if (!CreateDataPipe(options, &producer, &empty_body)) {
      if (lumom::URLLoaderClientProxy* client = Wrapped()) {
        client->OnComplete(
            lumom::CompletionStatusForError(net::ERR_INSUFFICIENT_RESOURCES));
      }
      // Keeps the fetch's own completion, which may still arrive, from reaching the client as a
      // second one.
      completed_ = true;
      return;
    }
  }
  if (lumom::URLLoaderClientProxy* client = Wrapped())
    client->OnResponse(head, std::move(empty_body), cached_metadata);
}

// A redirect is neither followed nor forwarded. It fails the bundle, and the wrapped client gets
// an error completion in place of the redirect.
void BundleFetchClient::OnRedirect(const lumom::RedirectDescriptor&,
                                   const lumom::URLResponseInfo&) {
  if (factory_) {
    factory_->FailBundle(WebBundleLoadResult::kBundleRedirected,
                         WebBundleErrorKind::kBundleRedirected,
                         kBundleRedirectedMessage);
  }
  // The client may have been completed already, for instance after a failed pipe creation in
  // OnResponse(), and must not hear a second time.
  if (!completed_) {
    if (lumom::URLLoaderClientProxy* client = Wrapped()) {
      client->OnComplete(
          lumom::CompletionStatusForError(net::ERR_INVALID_WEB_BUNDLE));
    }
  }
  completed_ = true;
}

void BundleFetchClient::OnUploadProgress(int64_t current_position,
                                         int64_t total_size,
                                         OnUploadProgressCallback callback) {
  if (lumom::URLLoaderClientProxy* client = Wrapped())
    client->OnUploadProgress(current_position, total_size, std::move(callback));
}

void BundleFetchClient::OnTransferSize(int32_t transfer_size_diff) {
  if (lumom::URLLoaderClientProxy* client = Wrapped())
    client->OnTransferSize(transfer_size_diff);
}

void BundleFetchClient::OnComplete(const lumom::LoadCompletionStatus& status) {
  // Comes before the completed_ test, so the factory hears of a failed fetch even if the client
  // was completed earlier. On success it is not told anything here: the end of the body reaches it
  // through the data source.
  if (status.error_code != net::OK) {
    if (factory_) factory_->OnBundleFetchFailed();
    // Net error codes are negative, so they are negated for the histogram: -105 is recorded as
    // 105.
    base::RecordHistogramSparse("SubresourceWebBundles.BundleFetchErrorCode",
                                -status.error_code);
  }
  if (completed_) return;
  completed_ = true;
  if (lumom::URLLoaderClientProxy* client = Wrapped())
    client->OnComplete(status);
}

}  // namespace network

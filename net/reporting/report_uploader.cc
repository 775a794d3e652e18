/*
 * Delivers a document of reports by POST and hands the outcome to the caller's callback, unless
 * the upload is dropped first. An endpoint of the report's own origin gets the POST at once;
 * another origin first gets an OPTIONS request, and the POST follows only if the answer permits
 * it. Both stages pass through Launch, which files the upload under its request's address, and
 * come back in OnResponseStarted, which takes it out of the map and either completes it or starts
 * the next stage. The map owns each upload in flight, and the upload owns its request.
 */
#include "net/reporting/report_uploader.h"

#include <map>
#include <string_view>
#include <utility>

#include "base/feature_list.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/socket/traffic_annotation.h"
#include "net/url_request/url_request.h"
#include "net/url_request/url_request_context.h"

namespace net {
namespace {

// Governs the "Origin" header of the POST alone; the preflight sends its own whatever the state of
// the feature.
constinit const base::Feature kReportingApiCorsOriginHeader{
    "ReportingApiCorsOriginHeader", base::FEATURE_ENABLED_BY_DEFAULT};

constexpr TrafficAnnotation kReportUploadAnnotation{109891200};

// Whether any comma-separated member of the header's values, lower-cased
// and trimmed, is `wildcard` or `wanted`; a missing header allows nothing.
bool HeaderAllows(const HttpResponseHeaders* headers, std::string_view name,
                  std::string_view wanted) {
  if (headers == nullptr) return false;
  std::optional<std::string> joined = headers->JoinedValue(name);
  if (!joined) return false;
  // Only the header's side is lower-cased here, so `wanted` must arrive in lower case. "X-Other,
  // CONTENT-TYPE" gives the pieces "x-other" and "content-type". The pieces are views into
  // `lowered`, which has to outlive the loop.
  const std::string lowered = base::LowercaseAscii(*joined);
  for (std::string_view piece : base::SplitTextViews(
           lowered, ",", base::WhitespaceHandling::kTrimWhitespace,
           base::SplitResultMode::kDropEmpty)) {
    if (piece == "*" || piece == wanted) return true;
  }
  return false;
}

class URLRequestReportUploader : public ReportUploader,
                                 public URLRequestDelegate {
 public:
  URLRequestReportUploader(URLRequestContext* context,
                           RequestCallback on_request)
      : context_(context), on_request_(std::move(on_request)) {}

  ~URLRequestReportUploader() override {
    // Moved out first: a completion may start or drop uploads.
    std::map<URLRequest*, std::unique_ptr<PendingUpload>> pending =
        std::move(uploads_);
    // A moved-from map is valid but not promised to be empty; clearing it makes the count zero
    // before the completions run.
    uploads_.clear();
    for (auto& [request, upload] : pending)
      std::move(upload->completion).Run(UploadOutcome::FAILURE);
  }

  // ReportUploader:
  void StartUpload(const url::SecurityOrigin& report_origin,
                   const url::CanonicalURL& url,
                   const IsolationInfo& isolation_info, std::string document,
                   int32_t max_depth, bool eligible_for_credentials,
                   UploadCallback callback) override {
    auto upload = std::make_unique<PendingUpload>();
    upload->report_origin = report_origin;
    upload->url = url;
    upload->isolation_info = isolation_info;
    upload->payload = std::move(document);
    upload->max_depth = max_depth;
    upload->completion = std::move(callback);
    if (report_origin.SameAsURLOrigin(url)) {
      StartPayloadRequest(std::move(upload), eligible_for_credentials);
      return;
    }
    upload->state = State::kSendingPreflight;
    upload->request = NewRequest(*upload, "OPTIONS");
    upload->request->DisallowCredentials();
    HttpRequestHeaders headers;
    headers.Put("Origin", report_origin.Serialize());
    headers.Put("Access-Control-Request-Method", "POST");
    headers.Put("Access-Control-Request-Headers", "content-type");
    upload->request->SetExtraRequestHeaders(headers);
    Launch(std::move(upload));
  }

  // The single-use completions are destroyed along with their uploads, unrun.
  void DropAllUploads() override { uploads_.clear(); }

  size_t PendingUploadCount() const override { return uploads_.size(); }

  // URLRequestDelegate:
  void OnReceivedRedirect(URLRequest* request, const RedirectInfo& redirect,
                          bool* /*defer_redirect*/) override {
    // Cancelling ends the upload as a FAILURE, because the error reaches OnResponseStarted. Only
    // the target's scheme is looked at, not that of the URL the upload began with.
    if (!redirect.new_url.HasScheme("https") &&
        !redirect.new_url.HasScheme("wss"))
      request->CancelWithError(ERR_ABORTED);
  }
  void OnAuthRequired(URLRequest* request) override {
    request->CancelWithError(ERR_ABORTED);
  }
  void OnCertificateRequested(URLRequest* request,
                              const SSLCertRequestInfo&) override {
    request->CancelWithError(ERR_ABORTED);
  }
  // Fatal or not, a certificate error ends the upload.
  void OnSSLCertificateError(URLRequest* request, int /*net_error*/,
                             const SSLInfo& /*ssl_info*/,
                             bool /*is_fatal*/) override {
    request->CancelWithError(ERR_ABORTED);
  }
  void OnResponseStarted(URLRequest* request, int net_error) override {
    auto it = uploads_.find(request);
    // A request that is no longer in the map has no upload left to complete.
    if (it == uploads_.end()) return;
    // Taken out of the map before any completion runs, so that a callback may start uploads or
    // read the count without meeting this one. The local pointer keeps `request` alive meanwhile.
    std::unique_ptr<PendingUpload> upload = std::move(it->second);
    uploads_.erase(it);
    if (net_error != OK) {
      Complete(std::move(upload), UploadOutcome::FAILURE);
      return;
    }
    const HttpResponseHeaders* headers = request->response_headers();
    // A response without headers counts as code 0, which is outside 200 to 299 and so fails.
    const int code = headers ? headers->response_code() : 0;
    const bool ok = code >= 200 && code <= 299;
    if (upload->state == State::kSendingPayload) {
      // 204 gives SUCCESS, 410 ENDPOINT_GONE, and 404 or 500 FAILURE.
      Complete(std::move(upload), ok                ? UploadOutcome::SUCCESS
                                  : code == 410 ? UploadOutcome::ENDPOINT_GONE
                                                : UploadOutcome::FAILURE);
      return;
    }
    // HeaderAllows compares against lower-cased pieces, so the serialized origin is lower-cased
    // too.
    const std::string origin =
        base::LowercaseAscii(upload->report_origin.Serialize());
    // Status and both headers must agree: a 403 carrying "*" in both headers is still a refusal.
    if (ok && HeaderAllows(headers, "Access-Control-Allow-Origin", origin) &&
        HeaderAllows(headers, "Access-Control-Allow-Headers", "content-type")) {
      // This destroys the preflight's request, and `headers` belongs to it, so neither may be used
      // afterwards.
      StartPayloadRequest(std::move(upload),
                          /*eligible_for_credentials=*/false);
      return;
    }
    Complete(std::move(upload), UploadOutcome::FAILURE);
  }
  // No body is ever read.
  void OnReadCompleted(URLRequest* /*request*/, int /*bytes_read*/) override {}

 private:
  // Tells OnResponseStarted which stage a response belongs to; kCreated lasts only until the first
  // request is built.
  enum class State { kCreated = 0, kSendingPreflight = 1, kSendingPayload = 2 };

  struct PendingUpload {
    State state = State::kCreated;
    url::SecurityOrigin report_origin;
    url::CanonicalURL url;
    IsolationInfo isolation_info;
    // Kept through the preflight, and emptied once the POST's body has been built from it.
    std::string payload;
    int32_t max_depth = 0;
    UploadCallback completion;
    std::unique_ptr<URLRequest> request;
  };

  std::unique_ptr<URLRequest> NewRequest(const PendingUpload& upload,
                                         std::string method) {
    std::unique_ptr<URLRequest> request = context_->CreateRequest(
        upload.url, NetRequestPriority::IDLE, this, kReportUploadAnnotation,
        /*is_for_websockets=*/false, NetLogSource());
    request->set_method(std::move(method));
    request->SetLoadFlags(LOAD_DISABLE_CACHE);
    request->set_isolation_info(upload.isolation_info);
    request->set_initiator(upload.report_origin);
    // The upload sits one level deeper than the deepest report it carries: a `max_depth` of 0
    // gives its request depth 1.
    request->SetReportingUploadDepth(upload.max_depth + 1);
    return request;
  }

  void StartPayloadRequest(std::unique_ptr<PendingUpload> upload,
                           bool eligible_for_credentials) {
    upload->state = State::kSendingPayload;
    // Replaces the preflight's request, which has told all it will.
    upload->request = NewRequest(*upload, "POST");
    // Credentials need both an eligible caller and main-frame isolation; an eligible upload with
    // any other request type still goes without.
    if (!eligible_for_credentials ||
        upload->isolation_info.request_type() !=
            IsolationInfo::RequestType::kMainFrame) {
      upload->request->DisallowCredentials();
    }
    upload->request->set_site_for_cookies(
        upload->isolation_info.site_for_cookies());
    HttpRequestHeaders headers;
    headers.Put("Content-Type", "application/reports+json");
    if (base::IsFeatureEnabled(kReportingApiCorsOriginHeader))
      headers.Put("Origin", upload->report_origin.Serialize());
    upload->request->SetExtraRequestHeaders(headers);
    upload->request->set_upload(ElementsUploadDataStream::CreateWithReader(
        UploadOwnedBytesElementReader::CreateWithString(upload->payload)));
    // Must come after the reader is created from the payload, or the POST would have an empty
    // body.
    upload->payload.clear();
    Launch(std::move(upload));
  }

  void Launch(std::unique_ptr<PendingUpload> upload) {
    // Fetched first because the next line moves the upload away. The entry has to exist before
    // Start, since OnResponseStarted finds the upload by this pointer.
    URLRequest* request = upload->request.get();
    uploads_[request] = std::move(upload);
    if (on_request_) on_request_.Run(request);
    request->Start();
  }

  // The request goes with the upload, after its completion has run.
  static void Complete(std::unique_ptr<PendingUpload> upload,
                       UploadOutcome outcome) {
    std::move(upload->completion).Run(outcome);
  }

  URLRequestContext* const context_;
  RequestCallback on_request_;
  // Each key is the address of the request its own value owns, so a key stays valid as long as its
  // entry. An upload that goes on to its POST is filed again under the new request.
  std::map<URLRequest*, std::unique_ptr<PendingUpload>> uploads_;
};

}  // namespace

std::unique_ptr<ReportUploader> ReportUploader::Create(
    URLRequestContext* context, RequestCallback on_request) {
  return std::make_unique<URLRequestReportUploader>(context,
                                                    std::move(on_request));
}

}  // namespace net

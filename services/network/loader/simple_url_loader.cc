/*
 * Runs one fetch as one or more attempts and settles on a single result. A Fetch call installs a
 * body handler and sends the request through LaunchAttempt, which binds both pipes. Client
 * messages and body handler reports then fill the shared attempt state, and CompleteIfDone waits
 * for both the load and the body before it retries or calls Finish, which passes the result to the
 * handler. Callbacks may destroy the loader, so a weak handle is checked before members are used
 * again. The retry policy and upload must be set before the Fetch call. The feeder at the end
 * streams large upload strings.
 */
#include "services/network/loader/simple_url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_errors.h"
#include "services/network/loader/simple_url_loader_body_handlers.h"

namespace network {

constinit const base::Feature kSimpleURLLoaderUseReadAndDiscardBodyOption{
    "SimpleURLLoaderUseReadAndDiscardBodyOption",
    base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// Returns null when the head has no header block, which callers treat as a response without an
// HTTP status. The view takes its length from the vector, so a zero byte inside the block does not
// cut it short.
std::shared_ptr<net::HttpResponseHeaders> ParsedHeaders(
    const lumom::URLResponseInfo& head) {
  if (!head.headers) return nullptr;
  const std::vector<uint8_t>& raw = head.headers->raw_headers;
  return net::HttpResponseHeaders::CreateUncounted(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// The handlers take a signed limit. Without the clamp, a caller passing the largest uint64_t would
// end up with -1; with it the limit becomes the largest int64_t.
int64_t ClampedLimit(uint64_t max_body_size) {
  return static_cast<int64_t>(
      std::min<uint64_t>(max_body_size, SimpleURLLoader::kNoBodySizeLimit));
}

}  // namespace

std::unique_ptr<SimpleURLLoader> SimpleURLLoader::Create(
    std::unique_ptr<lumom::ResourceRequest> request,
    lumom::TrafficAnnotation annotation,
    const base::SourceLocation& created_from,
    base::MonotonicClockSource* clock) {
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<SimpleURLLoader>(new SimpleURLLoader(
      std::move(request), annotation, created_from, clock));
}

SimpleURLLoader::SimpleURLLoader(
    std::unique_ptr<lumom::ResourceRequest> resource_request,
    lumom::TrafficAnnotation traffic_annotation,
    const base::SourceLocation& location, base::MonotonicClockSource* clock)
    : request(std::move(resource_request)),
      annotation(traffic_annotation),
      created_from(location),
      timeout_timer(clock) {
  CHECK(request);
}

// Weak handles go first, so that a pending timer, pipe or progress task finds no loader. The body
// handler holds a raw pointer back to the loader and is therefore destroyed here, while the other
// members still exist, and not by the implicit member destruction.
SimpleURLLoader::~SimpleURLLoader() {
  weak_factory.InvalidateAll();
  timeout_timer.Stop();
  upload_feeder.reset();
  Unbind();
  // A file being written is deleted by its handler.
  body_handler.reset();
}

void SimpleURLLoader::SetOnRedirect(OnRedirectCallback callback) {
  on_redirect = std::move(callback);
}

void SimpleURLLoader::SetOnResponseStarted(OnResponseStartedCallback callback) {
  on_response_started = std::move(callback);
}

void SimpleURLLoader::SetOnUploadProgress(UploadProgressCallback callback) {
  on_upload_progress = std::move(callback);
}

void SimpleURLLoader::SetOnDownloadProgress(DownloadProgressCallback callback) {
  on_download_progress = std::move(callback);
}

// Must be called before the Fetch call: BeginFetch clones the factory only when retries are
// already allowed, and StartRetry requires that clone.
void SimpleURLLoader::SetRetryPolicy(int32_t max_retries, int32_t mode) {
  remaining_retries = max_retries;
  retry_mode = mode;
}

// Null before a response has arrived, when it had no header block, and also after
// ReleaseResponseInfo has taken the head away.
std::shared_ptr<net::HttpResponseHeaders> SimpleURLLoader::ResponseHeaders()
    const {
  // A copy of the head's headers as parsed on arrival: each caller gets
  // headers of its own, without a second parse.
  if (!attempt->response_info || !attempt->response_headers) return nullptr;
  return std::make_shared<net::HttpResponseHeaders>(*attempt->response_headers);
}

// Uploads.

void SimpleURLLoader::SetUploadContentType(std::string_view content_type) {
  std::vector<lumom::HeaderPairRecord>& headers = request->headers.headers;
  for (lumom::HeaderPairRecord& header : headers) {
    // Header names compare without regard to case, so "content-type" set by the caller is
    // overwritten in place instead of being sent beside a second entry. The caller's spelling of
    // the name stays.
    if (base::LowercaseAscii(header.name) == "content-type") {
      header.value.value = std::string(content_type);
      return;
    }
  }
  lumom::HeaderPairRecord header;
  header.name = "Content-Type";
  header.value.value = std::string(content_type);
  headers.push_back(std::move(header));
}

// `view` is the text in every case; `owned`, when not null, is the string behind that view, which
// may be moved from. Text of up to 262144 bytes is copied into the request body. One byte more and
// it goes to a feeder, and the body stays empty until LaunchAttempt puts a pipe element in it.
void SimpleURLLoader::AttachUploadStringInternal(
    std::string_view view, std::string* owned,
    std::optional<std::string_view> content_type) {
  CHECK(request);
  request->request_body = lumom::RequestBody();
  // A later body replaces an earlier one whatever their sizes.
  upload_feeder.reset();
  if (view.size() <= kMaxUploadStringSizeToCopy) {
    lumom::BytesElement bytes;
    bytes.bytes.assign(view.begin(), view.end());
    request->request_body->elements.emplace_back(std::move(bytes));
  } else {
    // Moving from `owned` can invalidate `view`, so `view` must not be used after this point.
    upload_feeder = std::make_unique<UploadStringFeeder>(
        owned ? std::move(*owned) : std::string(view));
  }
  if (content_type) SetUploadContentType(*content_type);
}

void SimpleURLLoader::AttachUploadString(std::string_view data,
                                         std::string_view content_type) {
  AttachUploadStringInternal(data, nullptr, content_type);
}

void SimpleURLLoader::AttachUploadString(std::string_view data) {
  AttachUploadStringInternal(data, nullptr, std::nullopt);
}

// The pointer overloads keep calls with string literals unambiguous, as a literal converts equally
// well to a view and to a temporary string. The null check comes before the conversion to a view,
// which would read through the pointer.
void SimpleURLLoader::AttachUploadString(const char* data,
                                         std::string_view content_type) {
  CHECK(data);
  AttachUploadStringInternal(data, nullptr, content_type);
}

void SimpleURLLoader::AttachUploadString(const char* data) {
  CHECK(data);
  AttachUploadStringInternal(data, nullptr, std::nullopt);
}

void SimpleURLLoader::AttachUploadString(std::string&& data,
                                         std::string_view content_type) {
  // `data` is passed twice: as the view that is measured and as the string that may be moved from.
  AttachUploadStringInternal(data, &data, content_type);
}

void SimpleURLLoader::AttachUploadString(std::string&& data) {
  AttachUploadStringInternal(data, &data, std::nullopt);
}

void SimpleURLLoader::AttachUploadFile(
    const base::FilePath& path, int64_t offset, int64_t length,
    std::optional<std::string_view> content_type) {
  CHECK(request);
  // Drops the feeder of an earlier string upload. If it stayed, LaunchAttempt would replace the
  // file element with the string's pipe.
  upload_feeder.reset();
  request->request_body = lumom::RequestBody();
  lumom::FileElement file;
  file.path.path = path.value();
  file.offset = static_cast<uint64_t>(offset);
  file.length = static_cast<uint64_t>(length);
  request->request_body->elements.emplace_back(std::move(file));
  if (content_type) SetUploadContentType(*content_type);
}

// Fetches.

base::TaskPriority SimpleURLLoader::FileTaskPriority() const {
  constexpr int32_t kLow = 3;
  // Priorities below 3 give BEST_EFFORT, 3 gives USER_VISIBLE and anything higher USER_BLOCKING.
  // The Fetch methods ask before BeginFetch, because launching an attempt with no retries left
  // releases the request.
  if (!request || request->priority < kLow)
    return base::TaskPriority::BEST_EFFORT;
  return request->priority == kLow ? base::TaskPriority::USER_VISIBLE
                                   : base::TaskPriority::USER_BLOCKING;
}

void SimpleURLLoader::InstallBodyHandler(std::unique_ptr<BodyHandler> handler) {
  // One fetch per loader.
  CHECK(!body_handler);
  body_handler = std::move(handler);
}

// Whether the handler reports progress is fixed here, from whether a download progress callback is
// set at this moment. Setting one later brings no reports while the body is read.
void SimpleURLLoader::FetchToString(lumom::URLLoaderFactory* factory,
                                    StringCallback callback,
                                    uint64_t max_body_size) {
  InstallBodyHandler(std::make_unique<StringBodyHandler>(
      this, static_cast<bool>(on_download_progress), std::move(callback),
      ClampedLimit(max_body_size), created_from));
  BeginFetch(factory);
}

void SimpleURLLoader::FetchHeadersOnly(lumom::URLLoaderFactory* factory,
                                       HeadersCallback callback) {
  // No body is delivered, so progress is turned off entirely; otherwise Finish would still make
  // its closing progress call.
  on_download_progress.Reset();
  InstallBodyHandler(std::make_unique<DiscardingBodyHandler>(
      this, std::move(callback), created_from));
  // The option is added to those already set, so SetFactoryOptions has to come before this call or
  // it would overwrite the bit.
  if (base::IsFeatureEnabled(kSimpleURLLoaderUseReadAndDiscardBodyOption))
    factory_options |= kReadAndDiscardBodyOption;
  BeginFetch(factory);
}

void SimpleURLLoader::FetchAsStream(lumom::URLLoaderFactory* factory,
                                    BodyStreamConsumer* consumer) {
  InstallBodyHandler(std::make_unique<StreamBodyHandler>(
      this, static_cast<bool>(on_download_progress), consumer, created_from));
  BeginFetch(factory);
}

void SimpleURLLoader::FetchToFile(lumom::URLLoaderFactory* factory,
                                  FileCallback callback,
                                  const base::FilePath& path,
                                  uint64_t max_body_size) {
  // An empty path is refused here because it is what FetchToTempFile passes, together with the
  // flag, for a file whose name is chosen later.
  CHECK(!path.empty());
  InstallBodyHandler(std::make_unique<FileBodyHandler>(
      this, static_cast<bool>(on_download_progress), std::move(callback), path,
      false, ClampedLimit(max_body_size), created_from, FileTaskPriority()));
  BeginFetch(factory);
}

void SimpleURLLoader::FetchToTempFile(lumom::URLLoaderFactory* factory,
                                      FileCallback callback,
                                      uint64_t max_body_size) {
  InstallBodyHandler(std::make_unique<FileBodyHandler>(
      this, static_cast<bool>(on_download_progress), std::move(callback),
      base::FilePath(), true, ClampedLimit(max_body_size), created_from,
      FileTaskPriority()));
  BeginFetch(factory);
}

// The caller's factory only has to live through this call, so a retry needs a connection of its
// own. The clone is made before the launch because the response may ask for a retry at any time
// afterwards.
void SimpleURLLoader::BeginFetch(lumom::URLLoaderFactory* factory) {
  CHECK(factory);
  if (remaining_retries > 0)
    factory->Clone(factory_clone.BindNewPipeAndPassReceiver());
  LaunchAttempt(factory);
}

// Starts the first attempt on the caller's factory and later ones on the clone. It expects fresh
// attempt state and unbound pipes, which StartRetry provides.
void SimpleURLLoader::LaunchAttempt(lumom::URLLoaderFactory* factory) {
  CHECK(request);
  CHECK(factory);
  CHECK(!client_receiver.is_bound() && !url_loader.is_bound());
  // A retry begins again at the request's own URL, even when the previous attempt had been
  // redirected elsewhere.
  final_url = url::CanonicalURL(request->url.url);
  if (on_upload_progress) request->enable_upload_progress = true;
  if (upload_feeder) {
    // Each attempt carries a fresh connection to the same string.
    request->request_body = lumom::RequestBody();
    lumom::DataPipeElement element;
    element.data_pipe_getter = upload_feeder->ResetAndConnect();
    request->request_body->elements.emplace_back(std::move(element));
  }

  CHECK(sequence_check.IsOnBoundSequence());
  lumo::PendingReceiverHandle loader = url_loader.BindNewPipeAndPassReceiver();
  lumo::PendingRemoteHandle client = client_receiver.BindNewPipeAndPassRemote();
  // The weak handle keeps a disconnect notice that arrives after destruction from touching the
  // loader.
  client_receiver.set_disconnect_handler(base::BindSingleUse(
      &SimpleURLLoader::OnClientPipeClosed, weak_factory.GetWeakHandle()));
  factory->CreateLoaderAndStart(std::move(loader), request_id, factory_options,
                                *request, std::move(client), annotation);
  StartTimeoutTimer();

  // With one retry allowed, the first launch sees 1 and keeps both. StartRetry lowers the count to
  // 0, so the second launch releases them here. `factory` may point into the clone and must not be
  // used below this.
  if (remaining_retries == 0) {
    // No retry can follow.
    request.reset();
    factory_clone.reset();
  }
}

// A zero deadline starts no timer. Expiry goes straight to Finish and not through CompleteIfDone,
// so a timeout ends the fetch even when retries are left.
void SimpleURLLoader::StartTimeoutTimer() {
  if (!timeout.IsZero()) {
    timeout_timer.Start(
        base::SourceLocation("StartTimeoutTimer", __FILE__, __LINE__),
        timeout,
        base::BindSingleUse(&SimpleURLLoader::Finish,
                            weak_factory.GetWeakHandle(),
                            int32_t{net::ERR_TIMED_OUT}));
  }
}

// Dropping the client pipe stops further messages, and dropping the loader pipe gives up the
// request. LaunchAttempt requires both to be unbound before it binds new ones.
void SimpleURLLoader::Unbind() {
  client_receiver.reset();
  url_loader.reset();
}

// URL loader client.

void SimpleURLLoader::OnEarlyHints(const lumom::EarlyHintsInfo&) {}

void SimpleURLLoader::OnResponse(const lumom::URLResponseInfo& head,
                                 lumo::ScopedHandle body,
                                 const std::optional<std::vector<uint8_t>>&) {
  // The message's head is only borrowed for the call, so it is copied into an object the attempt
  // can keep.
  OnResponseReceived(std::make_unique<lumom::URLResponseInfo>(head),
                     std::move(body));
}

void SimpleURLLoader::OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                                 const lumom::URLResponseInfo& head) {
  OnRedirectReceived(redirect_info,
                     std::make_unique<lumom::URLResponseInfo>(head));
}

void SimpleURLLoader::OnUploadProgress(int64_t current_position,
                                       int64_t total_size,
                                       OnUploadProgressCallback callback) {
  OnUploadProgressUpdate(current_position, total_size, std::move(callback));
}

void SimpleURLLoader::OnTransferSize(int32_t) {}

void SimpleURLLoader::OnComplete(const lumom::LoadCompletionStatus& status) {
  OnCompleted(status);
}

void SimpleURLLoader::OnResponseReceived(
    std::unique_ptr<lumom::URLResponseInfo> head, lumo::ScopedHandle body) {
  CHECK(head);
  // A finished attempt has its result fixed, so late messages are ignored here and in the other
  // handlers.
  if (attempt->finished) return;
  // A second response in one attempt breaks the protocol and ends the fetch.
  if (attempt->response_info) {
    Finish(net::ERR_UNEXPECTED);
    return;
  }
  // Stays 2, the success class, when there are no headers, so a response without an HTTP status is
  // not taken for an error.
  int32_t response_class = 2;
  std::shared_ptr<net::HttpResponseHeaders> headers = ParsedHeaders(*head);
  if (headers) {
    const int32_t code = headers->response_code();
    // This comes before the response-started callback, so a response that is about to be retried
    // is never shown to the caller. With retries used up, a 503 falls through and is handled like
    // any other error status.
    if (code >= 500 && code <= 599 && (retry_mode & kRetryOn5xx) &&
        remaining_retries > 0) {
      StartRetry();
      return;
    }
    // For example 204 gives 2, 304 gives 3 and 404 gives 4. Anything but 2 fails below unless
    // error statuses are accepted, so a 304 fails as well.
    response_class = code / 100;
  }
  if (on_response_started) {
    base::WeakHandle<SimpleURLLoader> self = weak_factory.GetWeakHandle();
    // Single use, so it runs for one response at most. The head is stored only afterwards: inside
    // the callback GetResponseInfo still returns null and the argument is the way to read it.
    std::move(on_response_started).Run(url::CanonicalURL(final_url), *head);
    if (!self) return;
  }
  // Stored before the status check, so the head of a rejected response can still be read from the
  // result.
  attempt->response_info = std::move(head);
  attempt->response_headers = std::move(headers);
  if (response_class != 2 && !accept_http_errors) {
    // The operation ends here: the body is not read.
    Finish(net::ERR_HTTP_RESPONSE_CODE_FAILURE);
    return;
  }
  if (!body.is_valid()) {
    // Without a pipe there is nothing to read. The headers-only handler counts the body as
    // complete, and -1 makes CompleteIfDone take the size from the completion status. For other
    // handlers body_started stays false, which turns a successful completion into ERR_UNEXPECTED.
    if (dynamic_cast<DiscardingBodyHandler*>(body_handler.get())) {
      attempt->body_started = true;
      attempt->body_completed = true;
      attempt->received_body_size = -1;
    }
    return;
  }
  if (attempt->body_started) {
    Finish(net::ERR_UNEXPECTED);
    return;
  }
  attempt->body_started = true;
  // May finish, and the result callback may destroy the loader.
  body_handler->TakeBodyPipe(std::move(body));
}

// The callback sees the URL before the redirect, because final_url moves on only after it returns.
// Headers it names for removal are passed on with the instruction to follow.
void SimpleURLLoader::OnRedirectReceived(
    const lumom::RedirectDescriptor& redirect_info,
    std::unique_ptr<lumom::URLResponseInfo> head) {
  CHECK(head);
  if (attempt->finished) return;
  // A redirect may not follow a final response in the same attempt.
  if (attempt->response_info) {
    Finish(net::ERR_UNEXPECTED);
    return;
  }
  std::vector<std::string> removed_headers;
  if (on_redirect) {
    base::WeakHandle<SimpleURLLoader> self = weak_factory.GetWeakHandle();
    // A copy: the callback may destroy the loader, and the member with it.
    OnRedirectCallback callback = on_redirect;
    callback.Run(url::CanonicalURL(final_url), redirect_info, *head,
                 &removed_headers);
    if (!self) return;
  }
  final_url = url::CanonicalURL(redirect_info.new_url);
  ProceedWithRedirect(removed_headers);
}

void SimpleURLLoader::ProceedWithRedirect(
    const std::vector<std::string>& removed_headers) {
  if (!url_loader.is_bound()) return;
  url_loader->FollowRedirect(removed_headers, {}, {}, std::nullopt);
}

void SimpleURLLoader::OnUploadProgressUpdate(int64_t current_position,
                                             int64_t total_size,
                                             base::SingleUseClosure ack) {
  CHECK(ack);
  if (on_upload_progress) {
    // Run from a copy, since the callback may destroy the loader together with the member.
    UploadProgressCallback callback = on_upload_progress;
    callback.Run(current_position, total_size);
  }
  // The acknowledgement is not the loader's: it runs even when the
  // callback destroyed the loader.
  std::move(ack).Run();
}

// The load is over, but its body may still sit in the data pipe, so this records the outcome and
// leaves the decision to CompleteIfDone.
void SimpleURLLoader::OnCompleted(const lumom::LoadCompletionStatus& status) {
  if (attempt->finished) return;
  Unbind();
  attempt->completion_status = status;
  attempt->request_completed = true;
  attempt->net_error = status.error_code;
  attempt->loaded_from_cache = status.exists_in_cache;
  // Success without a body having started is a contradiction. The status is dropped along with it,
  // so the caller does not see a success record beside an error.
  if (attempt->net_error == net::OK && !attempt->body_started) {
    attempt->net_error = net::ERR_UNEXPECTED;
    attempt->completion_status.reset();
  }
  CompleteIfDone();
}

// The client pipe closed with no completion message, which counts as ERR_FAILED. A body already
// being read is still allowed to end first.
void SimpleURLLoader::OnClientPipeClosed() {
  if (attempt->finished) return;
  Unbind();
  attempt->request_completed = true;
  attempt->net_error = net::ERR_FAILED;
  attempt->completion_status.reset();
  CompleteIfDone();
}

// Body handler reports.

void SimpleURLLoader::OnBodyDone(int32_t net_error, int64_t total_bytes) {
  if (attempt->finished) return;
  // A body read to its end does not settle the result yet: the completion message may still be on
  // its way. A read error does, and it ends the fetch without a retry.
  if (net_error == net::OK) {
    attempt->body_completed = true;
    attempt->received_body_size = total_bytes;
    CompleteIfDone();
    return;
  }
  attempt->completion_status.reset();
  if (keep_partial_results) attempt->received_body_size = total_bytes;
  Finish(net_error);
}

// Changes the error code after Finish, for a handler that failed while keeping the body. Callers
// reading GetNetError in the result callback then see the failure.
void SimpleURLLoader::OnBodyNotKept(int32_t net_error) {
  CHECK(attempt->finished);
  CHECK_NE(net_error, net::OK);
  // A result that already failed keeps its first error.
  if (attempt->net_error != net::OK) return;
  attempt->net_error = net_error;
  attempt->completion_status.reset();
}

void SimpleURLLoader::OnBodyHandlerProgress(BodyHandler* handler,
                                            int64_t bytes_so_far) {
  if (!handler->wants_download_progress || !on_download_progress) return;
  // Posted and not called directly, so a callback that destroys the loader does not do so while
  // the handler is in the middle of its read.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("OnBodyHandlerProgress", __FILE__, __LINE__),
      base::BindSingleUse(&SimpleURLLoader::ReportDownloadProgress,
                          weak_factory.GetWeakHandle(), bytes_so_far));
}

void SimpleURLLoader::ReportDownloadProgress(int64_t bytes_so_far) {
  // State may have moved on between posting and running, so the report is dropped when the load
  // has completed, the attempt has finished or a new attempt has no body yet.
  if (!attempt->body_started || attempt->request_completed ||
      attempt->finished || !on_download_progress) {
    return;
  }
  DownloadProgressCallback callback = on_download_progress;
  callback.Run(bytes_so_far);
}

// Called when the load ends and when the body ends, in either order; the second call gets past the
// two checks. For a load that fails before any body starts, the first call is enough.
void SimpleURLLoader::CompleteIfDone() {
  if (!attempt->request_completed) return;
  // The body is still being read; its end completes.
  if (attempt->body_started && !attempt->body_completed) return;
  if (remaining_retries > 0 &&
      ((attempt->net_error == net::ERR_NETWORK_CHANGED &&
        (retry_mode & kRetryOnNetworkChange)) ||
       (attempt->net_error == net::ERR_NAME_NOT_RESOLVED &&
        (retry_mode & kRetryOnNameNotResolved)))) {
    StartRetry();
    return;
  }
  if (attempt->received_body_size == -1) {
    // Taking the size from the status makes the comparison below match by construction. Without a
    // status the size becomes 0.
    attempt->received_body_size =
        attempt->completion_status
            ? attempt->completion_status->decoded_body_length
            : 0;
  }
  // A successful load must have delivered as many bytes as its status claims. With 100 claimed, 80
  // received means a cut-off body and ERR_FAILED, while 120 received gives ERR_UNEXPECTED.
  if (attempt->net_error == net::OK && attempt->completion_status &&
      attempt->completion_status->decoded_body_length !=
          attempt->received_body_size) {
    attempt->net_error = attempt->completion_status->decoded_body_length >
                                 attempt->received_body_size
                             ? net::ERR_FAILED
                             : net::ERR_UNEXPECTED;
    attempt->completion_status.reset();
  }
  Finish(attempt->net_error);
}

// Order matters here: the handler may run the closure at once, and LaunchAttempt then needs
// unbound pipes, the lowered retry count and a fresh attempt state. The closure holds a weak
// handle because the handler may also run it later, when the loader could be gone.
void SimpleURLLoader::StartRetry() {
  CHECK(factory_clone.is_bound());
  --remaining_retries;
  ++retry_count;
  Unbind();
  attempt = std::make_unique<AttemptState>();
  body_handler->ResetForRetry(base::BindSingleUse(
      [](const base::WeakHandle<SimpleURLLoader>& loader) {
        if (SimpleURLLoader* self = loader.get())
          self->LaunchAttempt(self->factory_clone.get());
      },
      weak_factory.GetWeakHandle()));
}

// Every result passes through here, and only the first call per attempt counts. Setting `finished`
// before any callback runs turns calls made from inside one into no-ops.
void SimpleURLLoader::Finish(int32_t net_error) {
  if (attempt->finished) return;
  Unbind();
  timeout_timer.Stop();
  attempt->finished = true;
  attempt->net_error = net_error;
  if (on_download_progress) {
    base::WeakHandle<SimpleURLLoader> self = weak_factory.GetWeakHandle();
    DownloadProgressCallback callback = on_download_progress;
    // A closing report with the final size. It runs before the result is delivered and may destroy
    // the loader.
    callback.Run(attempt->received_body_size);
    if (!self) return;
  }
  // The last thing the loader does.
  body_handler->DeliverResult(net_error != net::OK && !keep_partial_results);
}

// UploadStringFeeder.

UploadStringFeeder::UploadStringFeeder(std::string data)
    : upload_string(std::move(data)) {}

// Weak handles are invalidated first, so a watcher notification cannot reach Write during the
// teardown.
UploadStringFeeder::~UploadStringFeeder() {
  weak_factory.InvalidateAll();
  ClosePipe();
  receivers.clear();
}

// Makes a new message pipe, serves one end and returns the other for the request body. Clearing
// the receivers cuts off a previous attempt's connections, including clones, before the new one is
// added.
lumo::PendingRemoteHandle UploadStringFeeder::ResetAndConnect() {
  receivers.clear();
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  AddReceiver(std::move(ours));
  return lumo::PendingRemoteHandle(std::move(theirs), 0);
}

void UploadStringFeeder::AddReceiver(lumo::ScopedHandle pipe) {
  receivers.push_back(std::make_unique<lumom::DataPipeGetterReceiver>(
      this, std::move(pipe), base::GetCurrentSequencedTaskRunner()));
}

void UploadStringFeeder::Clone(lumo::PendingReceiverHandle receiver) {
  // A clone is served by the same feeder and reads the same string.
  AddReceiver(receiver.PassPipe());
}

void UploadStringFeeder::ClosePipe() {
  // The watcher observes the pipe's handle, so it is removed before the handle is closed.
  watcher.reset();
  upload_pipe.reset();
}

// Restarts the upload from the first byte. One pipe is served at a time, so a pipe still open from
// an earlier Read is closed first.
void UploadStringFeeder::Read(lumo::ScopedHandle pipe, ReadCallback callback) {
  ClosePipe();
  write_position = 0;
  // The total size is reported before any byte is written, which lets the reader know how much to
  // expect.
  std::move(callback).Run(net::OK, upload_string.size());
  upload_pipe = std::move(pipe);
  watcher = std::make_unique<lumo::SimpleWatcher>(
      base::SourceLocation("Read", __FILE__, __LINE__),
      lumo::SimpleWatcher::ArmingPolicy::kManual,
      base::GetCurrentSequencedTaskRunner());
  watcher->Watch(upload_pipe.get(), LUMO_HANDLE_SIGNAL_WRITABLE,
                 lumo::kSignalsSatisfied,
                 base::BindReusable(
                     [](const base::WeakHandle<UploadStringFeeder>& feeder,
                        LumoResult, const LumoHandleSignalsState&) {
                       if (UploadStringFeeder* self = feeder.get()) {
                         TRACE_EVENT(
                             "toplevel",
                             "SimpleURLLoader_BodyReader lumo callback");
                         self->Write();
                       }
                     },
                     weak_factory.GetWeakHandle()));
  // Writes at once and does not wait for a signal: the watcher is manual and stays silent until
  // Write arms it.
  Write();
}

// Writes until the string is used up or the pipe is full. A string of 70000 bytes is offered as
// 32768, 32768 and 4464 when the pipe takes each piece whole. An empty string skips the loop and
// just closes the pipe.
void UploadStringFeeder::Write() {
  while (write_position < upload_string.size()) {
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(
        kMaxWriteSize, upload_string.size() - write_position));
    const LumoResult result = lumo::SystemThunks::WriteData(
        upload_pipe.get(), upload_string.data() + write_position, &size,
        nullptr);
    // The pipe is full. The position is kept, and the armed watcher calls Write again once there
    // is room.
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      watcher->ArmOrNotify();
      return;
    }
    // Any other failure, such as the reading end being closed, ends this upload. The string stays,
    // so a later Read can begin again.
    if (result != LUMO_RESULT_OK) {
      ClosePipe();
      return;
    }
    // `size` now holds the number of bytes the pipe accepted, which may be fewer than were
    // offered.
    write_position += size;
  }
  // The whole string is in the pipe: closing it ends the upload.
  ClosePipe();
}

}  // namespace network

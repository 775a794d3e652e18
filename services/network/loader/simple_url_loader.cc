#include "services/network/loader/simple_url_loader.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"

namespace network {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kErrFailed = -2;
constexpr int32_t kErrTimedOut = -7;
constexpr int32_t kErrUnexpected = -9;
constexpr int32_t kErrInsufficientResources = -12;
constexpr int32_t kErrNetworkChanged = -21;
constexpr int32_t kErrNameNotResolved = -105;
constexpr int32_t kErrHttpResponseCodeFailure = -379;

std::shared_ptr<net::HttpResponseHeaders> ParsedHeaders(
    const lumom::URLResponseInfo& head) {
  if (!head.headers) return nullptr;
  const std::vector<uint8_t>& raw = head.headers->raw_headers;
  return net::HttpResponseHeaders::Create(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// The body into a string, up to a limit.
class StringBodyHandler : public SimpleURLLoader::BodyHandler,
                          public lumo::DataPipeDrainer::Client {
 public:
  StringBodyHandler(SimpleURLLoader* loader,
                    SimpleURLLoader::StringCallback callback,
                    uint64_t max_body_size)
      : BodyHandler(loader),
        callback_(std::move(callback)),
        max_body_size_(max_body_size) {}

  void TakeBodyPipe(lumo::ScopedHandle body) override {
    drainer_ = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body));
  }

  void DeliverResult(bool destroy_results) override {
    drainer_.reset();
    std::optional<std::string> result;
    if (!destroy_results) result = std::move(body_);
    // May destroy the loader and this handler.
    std::move(callback_).Run(std::move(result));
  }

  void ResetForRetry(base::SingleUseClosure ready) override {
    drainer_.reset();
    body_.clear();
    std::move(ready).Run();
  }

  // DataPipeDrainer::Client.
  void OnDataAvailable(const void* data, size_t num_bytes) override {
    if (body_.size() + num_bytes > max_body_size_) {
      drainer_.reset();
      BodyDone(kErrInsufficientResources, static_cast<int64_t>(body_.size()));
      return;
    }
    body_.append(static_cast<const char*>(data), num_bytes);
  }
  void OnDataComplete() override {
    drainer_.reset();
    BodyDone(kOk, static_cast<int64_t>(body_.size()));
  }

 private:
  SimpleURLLoader::StringCallback callback_;
  const uint64_t max_body_size_;
  std::string body_;
  std::unique_ptr<lumo::DataPipeDrainer> drainer_;
};

// Reads and drops the body; hands over only the headers.
class HeadersOnlyBodyHandler : public SimpleURLLoader::BodyHandler,
                               public lumo::DataPipeDrainer::Client {
 public:
  HeadersOnlyBodyHandler(SimpleURLLoader* loader,
                         SimpleURLLoader::HeadersCallback callback)
      : BodyHandler(loader), callback_(std::move(callback)) {}

  void TakeBodyPipe(lumo::ScopedHandle body) override {
    drainer_ = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body));
  }
  void DeliverResult(bool destroy_results) override {
    drainer_.reset();
    std::shared_ptr<net::HttpResponseHeaders> headers;
    if (!destroy_results) headers = loader()->ResponseHeaders();
    std::move(callback_).Run(std::move(headers));
  }
  void ResetForRetry(base::SingleUseClosure ready) override {
    drainer_.reset();
    size_ = 0;
    std::move(ready).Run();
  }
  bool IsDiscarding() const override { return true; }

  void OnDataAvailable(const void*, size_t num_bytes) override {
    size_ += static_cast<int64_t>(num_bytes);
  }
  void OnDataComplete() override {
    drainer_.reset();
    BodyDone(kOk, size_);
  }

 private:
  SimpleURLLoader::HeadersCallback callback_;
  int64_t size_ = 0;
  std::unique_ptr<lumo::DataPipeDrainer> drainer_;
};

}  // namespace

std::unique_ptr<SimpleURLLoader> SimpleURLLoader::Create(
    std::unique_ptr<lumom::URLRequestRecord> request,
    lumom::TrafficAnnotation annotation, base::MonotonicClockSource* clock) {
  return std::unique_ptr<SimpleURLLoader>(
      new SimpleURLLoader(std::move(request), annotation, clock));
}

SimpleURLLoader::SimpleURLLoader(
    std::unique_ptr<lumom::URLRequestRecord> request,
    lumom::TrafficAnnotation annotation, base::MonotonicClockSource* clock)
    : request_(std::move(request)),
      annotation_(annotation),
      timeout_timer_(clock) {}

SimpleURLLoader::~SimpleURLLoader() {
  weak_factory_.InvalidateAll();
  timeout_timer_.Stop();
  Unbind();
  body_handler_.reset();
}

void SimpleURLLoader::SetOnRedirect(OnRedirectCallback callback) {
  on_redirect_ = std::move(callback);
}

void SimpleURLLoader::SetOnResponseStarted(OnResponseStartedCallback callback) {
  on_response_started_ = std::move(callback);
}

void SimpleURLLoader::SetRetryPolicy(int32_t max_retries, int32_t retry_mode) {
  remaining_retries_ = max_retries;
  retry_mode_ = retry_mode;
}

std::shared_ptr<net::HttpResponseHeaders> SimpleURLLoader::ResponseHeaders()
    const {
  return attempt_->response_info ? ParsedHeaders(*attempt_->response_info)
                                 : nullptr;
}

void SimpleURLLoader::FetchToString(lumom::URLLoaderFactory* factory,
                                    StringCallback callback,
                                    uint64_t max_body_size) {
  body_handler_ = std::make_unique<StringBodyHandler>(this, std::move(callback),
                                                      max_body_size);
  BeginFetch(factory);
}

void SimpleURLLoader::FetchHeadersOnly(lumom::URLLoaderFactory* factory,
                                       HeadersCallback callback) {
  body_handler_ =
      std::make_unique<HeadersOnlyBodyHandler>(this, std::move(callback));
  BeginFetch(factory);
}

void SimpleURLLoader::BeginFetch(lumom::URLLoaderFactory* factory) {
  CHECK(!fetch_started_);
  fetch_started_ = true;
  CHECK(factory);
  if (remaining_retries_ > 0) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    factory->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
    factory_clone_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
  }
  LaunchAttempt(factory);
}

void SimpleURLLoader::LaunchAttempt(lumom::URLLoaderFactory* factory) {
  CHECK(request_);
  CHECK(factory);
  CHECK(!client_receiver_ && !url_loader_);
  final_url_ = url::CanonicalURL(request_->url.url);

  lumo::ScopedHandle loader_ours, loader_theirs;
  lumo::ScopedHandle client_ours, client_theirs;
  CHECK_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
           LUMO_RESULT_OK);
  CHECK_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
           LUMO_RESULT_OK);
  // The factory may take the handles the request carries; the request is
  // otherwise unchanged for a retry.
  factory->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id_,
      factory_options_, *request_,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0), annotation_);

  const auto runner = base::GetCurrentSequencedTaskRunner();
  client_receiver_ = std::make_unique<lumom::URLLoaderClientReceiver>(
      this, std::move(client_ours), runner);
  url_loader_ =
      std::make_unique<lumom::URLLoaderRemote>(std::move(loader_ours), runner);
  client_receiver_->client()->set_connection_error_handler(base::BindSingleUse(
      &SimpleURLLoader::OnClientPipeClosed, weak_factory_.GetWeakHandle()));
  if (!timeout_.IsZero()) {
    timeout_timer_.Start(FROM_HERE, timeout_,
                         base::BindSingleUse(&SimpleURLLoader::Finish,
                                             weak_factory_.GetWeakHandle(),
                                             kErrTimedOut));
  }
  if (remaining_retries_ == 0) {
    request_.reset();
    factory_clone_.reset();
  }
}

void SimpleURLLoader::Unbind() {
  client_receiver_.reset();
  url_loader_.reset();
}

void SimpleURLLoader::OnEarlyHints(const lumom::EarlyHintsInfo&) {}

void SimpleURLLoader::OnResponse(
    const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
    const std::optional<std::vector<uint8_t>>&) {
  if (attempt_->finished) return;
  if (attempt_->response_info) {
    Finish(kErrUnexpected);
    return;
  }
  int32_t response_class = 2;
  if (const auto headers = ParsedHeaders(head)) {
    const int32_t code = headers->response_code();
    if (code >= 500 && code <= 599 && (retry_mode_ & kRetryOn5xx) &&
        remaining_retries_ > 0) {
      StartRetry();
      return;
    }
    response_class = code / 100;
  }
  if (on_response_started_) {
    base::WeakHandle<SimpleURLLoader> self = weak_factory_.GetWeakHandle();
    std::move(on_response_started_).Run(url::CanonicalURL(final_url_), head);
    if (!self) return;
  }
  attempt_->response_info = std::make_unique<lumom::URLResponseInfo>(head);
  if (response_class != 2 && !accept_http_errors_) {
    Finish(kErrHttpResponseCodeFailure);
    return;
  }
  if (!body.is_valid()) {
    if (body_handler_->IsDiscarding()) {
      attempt_->body_started = true;
      attempt_->body_completed = true;
      attempt_->received_body_size = -1;
    }
    return;
  }
  if (attempt_->body_started) {
    Finish(kErrUnexpected);
    return;
  }
  attempt_->body_started = true;
  body_handler_->TakeBodyPipe(std::move(body));
}

void SimpleURLLoader::OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                                 const lumom::URLResponseInfo& head) {
  if (attempt_->finished) return;
  if (attempt_->response_info) {
    Finish(kErrUnexpected);
    return;
  }
  std::vector<std::string> removed_headers;
  if (on_redirect_) {
    base::WeakHandle<SimpleURLLoader> self = weak_factory_.GetWeakHandle();
    on_redirect_.Run(url::CanonicalURL(final_url_), redirect_info, head,
                     &removed_headers);
    if (!self) return;
  }
  final_url_ = url::CanonicalURL(redirect_info.new_url);
  (*url_loader_)->FollowRedirect(removed_headers, {}, {}, std::nullopt);
}

void SimpleURLLoader::OnUploadProgress(int64_t, int64_t,
                                       OnUploadProgressCallback callback) {
  CHECK(callback);
  std::move(callback).Run();
}

void SimpleURLLoader::OnTransferSize(int32_t) {}

void SimpleURLLoader::OnComplete(const lumom::LoadCompletionStatus& status) {
  if (attempt_->finished) return;
  Unbind();
  attempt_->completion_status = status;
  attempt_->request_completed = true;
  attempt_->net_error = status.error_code;
  attempt_->loaded_from_cache = status.exists_in_cache;
  if (attempt_->net_error == kOk && !attempt_->body_started) {
    attempt_->net_error = kErrUnexpected;
    attempt_->completion_status.reset();
  }
  CompleteIfDone();
}

void SimpleURLLoader::OnClientPipeClosed() {
  if (attempt_->finished) return;
  Unbind();
  attempt_->request_completed = true;
  attempt_->net_error = kErrFailed;
  attempt_->completion_status.reset();
  CompleteIfDone();
}

void SimpleURLLoader::OnBodyDone(int32_t net_error, int64_t total_bytes) {
  if (attempt_->finished) return;
  if (net_error == kOk) {
    attempt_->body_completed = true;
    attempt_->received_body_size = total_bytes;
    CompleteIfDone();
    return;
  }
  attempt_->completion_status.reset();
  if (keep_partial_results_) attempt_->received_body_size = total_bytes;
  Finish(net_error);
}

void SimpleURLLoader::CompleteIfDone() {
  if (!attempt_->request_completed) return;
  if (attempt_->body_started && !attempt_->body_completed) return;
  if (remaining_retries_ > 0 &&
      ((attempt_->net_error == kErrNetworkChanged &&
        (retry_mode_ & kRetryOnNetworkChange)) ||
       (attempt_->net_error == kErrNameNotResolved &&
        (retry_mode_ & kRetryOnNameNotResolved)))) {
    StartRetry();
    return;
  }
  if (attempt_->received_body_size == -1) {
    attempt_->received_body_size =
        attempt_->completion_status
            ? attempt_->completion_status->decoded_body_length
            : 0;
  }
  if (attempt_->net_error == kOk && attempt_->completion_status &&
      attempt_->completion_status->decoded_body_length !=
          attempt_->received_body_size) {
    attempt_->net_error =
        attempt_->completion_status->decoded_body_length >
                attempt_->received_body_size
            ? kErrFailed
            : kErrUnexpected;
    attempt_->completion_status.reset();
  }
  Finish(attempt_->net_error);
}

void SimpleURLLoader::StartRetry() {
  --remaining_retries_;
  ++retry_count_;
  Unbind();
  attempt_ = std::make_unique<AttemptState>();
  body_handler_->ResetForRetry(base::BindSingleUse(
      [](const base::WeakHandle<SimpleURLLoader>& loader) {
        if (SimpleURLLoader* self = loader.get())
          self->LaunchAttempt(self->factory_clone_->operator->());
      },
      weak_factory_.GetWeakHandle()));
}

void SimpleURLLoader::Finish(int32_t net_error) {
  if (attempt_->finished) return;
  Unbind();
  timeout_timer_.Stop();
  attempt_->finished = true;
  attempt_->net_error = net_error;
  body_handler_->DeliverResult(net_error != kOk && !keep_partial_results_);
}

}  // namespace network

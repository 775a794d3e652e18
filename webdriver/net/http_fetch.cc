#include "webdriver/net/http_fetch.h"

#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/log/net_log_source.h"
#include "net/socket/traffic_annotation.h"
#include "net/url_request/url_request.h"
#include "net/url_request/url_request_context.h"

namespace webdriver {

namespace {

constexpr int32_t kTrafficAnnotation = 3556498;
constexpr int kReadBufferSize = 16384;
// The endpoint's documents are small; anything this large is not one.
constexpr size_t kMaxResponseBytes = size_t{64} << 20;

}  // namespace

// One GET as a URL request of the server's context, on the IO thread.
// Reports once: the status code and the whole (decoded) body, or nothing
// on any failure or at the time-out.
class URLRequestLoader : public net::URLRequestDelegate {
 public:
  using Completion = base::SingleUseCallback<void(
      int response_code, std::optional<std::string>)>;

  URLRequestLoader(net::URLRequestContext* context,
                   const url::CanonicalURL& url, base::TimeDelta timeout,
                   Completion completion)
      : context_(context), url_(url), completion_(std::move(completion)),
        read_buffer_(net::SizedNetBuffer::Create(kReadBufferSize)) {
    timer_.Start(FROM_HERE, timeout,
                 base::BindSingleUse(&URLRequestLoader::Fail,
                                     weak_factory_.GetWeakHandle()));
  }

  // The completion may run (and delete the loader) before this returns.
  void Start() {
    if (!url_.is_valid() || !url_.IsHttpFamily()) return Fail();
    request_ = context_->CreateRequest(
        url_, net::NetRequestPriority::IDLE, this,
        net::TrafficAnnotation{kTrafficAnnotation},
        /*is_for_websockets=*/false, net::NetLogSource());
    request_->Start();
  }

  // The endpoint's documents are fetched where they are asked for; a
  // redirect fails the fetch as any other status than 200 does.
  void OnReceivedRedirect(net::URLRequest*, const net::RedirectInfo&,
                          bool*) override {
    Fail();
  }

  void OnResponseStarted(net::URLRequest* request, int net_error) override {
    if (net_error != net::OK) return Fail();
    Read(request);
  }

  void OnReadCompleted(net::URLRequest* request, int bytes_read) override {
    if (HandleRead(bytes_read)) Read(request);
  }

 private:
  void Read(net::URLRequest* request) {
    while (true) {
      const int result = request->Read(read_buffer_.get(), read_buffer_->size());
      if (result == net::ERR_IO_PENDING) return;
      if (!HandleRead(result)) return;
    }
  }

  // False once the load is over.
  bool HandleRead(int result) {
    if (result < 0) {
      Fail();
      return false;
    }
    if (result == 0) {
      Report(request_->GetResponseCode(), std::move(body_));
      return false;
    }
    body_.append(read_buffer_->data(), static_cast<size_t>(result));
    if (body_.size() > kMaxResponseBytes) {
      Fail();
      return false;
    }
    return true;
  }

  void Fail() {
    if (completion_) Report(0, std::nullopt);
  }

  void Report(int response_code, std::optional<std::string> body) {
    timer_.Stop();
    // Destroying the request cancels whatever it still had running.
    request_.reset();
    // The completion may delete this loader.
    std::move(completion_).Run(response_code, std::move(body));
  }

  net::URLRequestContext* const context_;
  const url::CanonicalURL url_;
  Completion completion_;
  std::unique_ptr<net::URLRequest> request_;
  net::NetBufferRef<net::SizedNetBuffer> read_buffer_;
  std::string body_;
  base::OneShotTimer timer_;
  base::WeakHandleFactory<URLRequestLoader> weak_factory_{this};
};

namespace {

void OnFetchDone(FetchState* state, int response_code,
                 std::optional<std::string> body) {
  state->success = response_code == 200 && body.has_value();
  if (state->success) *state->response = std::move(*body);
  state->loader.reset();
  state->done.Signal();
}

void FetchOnIOThread(FetchState* state) {
  state->loader = std::make_unique<URLRequestLoader>(
      state->factory->context_getter()->ProvideContext(), state->url,
      state->timeout, base::BindSingleUse(&OnFetchDone, state));
  state->loader->Start();
}

}  // namespace

URLLoaderFactory::URLLoaderFactory(
    base::TaskRunnerRef<RequestContextGetter> context_getter)
    : context_getter_(std::move(context_getter)),
      io_task_runner_(context_getter_->NetworkTaskRunner()) {}

URLLoaderFactory::~URLLoaderFactory() = default;

FetchState::FetchState() = default;

FetchState::~FetchState() = default;

bool Fetch(FetchState* state) {
  if (!state->task_runner->PostTask(
          FROM_HERE, base::BindSingleUse(&FetchOnIOThread, state)))
    return false;
  // The loader's own time-out guarantees that the completion comes.
  state->done.Wait();
  return state->success;
}

bool FetchUrlText(const std::string& url, URLLoaderFactory* factory,
                  std::string* response) {
  FetchState state;
  state.url = url::CanonicalURL(url);
  state.factory = factory;
  state.task_runner = factory->io_task_runner();
  state.response = response;
  return Fetch(&state);
}

}  // namespace webdriver

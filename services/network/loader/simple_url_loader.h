// SimpleURLLoader: one fetch through a URL loader factory, with one result:
// the response head, the final URL, a result code and the body as a string
// (or only the headers). It drives the URL loader and URL loader client
// interfaces itself, follows redirects, retries on the selected conditions,
// enforces an optional deadline and reads the body from the response's data
// pipe.
//
// A loader lives on one sequence. Every callback it runs may destroy it;
// it touches nothing of itself after such a callback returns.

#ifndef SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_
#define SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_

#include <stdint.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "url/canonical_url.h"

namespace network {

class SimpleURLLoader : public lumom::URLLoaderClient {
 public:
  // Conditions that allow a retry (with retries left).
  static constexpr int32_t kRetryOn5xx = 1;
  static constexpr int32_t kRetryOnNetworkChange = 2;
  static constexpr int32_t kRetryOnNameNotResolved = 4;

  using StringCallback =
      base::SingleUseCallback<void(std::optional<std::string>)>;
  using HeadersCallback = base::SingleUseCallback<void(
      std::shared_ptr<net::HttpResponseHeaders>)>;
  using OnRedirectCallback = base::ReusableCallback<void(
      const url::CanonicalURL& url_before_redirect,
      const lumom::RedirectDescriptor& redirect,
      const lumom::URLResponseInfo& head,
      std::vector<std::string>* removed_headers)>;
  using OnResponseStartedCallback = base::SingleUseCallback<void(
      const url::CanonicalURL& final_url, const lumom::URLResponseInfo& head)>;

  // `clock` drives the deadline; the system's clock when null.
  static std::unique_ptr<SimpleURLLoader> Create(
      std::unique_ptr<lumom::URLRequestRecord> request,
      lumom::TrafficAnnotation annotation,
      base::MonotonicClockSource* clock = nullptr);

  ~SimpleURLLoader() override;

  // Exactly one fetch per loader. `factory` must outlive the call; with
  // retries allowed a second connection to it is made.
  void FetchToString(lumom::URLLoaderFactory* factory, StringCallback callback,
                     uint64_t max_body_size =
                         std::numeric_limits<int64_t>::max());
  void FetchHeadersOnly(lumom::URLLoaderFactory* factory,
                        HeadersCallback callback);

  void SetOnRedirect(OnRedirectCallback callback);
  void SetOnResponseStarted(OnResponseStartedCallback callback);
  void SetKeepPartialResults(bool keep) { keep_partial_results_ = keep; }
  void SetAcceptHttpErrorStatus(bool accept) { accept_http_errors_ = accept; }
  void SetRetryPolicy(int32_t max_retries, int32_t retry_mode);
  void SetFactoryOptions(uint32_t options) { factory_options_ = options; }
  void AssignRequestId(int32_t request_id) { request_id_ = request_id; }
  // 0 means no deadline; each attempt gets the whole time.
  void SetDeadline(base::TimeDelta timeout) { timeout_ = timeout; }

  int32_t GetNetError() const { return attempt_->net_error; }
  const lumom::URLResponseInfo* GetResponseInfo() const {
    return attempt_->response_info.get();
  }
  // The parsed headers of the response head, or null.
  std::shared_ptr<net::HttpResponseHeaders> ResponseHeaders() const;
  std::unique_ptr<lumom::URLResponseInfo> ReleaseResponseInfo() {
    return std::move(attempt_->response_info);
  }
  const std::optional<lumom::LoadCompletionStatus>& GetCompletionStatus()
      const {
    return attempt_->completion_status;
  }
  const url::CanonicalURL& FinalURL() const { return final_url_; }
  bool WasLoadedFromCache() const { return attempt_->loaded_from_cache; }
  int64_t ContentSize() const { return attempt_->received_body_size; }
  int32_t RetryCount() const { return retry_count_; }
  base::WeakHandle<SimpleURLLoader> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  // URLLoaderClient.
  void OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) override;
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>& cached_metadata)
      override;
  void OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                  const lumom::URLResponseInfo& head) override;
  void OnUploadProgress(int64_t current_position, int64_t total_size,
                        OnUploadProgressCallback callback) override;
  void OnTransferSize(int32_t transfer_size_diff) override;
  void OnComplete(const lumom::LoadCompletionStatus& status) override;

  class BodyHandler;

 private:
  struct AttemptState {
    bool request_completed = false;
    bool body_started = false;
    bool body_completed = false;
    // -1: to be taken from the completion status.
    int64_t received_body_size = 0;
    bool finished = false;
    int32_t net_error = -1;
    bool loaded_from_cache = false;
    std::unique_ptr<lumom::URLResponseInfo> response_info;
    std::optional<lumom::LoadCompletionStatus> completion_status;
  };

  SimpleURLLoader(std::unique_ptr<lumom::URLRequestRecord> request,
                  lumom::TrafficAnnotation annotation,
                  base::MonotonicClockSource* clock);

  void BeginFetch(lumom::URLLoaderFactory* factory);
  void LaunchAttempt(lumom::URLLoaderFactory* factory);
  void OnClientPipeClosed();
  void CompleteIfDone();
  void StartRetry();
  void Finish(int32_t net_error);
  void Unbind();
  friend class BodyHandler;
  void OnBodyDone(int32_t net_error, int64_t total_bytes);

  OnRedirectCallback on_redirect_;
  OnResponseStartedCallback on_response_started_;
  bool keep_partial_results_ = false;
  bool accept_http_errors_ = false;
  int32_t remaining_retries_ = 0;
  int32_t retry_mode_ = 0;
  uint32_t factory_options_ = 0;
  int32_t request_id_ = 0;
  int32_t retry_count_ = 0;
  std::unique_ptr<lumom::URLRequestRecord> request_;
  lumom::TrafficAnnotation annotation_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> factory_clone_;
  std::unique_ptr<BodyHandler> body_handler_;
  std::unique_ptr<lumom::URLLoaderClientReceiver> client_receiver_;
  std::unique_ptr<lumom::URLLoaderRemote> url_loader_;
  std::unique_ptr<AttemptState> attempt_ = std::make_unique<AttemptState>();
  url::CanonicalURL final_url_;
  base::OneShotTimer timeout_timer_;
  base::TimeDelta timeout_;
  bool fetch_started_ = false;
  base::WeakHandleFactory<SimpleURLLoader> weak_factory_{this};
};

// Takes a response's body and hands the loader's result to the caller.
class SimpleURLLoader::BodyHandler {
 public:
  explicit BodyHandler(SimpleURLLoader* loader) : loader_(loader) {}
  virtual ~BodyHandler() = default;
  virtual void TakeBodyPipe(lumo::ScopedHandle body) = 0;
  // The last thing the loader does; it may be destroyed inside.
  virtual void DeliverResult(bool destroy_results) = 0;
  virtual void ResetForRetry(base::SingleUseClosure ready) = 0;
  virtual bool IsDiscarding() const { return false; }

 protected:
  void BodyDone(int32_t net_error, int64_t total_bytes) {
    loader_->OnBodyDone(net_error, total_bytes);
  }
  SimpleURLLoader* loader() const { return loader_; }

 private:
  SimpleURLLoader* const loader_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_

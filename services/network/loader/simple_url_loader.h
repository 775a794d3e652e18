// SimpleURLLoader: one fetch through a URL loader factory, with one result:
// the response head, the final URL, a result code and the body as a string,
// as nothing but the headers, as a stream of chunks or as a file. It drives
// the URL loader and URL loader client interfaces itself, follows
// redirects, retries on the selected conditions, enforces an optional
// deadline, uploads a string or a file as the request body and reads the
// body from the response's data pipe through a body handler
// (simple_url_loader_body_handlers.h).
//
// A loader lives on one sequence. Every callback it runs may destroy it;
// it touches nothing of itself after such a callback returns.
//
//   auto loader = SimpleURLLoader::Create(std::move(request), annotation,
//                                         FROM_HERE);
//   loader->SetDeadline(base::TimeDelta::FromSeconds(10));
//   loader->FetchToString(factory, BindSingleUse(&OnBody, ...));

#ifndef SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_
#define SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_

#include <stdint.h>

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/sequence_checker.h"
#include "base/source_location.h"
#include "base/task/task_traits.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "url/canonical_url.h"

namespace network {

// When enabled, FetchHeadersOnly asks the URL loader to read and drop the
// body itself. Disabled by default.
extern const base::Feature kSimpleURLLoaderUseReadAndDiscardBodyOption;

// What a FetchAsStream caller implements. Every call may destroy the
// loader.
class BodyStreamConsumer {
 public:
  // `data` is valid only during the call; reading pauses until `resume`
  // runs (it may run inside the call).
  virtual void OnChunk(std::span<const uint8_t> data,
                       base::SingleUseClosure resume) = 0;
  // The loader's result code: 0 when the whole body arrived.
  virtual void OnStreamEnd(int32_t net_error) = 0;
  // The attempt is over and the request is sent again; the chunks so far
  // are void. Run `start_retry` once ready for the new body.
  virtual void OnStreamRetry(base::SingleUseClosure start_retry) = 0;
  virtual ~BodyStreamConsumer() = default;
};

class UploadStringFeeder;

class SimpleURLLoader : public lumom::URLLoaderClient {
 public:
  // Conditions that allow a retry (with retries left).
  static constexpr int32_t kRetryOn5xx = 1;
  static constexpr int32_t kRetryOnNetworkChange = 2;
  static constexpr int32_t kRetryOnNameNotResolved = 4;
  // The URL loader's read-and-discard-body option.
  static constexpr uint32_t kReadAndDiscardBodyOption = 0x200;
  // Upload strings up to this size go into the request body itself; larger
  // ones are streamed over a data pipe.
  static constexpr size_t kMaxUploadStringSizeToCopy = 262144;
  static constexpr uint64_t kNoBodySizeLimit =
      std::numeric_limits<int64_t>::max();

  using StringCallback =
      base::SingleUseCallback<void(std::optional<std::string>)>;
  using HeadersCallback = base::SingleUseCallback<void(
      std::shared_ptr<net::HttpResponseHeaders>)>;
  // The file's path, or an empty path when there is no file.
  using FileCallback = base::SingleUseCallback<void(base::FilePath)>;
  using OnRedirectCallback = base::ReusableCallback<void(
      const url::CanonicalURL& url_before_redirect,
      const lumom::RedirectDescriptor& redirect,
      const lumom::URLResponseInfo& head,
      std::vector<std::string>* removed_headers)>;
  using OnResponseStartedCallback = base::SingleUseCallback<void(
      const url::CanonicalURL& final_url, const lumom::URLResponseInfo& head)>;
  using UploadProgressCallback =
      base::ReusableCallback<void(int64_t position, int64_t total)>;
  using DownloadProgressCallback =
      base::ReusableCallback<void(int64_t bytes_received)>;

  // `created_from` is handed on to the body handlers and their readers;
  // `clock` drives the deadline (the system's clock when null).
  static std::unique_ptr<SimpleURLLoader> Create(
      std::unique_ptr<lumom::ResourceRequest> request,
      lumom::TrafficAnnotation annotation,
      const base::SourceLocation& created_from = base::SourceLocation(),
      base::MonotonicClockSource* clock = nullptr);

  SimpleURLLoader(const SimpleURLLoader&) = delete;
  SimpleURLLoader& operator=(const SimpleURLLoader&) = delete;
  ~SimpleURLLoader() override;

  // Exactly one fetch per loader. `factory` must outlive the call; with
  // retries allowed a second connection to it is made.
  void FetchToString(lumom::URLLoaderFactory* factory, StringCallback callback,
                     uint64_t max_body_size = kNoBodySizeLimit);
  void FetchHeadersOnly(lumom::URLLoaderFactory* factory,
                        HeadersCallback callback);
  // `consumer` must outlive the loader or the end of the stream.
  void FetchAsStream(lumom::URLLoaderFactory* factory,
                     BodyStreamConsumer* consumer);
  // Writes the body to `path`, replacing a file already there. The body
  // goes to a new file beside it first, which is renamed over `path` only
  // once the result is kept, so a fetch that fails (without partial results
  // kept), is retried or is destroyed leaves an existing file as it was.
  void FetchToFile(lumom::URLLoaderFactory* factory, FileCallback callback,
                   const base::FilePath& path,
                   uint64_t max_body_size = kNoBodySizeLimit);
  // The same with a new file in the temporary directory.
  void FetchToTempFile(lumom::URLLoaderFactory* factory, FileCallback callback,
                       uint64_t max_body_size = kNoBodySizeLimit);

  void SetOnRedirect(OnRedirectCallback callback);
  void SetOnResponseStarted(OnResponseStartedCallback callback);
  // Also asks the URL loader to report upload progress.
  void SetOnUploadProgress(UploadProgressCallback callback);
  void SetOnDownloadProgress(DownloadProgressCallback callback);
  void SetKeepPartialResults(bool keep) { keep_partial_results = keep; }
  void SetAcceptHttpErrorStatus(bool accept) { accept_http_errors = accept; }

  // The request body becomes `data` (and the header "Content-Type" the
  // content type, when given). A moved-in string is never copied.
  void AttachUploadString(std::string_view data,
                          std::string_view content_type);
  void AttachUploadString(std::string_view data);
  // `data` must not be null.
  void AttachUploadString(const char* data, std::string_view content_type);
  void AttachUploadString(const char* data);
  void AttachUploadString(std::string&& data, std::string_view content_type);
  void AttachUploadString(std::string&& data);
  // The request body becomes `length` bytes of the file from `offset`.
  void AttachUploadFile(
      const base::FilePath& path, int64_t offset, int64_t length,
      std::optional<std::string_view> content_type = std::nullopt);

  void SetRetryPolicy(int32_t max_retries, int32_t retry_mode);
  void SetFactoryOptions(uint32_t options) { factory_options = options; }
  void AssignRequestId(int32_t id) { request_id = id; }
  // 0 means no deadline; each attempt gets the whole time.
  void SetDeadline(base::TimeDelta deadline) { timeout = deadline; }

  // -1 while no result is known.
  int32_t GetNetError() const { return attempt->net_error; }
  const lumom::URLResponseInfo* GetResponseInfo() const {
    return attempt->response_info.get();
  }
  // The parsed headers of the response head, or null.
  std::shared_ptr<net::HttpResponseHeaders> ResponseHeaders() const;
  std::unique_ptr<lumom::URLResponseInfo> ReleaseResponseInfo() {
    return std::move(attempt->response_info);
  }
  const std::optional<lumom::LoadCompletionStatus>& GetCompletionStatus()
      const {
    return attempt->completion_status;
  }
  const url::CanonicalURL& FinalURL() const { return final_url; }
  bool WasLoadedFromCache() const { return attempt->loaded_from_cache; }
  int64_t ContentSize() const { return attempt->received_body_size; }
  int32_t RetryCount() const { return retry_count; }
  base::WeakHandle<SimpleURLLoader> GetWeakHandle() {
    return weak_factory.GetWeakHandle();
  }

  // URLLoaderClient: what arrives on the client pipe.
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

  // The same calls under the loader's own names.
  void OnResponseReceived(std::unique_ptr<lumom::URLResponseInfo> head,
                          lumo::ScopedHandle body);
  void OnRedirectReceived(const lumom::RedirectDescriptor& redirect_info,
                          std::unique_ptr<lumom::URLResponseInfo> head);
  void OnUploadProgressUpdate(int64_t current_position, int64_t total_size,
                              base::SingleUseClosure ack);
  void OnCompleted(const lumom::LoadCompletionStatus& status);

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
    // The headers of `response_info`, parsed when it arrived.
    std::shared_ptr<net::HttpResponseHeaders> response_headers;
    std::optional<lumom::LoadCompletionStatus> completion_status;
  };

  SimpleURLLoader(std::unique_ptr<lumom::ResourceRequest> request,
                  lumom::TrafficAnnotation annotation,
                  const base::SourceLocation& created_from,
                  base::MonotonicClockSource* clock);

  void InstallBodyHandler(std::unique_ptr<BodyHandler> handler);
  void BeginFetch(lumom::URLLoaderFactory* factory);
  void LaunchAttempt(lumom::URLLoaderFactory* factory);
  void StartTimeoutTimer();
  void ProceedWithRedirect(const std::vector<std::string>& removed_headers);
  void OnClientPipeClosed();
  void CompleteIfDone();
  void StartRetry();
  void Finish(int32_t net_error);
  void Unbind();
  void SetUploadContentType(std::string_view content_type);
  void AttachUploadStringInternal(std::string_view view, std::string* owned,
                                  std::optional<std::string_view> content_type);
  // The file sequence's priority for the request's priority.
  base::TaskPriority FileTaskPriority() const;

  friend class BodyHandler;
  void OnBodyDone(int32_t net_error, int64_t total_bytes);
  // After the result was delivered: the body could not be kept after all,
  // so a successful result becomes `net_error`.
  void OnBodyNotKept(int32_t net_error);
  void OnBodyHandlerProgress(BodyHandler* handler, int64_t bytes_so_far);
  void ReportDownloadProgress(int64_t bytes_so_far);

  OnRedirectCallback on_redirect;
  OnResponseStartedCallback on_response_started;
  UploadProgressCallback on_upload_progress;
  DownloadProgressCallback on_download_progress;
  bool keep_partial_results = false;
  bool accept_http_errors = false;
  int32_t remaining_retries = 0;
  int32_t retry_mode = 0;
  uint32_t factory_options = 0;
  int32_t request_id = 0;
  int32_t retry_count = 0;
  std::unique_ptr<lumom::ResourceRequest> request;
  lumom::TrafficAnnotation annotation;
  base::SourceLocation created_from;
  // Bound only while a retry may follow.
  lumom::URLLoaderFactoryBindableRemote factory_clone;
  std::unique_ptr<BodyHandler> body_handler;
  // Both bound to new pipes at each attempt and reset together.
  lumom::URLLoaderClientBindableReceiver client_receiver{this};
  lumom::URLLoaderBindableRemote url_loader;
  std::unique_ptr<UploadStringFeeder> upload_feeder;
  std::unique_ptr<AttemptState> attempt = std::make_unique<AttemptState>();
  url::CanonicalURL final_url;
  base::OneShotTimer timeout_timer;
  base::TimeDelta timeout;
  // The loader's sequence: pipes are bound only there.
  base::SequenceBindingCheck sequence_check;
  base::WeakHandleFactory<SimpleURLLoader> weak_factory{this};
};

// Takes a response's body and hands the loader's result to the caller.
class SimpleURLLoader::BodyHandler {
 public:
  BodyHandler(SimpleURLLoader* owner, bool wants_progress)
      : loader(owner), wants_download_progress(wants_progress) {}
  virtual ~BodyHandler() = default;
  virtual void TakeBodyPipe(lumo::ScopedHandle body_pipe) = 0;
  // The last thing the loader does; it may be destroyed inside.
  virtual void DeliverResult(bool destroy_results) = 0;
  // Runs `ready` (perhaps at once) when the next attempt may start.
  virtual void ResetForRetry(base::SingleUseClosure ready) = 0;

  SimpleURLLoader* const loader;
  const bool wants_download_progress;

 protected:
  void BodyDone(int32_t net_error, int64_t total_bytes) {
    loader->OnBodyDone(net_error, total_bytes);
  }
  void BodyProgress(int64_t bytes_so_far) {
    loader->OnBodyHandlerProgress(this, bytes_so_far);
  }
  // Only from DeliverResult's work, before the handler runs its callback.
  void BodyNotKept(int32_t net_error) { loader->OnBodyNotKept(net_error); }
};

// Serves one upload string to every data-pipe getter connection: each Read
// writes the whole string from its start into the pipe it is given.
class UploadStringFeeder : public lumom::DataPipeGetter {
 public:
  explicit UploadStringFeeder(std::string data);
  UploadStringFeeder(const UploadStringFeeder&) = delete;
  UploadStringFeeder& operator=(const UploadStringFeeder&) = delete;
  ~UploadStringFeeder() override;

  // A new connection; the ones before are dropped.
  lumo::PendingRemoteHandle ResetAndConnect();

  // DataPipeGetter.
  void Read(lumo::ScopedHandle pipe, ReadCallback callback) override;
  void Clone(lumo::PendingReceiverHandle receiver) override;

 private:
  static constexpr uint32_t kMaxWriteSize = 32768;

  void AddReceiver(lumo::ScopedHandle pipe);
  void Write();
  void ClosePipe();

  std::vector<std::unique_ptr<lumom::DataPipeGetterReceiver>> receivers;
  lumo::ScopedHandle upload_pipe;
  std::unique_ptr<lumo::SimpleWatcher> watcher;
  uint64_t write_position = 0;
  const std::string upload_string;
  base::WeakHandleFactory<UploadStringFeeder> weak_factory{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_SIMPLE_URL_LOADER_H_

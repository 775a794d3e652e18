// A scriptable URL request context for tests of request users: each request
// gets the response that the test's responder gives for what was sent, and
// the context keeps what every request looked like when it started and how
// it ended. Tests only; header-only so that nothing of it enters a library.

#ifndef NET_URL_REQUEST_URL_REQUEST_TEST_UTIL_H_
#define NET_URL_REQUEST_URL_REQUEST_TEST_UTIL_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/sequenced_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/http_stream.h"
#include "net/http/http_util.h"
#include "net/url_request/url_request.h"
#include "net/url_request/url_request_context.h"

namespace net::test {

// What the fake server does with one request.
struct FakeResponse {
  // Not OK: OnResponseStarted gets this error and there are no headers.
  int start_error = OK;
  int32_t response_code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Each read returns bytes of one chunk at most, then 0 at the end.
  std::vector<std::string> body_chunks;
  // Reads return ERR_IO_PENDING and complete through a posted task.
  bool async_reads = false;
  // The response never starts: the request runs until it is destroyed.
  bool hang = false;
  // A redirect offered to the delegate before the response starts; when
  // followed, the response above is that of the new URL.
  std::optional<std::string> redirect_to;
  URLResponseInfo response_info;
  URLRequestConnectionRecord connection_record;
  // What the request's transaction would say of its failure.
  NetErrorDetails error_details;
  // The cookies the response stored, as the request reports them.
  std::vector<CookieAndLineOutcome> stored_cookies;
};

// A request as it was when it started.
struct SentRequest {
  std::string url;
  std::string method;
  HttpRequestHeaders headers;
  // The upload's bytes, none without an upload.
  std::optional<std::string> body;
  int32_t load_flags = 0;
  bool allow_credentials = true;
  int32_t secure_dns_policy = 0;
  int32_t idempotency = 0;
  IsolationInfo isolation_info;
  NetRequestPriority priority = NetRequestPriority::LOWEST;
  int32_t traffic_annotation = 0;
  bool is_for_websockets = false;
};

class FakeURLRequestContext;

class FakeURLRequest : public URLRequest {
 public:
  FakeURLRequest(FakeURLRequestContext* context, const url::CanonicalURL& url,
                 NetRequestPriority priority, URLRequestDelegate* delegate,
                 TrafficAnnotation annotation, bool is_for_websockets,
                 const NetLogSource& source)
      : URLRequest(url, priority, delegate, source),
        context_(context),
        annotation_(annotation),
        is_for_websockets_(is_for_websockets) {}
  ~FakeURLRequest() override;

  void Start() override;

  [[nodiscard]] int Read(NetBuffer* buf, int max_bytes) override {
    EXPECT_TRUE(headers_) << "read before the response started";
    EXPECT_FALSE(read_pending_) << "a read while another is pending";
    if (done_) return ERR_FAILED;
    int bytes = 0;
    if (chunk_ < response_.body_chunks.size()) {
      const std::string& chunk = response_.body_chunks[chunk_];
      bytes = std::min<int>(max_bytes,
                            static_cast<int>(chunk.size() - chunk_offset_));
      std::memcpy(buf->data(), chunk.data() + chunk_offset_, bytes);
      chunk_offset_ += bytes;
      if (chunk_offset_ == chunk.size()) {
        ++chunk_;
        chunk_offset_ = 0;
      }
    }
    if (bytes == 0) done_ = true;
    if (!response_.async_reads) return bytes;
    read_pending_ = true;
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&FakeURLRequest::CompleteRead,
                                       weak_factory_.GetWeakHandle(), bytes));
    return ERR_IO_PENDING;
  }

  void CancelWithError(int net_error) override;
  // There is no connection to close: the request is only cancelled.
  void AbortAndCloseConnection() override { CancelWithError(ERR_ABORTED); }
  void CancelAuth() override {}

  int32_t GetResponseCode() const override {
    return headers_ ? headers_->response_code() : -1;
  }
  const HttpResponseHeaders* response_headers() const override {
    return headers_ ? &*headers_ : nullptr;
  }
  void PopulateNetErrorDetails(NetErrorDetails* details) const override {
    *details = response_.error_details;
  }
  const URLResponseInfo& response_info() const override {
    return response_.response_info;
  }
  const URLRequestConnectionRecord& connection_record() const override {
    return response_.connection_record;
  }

  // The rest of the request surface: settings are kept, the redirect is
  // followed only when the scripted one was offered, and the response
  // facts are those of a response without a carrier behind it.
  void SetReferrer(std::string_view referrer) override {
    referrer_ = std::string(referrer);
  }
  void set_referrer_policy(ReferrerPolicy) override {}
  void set_first_party_url_policy(int32_t) override {}
  void SetExtraHeader(std::string_view name, std::string_view value,
                      bool overwrite) override {
    if (overwrite) {
      mutable_extra_request_headers()->Put(name, value);
    } else {
      mutable_extra_request_headers()->PutIfAbsent(name, value);
    }
  }
  void RemoveExtraHeader(std::string_view name) override {
    mutable_extra_request_headers()->Erase(name);
  }
  void SetUrlChain(const std::vector<url::CanonicalURL>& chain) override {
    url_chain_ = chain;
  }
  void set_accepted_content_codings(
      std::optional<std::set<ContentCoding>>) override {}
  void set_client_side_content_decoding_enabled(bool) override {}
  void LogBlockedBy(std::string_view) override {}
  void LogUnblocked() override {}
  void SetPriority(NetRequestPriority priority) override {
    set_priority(priority);
  }
  void FollowDeferredRedirect(
      const std::optional<std::vector<std::string>>&,
      const std::optional<HttpRequestHeaders>&) override {
    ADD_FAILURE() << "the fake never defers a redirect";
  }
  const std::vector<url::CanonicalURL>& url_chain() const override {
    return url_chain_;
  }
  base::MonotonicTime creation_time() const override { return {}; }
  const HttpResponseInfo& http_response_info() const override {
    return http_response_info_;
  }
  const LoadTimingRecord& load_timing() const override { return load_timing_; }
  const RequestTimingDetails& request_timing_details() const override {
    return request_timing_details_;
  }
  int64_t ExpectedContentSize() const override { return -1; }
  bool GetMimeType(std::string*) const override { return false; }
  bool GetCharset(std::string*) const override { return false; }
  int64_t GetTotalReceivedBytes() const override { return 0; }
  int64_t GetTotalSentBytes() const override { return 0; }
  int64_t GetRawBodyBytes() const override { return 0; }
  std::vector<ContentCodingType> ClientDecodingCodings() const override {
    return {};
  }
  const ProxyChain& proxy_chain() const override { return proxy_chain_; }
  const std::vector<CookieWithOutcome>& maybe_sent_cookies() const override {
    return sent_cookies_;
  }
  const std::vector<CookieAndLineOutcome>& maybe_stored_cookies()
      const override {
    return stored_cookies_;
  }

 private:
  SentRequest Describe() const {
    SentRequest sent;
    sent.url = url().spec();
    sent.method = method();
    sent.headers = extra_request_headers();
    if (const UploadDataStream* upload = get_upload()) {
      std::string body;
      for (const auto& reader : *upload->GetElementReaders()) {
        const auto* bytes =
            static_cast<const UploadBytesElementReader*>(reader.get());
        body.append(bytes->bytes(), bytes->length());
      }
      sent.body = std::move(body);
    }
    sent.load_flags = load_flags();
    sent.allow_credentials = allow_credentials();
    sent.secure_dns_policy = secure_dns_policy();
    sent.idempotency = idempotency();
    sent.isolation_info = isolation_info();
    sent.priority = priority();
    sent.traffic_annotation = annotation_.unique_id_hash_code;
    sent.is_for_websockets = is_for_websockets_;
    return sent;
  }

  void Begin() {
    if (response_.hang) return;
    if (response_.redirect_to) {
      RedirectInfo info;
      info.status_code = 302;
      info.new_method = method();
      info.new_url = url::CanonicalURL(*response_.redirect_to);
      bool defer = false;
      auto alive = weak_factory_.GetWeakHandle();
      delegate()->OnReceivedRedirect(this, info, &defer);
      if (!alive.get() || done_) return;
    }
    if (response_.start_error != OK) {
      done_ = true;
      delegate()->OnResponseStarted(this, response_.start_error);
      return;
    }
    headers_.emplace(HttpText::JoinRawHeaderBlock(
        "HTTP/1.1 " + base::FormatDecimal(response_.response_code)));
    for (const auto& [name, value] : response_.headers) {
      headers_->Append(name, value);
    }
    delegate()->OnResponseStarted(this, OK);
  }

  void CompleteRead(int bytes) {
    read_pending_ = false;
    delegate()->OnReadCompleted(this, cancel_error_ ? *cancel_error_ : bytes);
  }

  void NotifyCancelled(int net_error) {
    delegate()->OnResponseStarted(this, net_error);
  }

  FakeURLRequestContext* const context_;
  std::string referrer_;
  std::vector<url::CanonicalURL> url_chain_{url()};
  HttpResponseInfo http_response_info_;
  LoadTimingRecord load_timing_;
  RequestTimingDetails request_timing_details_;
  ProxyChain proxy_chain_;
  std::vector<CookieWithOutcome> sent_cookies_;
  std::vector<CookieAndLineOutcome> stored_cookies_;
  const TrafficAnnotation annotation_;
  const bool is_for_websockets_;
  FakeResponse response_;
  std::optional<HttpResponseHeaders> headers_;
  size_t chunk_ = 0;
  size_t chunk_offset_ = 0;
  bool started_ = false;
  bool read_pending_ = false;
  bool done_ = false;
  std::optional<int> cancel_error_;
  base::WeakHandleFactory<FakeURLRequest> weak_factory_{this};
};

class FakeURLRequestContext : public URLRequestContext {
 public:
  using Responder = std::function<FakeResponse(const SentRequest&)>;

  // Without a responder every request gets the default FakeResponse.
  void set_responder(Responder responder) { responder_ = std::move(responder); }

  std::unique_ptr<URLRequest> CreateRequest(
      const url::CanonicalURL& url, NetRequestPriority priority,
      URLRequestDelegate* delegate, TrafficAnnotation traffic_annotation,
      bool is_for_websockets, const NetLogSource& net_log_source) override {
    ++live_requests_;
    return std::make_unique<FakeURLRequest>(this, url, priority, delegate,
                                            traffic_annotation,
                                            is_for_websockets, net_log_source);
  }

  const std::vector<SentRequest>& sent() const { return sent_; }
  // The errors of CancelWithError, in order.
  const std::vector<int>& cancellations() const { return cancellations_; }
  // Requests destroyed after Start while they still ran.
  int destroyed_while_running() const { return destroyed_while_running_; }
  int live_requests() const { return live_requests_; }

 private:
  friend class FakeURLRequest;

  FakeResponse Respond(const SentRequest& sent) {
    sent_.push_back(sent);
    return responder_ ? responder_(sent) : FakeResponse();
  }

  Responder responder_;
  std::vector<SentRequest> sent_;
  std::vector<int> cancellations_;
  int destroyed_while_running_ = 0;
  int live_requests_ = 0;
};

inline FakeURLRequest::~FakeURLRequest() {
  --context_->live_requests_;
  if (started_ && !done_) ++context_->destroyed_while_running_;
}

inline void FakeURLRequest::Start() {
  EXPECT_FALSE(started_) << "a request starts once";
  started_ = true;
  response_ = context_->Respond(Describe());
  stored_cookies_ = response_.stored_cookies;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&FakeURLRequest::Begin, weak_factory_.GetWeakHandle()));
}

inline void FakeURLRequest::CancelWithError(int net_error) {
  if (done_) return;
  done_ = true;
  context_->cancellations_.push_back(net_error);
  cancel_error_ = net_error;
  // A pending read ends with the error; before the response, the start does.
  if (headers_) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&FakeURLRequest::NotifyCancelled,
                                     weak_factory_.GetWeakHandle(), net_error));
}

}  // namespace net::test

#endif  // NET_URL_REQUEST_URL_REQUEST_TEST_UTIL_H_

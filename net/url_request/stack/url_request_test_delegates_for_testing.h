// A URL request delegate that reads the whole body and keeps what it was
// told, and a network delegate whose answers a test sets. Tests only.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_TEST_DELEGATES_FOR_TESTING_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_TEST_DELEGATES_FOR_TESTING_H_

#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/run_loop.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cookies/cookie_jar.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/network_delegate.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net::test {

// Plays the user of a request and records each notification in `events`, in order. A successful
// start leads into ReadLoop, which OnReadCompleted re-enters after each pending read; a failed
// start, the end of the body or a read error leads to Finish. Credentials and redirect deferral
// are scripted through the public fields.
class TestDelegate : public URLRequestDelegate {
 public:
  void OnReceivedRedirect(URLRequest* request, const RedirectInfo& info,
                          bool* defer) override {
    redirects.push_back(info);
    events.push_back("redirect " + std::to_string(info.status_code) + " " +
                     info.new_url.spec());
    // Without headers nothing is added, so `redirect_reasons` can be shorter than `redirects`;
    // headers that lack the field add an empty string.
    if (const HttpResponseHeaders* headers = request->response_headers()) {
      redirect_reasons.push_back(
          headers->JoinedValue("Non-Authoritative-Reason").value_or(""));
    }
    // Only ever set to true; otherwise the caller's value stands.
    if (defer_redirects) *defer = true;
  }
  void OnAuthRequired(URLRequest* request) override {
    events.push_back("auth");
    if (!credentials.empty()) {
      // Copied before the erase, which would leave a reference to the front dangling. Each
      // challenge uses up one entry: with two entries, a third challenge is cancelled.
      UserCredentials next = credentials.front();
      credentials.erase(credentials.begin());
      static_cast<URLRequestImpl*>(request)->SupplyCredentials(next);
    } else {
      request->CancelAuth();
    }
  }
  void OnResponseStarted(URLRequest* request, int net_error) override {
    events.push_back("started " + std::to_string(net_error));
    response_started_error = net_error;
    // A request that failed to start has no body, so it finishes without a Read.
    if (net_error != OK) {
      Finish(net_error);
      return;
    }
    ReadLoop(request);
  }
  void OnReadCompleted(URLRequest* request, int bytes_read) override {
    // 0 is the end of the body and a negative value an error; both become the final result as they
    // are.
    if (bytes_read <= 0) {
      Finish(bytes_read);
      return;
    }
    // The bytes must be taken out before ReadLoop, whose next Read fills the same buffer.
    body.append(buffer_->data(), bytes_read);
    ReadLoop(request);
  }

  bool done() const { return done_; }
  void set_on_done(base::SingleUseClosure on_done) {
    on_done_ = std::move(on_done);
  }

  std::vector<std::string> events;
  std::vector<RedirectInfo> redirects;
  std::vector<std::string> redirect_reasons;
  std::vector<UserCredentials> credentials;
  bool defer_redirects = false;
  std::optional<int> response_started_error;
  std::string body;
  // 0 at a whole body, else the error that ended the request.
  std::optional<int> final_result;

 private:
  // Loops over reads that finish at once and leaves when one is pending. For example, reads of
  // 4096 and 100 followed by ERR_IO_PENDING leave 4196 bytes in `body`; OnReadCompleted then
  // appends its own bytes and starts the loop again.
  void ReadLoop(URLRequest* request) {
    for (;;) {
      const int rv = request->Read(buffer_.get(), buffer_->size());
      if (rv == ERR_IO_PENDING) return;
      if (rv <= 0) {
        Finish(rv);
        return;
      }
      body.append(buffer_->data(), rv);
    }
  }
  void Finish(int result) {
    events.push_back("done " + std::to_string(result));
    final_result = result;
    done_ = true;
    // Runs last, so the closure already sees done() and `final_result`. It is used up by the run
    // and has to be set again for another.
    if (on_done_) std::move(on_done_).Run();
  }

  // One buffer serves all reads, which works because a new Read starts only after the previous
  // bytes were copied out.
  NetBufferRef<SizedNetBuffer> buffer_ = SizedNetBuffer::Create(4096);
  bool done_ = false;
  base::SingleUseClosure on_done_;
};

// Counts or records the hooks it is called for and answers them from the public fields, which a
// test may change between calls. Three hooks can be held open: with their result at ERR_IO_PENDING
// they store the callback, and the request waits until the test runs it.
class TestNetworkDelegate : public NetworkDelegateImpl {
 public:
  [[nodiscard]] int OnBeforeURLRequest(URLRequest*,
                                       NetCompletionCallback callback,
                                       url::CanonicalURL* new_url) override {
    ++before_request_count;
    if (redirect_to.is_valid()) {
      *new_url = redirect_to;
      // Used once: were it kept, the hook would send the request to the same target again on its
      // next call. An invalid URL stands for no redirect.
      redirect_to = url::CanonicalURL();
    }
    if (before_request_result == ERR_IO_PENDING) {
      // There is room for one callback, so a second pending call replaces the first.
      pending_before_request = std::move(callback);
    }
    return before_request_result;
  }
  [[nodiscard]] int OnBeforeStartTransaction(
      URLRequest*, const HttpRequestHeaders&,
      BeforeStartTransactionCallback callback) override {
    ++before_start_count;
    if (before_start_result == ERR_IO_PENDING) {
      pending_before_start = std::move(callback);
    }
    return before_start_result;
  }
  [[nodiscard]] int OnHeadersReceived(
      URLRequest*, NetCompletionCallback callback, const HttpResponseHeaders*,
      std::shared_ptr<HttpResponseHeaders>* override_headers,
      const IPEndPoint& remote_endpoint, url::CanonicalURL*,
      const std::optional<SSLInfo>& ssl_info) override {
    ++headers_received_count;
    headers_endpoint = remote_endpoint;
    headers_ssl_info = ssl_info;
    // Unlike `redirect_to` this is not cleared, so each later response gets the same headers
    // object until the test resets it.
    if (replacement_headers) *override_headers = replacement_headers;
    if (headers_received_result == ERR_IO_PENDING) {
      pending_headers_received = std::move(callback);
    }
    return headers_received_result;
  }
  void OnCompleted(URLRequest*, bool started, int net_error) override {
    // One pair per call, in order of completion: whether the request had started, and its error.
    completed.push_back({started, net_error});
  }
  void OnURLRequestDestroyed(URLRequest*) override { ++destroyed_count; }
  [[nodiscard]] bool OnCanSetCookie(URLRequest*, const StoredCookie& cookie,
                                    const CookieAccessOptions&) override {
    return cookie.name != refused_cookie_name;
  }
  PrivacyMode OnForcePrivacyMode(URLRequest*) override {
    return privacy_mode;
  }
  [[nodiscard]] bool OnCancelForPolicyViolatingReferrer(URLRequest*) override {
    // Counted whether or not the answer is to cancel, so a test can see that the question was
    // asked.
    ++policy_violating_referrer_count;
    return cancel_for_policy_violating_referrer;
  }

  // ERR_IO_PENDING keeps the hook's callback below for the test to run.
  int before_request_result = OK;
  NetCompletionCallback pending_before_request;
  BeforeStartTransactionCallback pending_before_start;
  int headers_received_result = OK;
  NetCompletionCallback pending_headers_received;
  std::shared_ptr<HttpResponseHeaders> replacement_headers;
  int headers_received_count = 0;
  // What the latest response hook was told of the connection.
  IPEndPoint headers_endpoint;
  std::optional<SSLInfo> headers_ssl_info;
  url::CanonicalURL redirect_to;
  int before_start_result = OK;
  std::string refused_cookie_name;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  bool cancel_for_policy_violating_referrer = false;
  int policy_violating_referrer_count = 0;
  int before_request_count = 0;
  int before_start_count = 0;
  int destroyed_count = 0;
  std::vector<std::pair<bool, int>> completed;
};

// How many cookies `jar` holds, after letting a jar that answers later
// answer.
inline size_t CookieCountForTesting(CookieJar* jar) {
  // Empty until the jar answers, which tells an answer of zero cookies from no answer yet; the
  // loop runs only in the latter case.
  std::optional<size_t> count;
  jar->ListAllCookiesAsync(base::BindSingleUse(
      [&](const StoredCookieList& cookies) { count = cookies.size(); }));
  if (!count) base::RunLoop().RunUntilIdle();
  return count.value_or(0);
}

}  // namespace net::test

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_TEST_DELEGATES_FOR_TESTING_H_

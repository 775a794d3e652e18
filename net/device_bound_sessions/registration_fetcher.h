// One registration or refresh of a device-bound session: get a signing
// key, sign a session-binding token over the server's challenge, POST it,
// sign again for fresh challenges, read the instructions of the answer and
// build the session; for federated and site-wide registrations, fetch the
// well-known documents that vouch for the registering origin.

#ifndef NET_DEVICE_BOUND_SESSIONS_REGISTRATION_FETCHER_H_
#define NET_DEVICE_BOUND_SESSIONS_REGISTRATION_FETCHER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/isolation_info.h"
#include "net/device_bound_sessions/registration_request_param.h"
#include "net/device_bound_sessions/registration_result.h"
#include "net/device_bound_sessions/session_service.h"
#include "net/device_bound_sessions/unexportable_keys_service.h"
#include "net/device_bound_sessions/session_request_stack.h"
#include "net/url_request/url_request.h"

namespace net::device_bound_sessions {

// Runs one URL request to its end and keeps the whole body.
class SessionFetchRequest : public URLRequestDelegate {
 public:
  // A refresh's POST bypasses every session's deferral when the feature
  // "DeviceBoundSessionsBypassDeferralsForRefreshRequests" is on.
  SessionFetchRequest(URLRequestContext* context, const url::CanonicalURL& url,
                      const NetLogSource& net_log_source,
                      bool is_refresh_post = false);
  ~SessionFetchRequest() override;

  URLRequest* request() const { return request_.get(); }
  void Start(base::SingleUseClosure on_done);
  int result() const { return result_; }
  std::string TakeBody() { return std::move(body_); }
  // The body, left in place for a later error's details.
  const std::string& body() const { return body_; }

  void OnResponseStarted(URLRequest* request, int net_error) override;
  void OnReadCompleted(URLRequest* request, int bytes_read) override;

 private:
  void ReadLoop();
  void Finish(int result);

  std::unique_ptr<URLRequest> request_;
  NetBufferRef<SizedNetBuffer> buffer_;
  std::string body_;
  int result_ = 0;
  base::SingleUseClosure on_done_;
};

class SessionRegistrationFetcher {
 public:
  using Callback = base::SingleUseCallback<void(RegistrationResult)>;

  // The services and the request stack must outlive the fetcher.
  static std::unique_ptr<SessionRegistrationFetcher> Create(
      RegistrationFetcherParam& param, SessionService* session_service,
      unexportable_keys::UnexportableKeysService* key_service,
      SessionRequestStack* requests, IsolationInfo isolation_info,
      std::optional<NetLogSource> net_log_source,
      std::optional<url::SecurityOrigin> initiator,
      unexportable_keys::BackgroundTaskPriority key_priority);

  SessionRegistrationFetcher(const SessionRegistrationFetcher&) = delete;
  SessionRegistrationFetcher& operator=(const SessionRegistrationFetcher&) =
      delete;
  virtual ~SessionRegistrationFetcher();

  // How urgently the fetch's key operations run.
  unexportable_keys::BackgroundTaskPriority key_priority() const {
    return key_priority_;
  }

  // Registration with a new key among `algorithms`.
  virtual void StartCreateTokenAndFetch(
      RegistrationFetcherParam param,
      std::vector<SignatureAlgorithm> algorithms, Callback callback);
  // A refresh with the session's key.
  virtual void StartFetchWithExistingKey(RegistrationFetcherParam param,
                                         SigningKeyId key_id,
                                         Callback callback);
  // Registration bound to the key of another site's session.
  virtual void StartFetchWithFederatedKey(RegistrationFetcherParam param,
                                          SigningKeyId key_id,
                                          url::CanonicalURL provider_url,
                                          Callback callback);

  int signing_attempts() const { return signing_attempts_; }
  // The request in flight, if any.
  const SessionFetchRequest* current_request() const { return current_request_.get(); }

 private:
  SessionRegistrationFetcher(
      url::CanonicalURL fetch_url, std::optional<std::string> session_id,
      SessionService* session_service,
      unexportable_keys::UnexportableKeysService* key_service,
      SessionRequestStack* requests, IsolationInfo isolation_info,
      std::optional<NetLogSource> net_log_source,
      std::optional<url::SecurityOrigin> initiator,
      unexportable_keys::BackgroundTaskPriority key_priority);

  bool is_refresh() const { return session_id_.has_value(); }
  DeviceSessionKey SessionKey() const;
  void OnKeyGenerated(unexportable_keys::ServiceErrorOr<SigningKeyId> result);
  void Sign(std::optional<std::string> challenge,
            std::optional<std::string> authorization);
  // Builds the token for the current challenge and has the key sign it.
  void CreateTokenAndSign();
  void OnTokenSigned(std::string unsigned_token, SignatureAlgorithm algorithm,
                     std::vector<uint8_t> spki,
                     unexportable_keys::ServiceErrorOr<std::vector<uint8_t>> result);
  void PostWithToken(std::optional<std::string> token);
  void OnFetchCompleted();
  void FetchWellKnown(url::CanonicalURL url, base::SingleUseClosure on_done);
  // Hands the finished request, if any, to a later task to destroy.
  void ReleaseFinishedRequest();
  void OnProviderWellKnown();
  void OnRelyingPartyWellKnown();
  void OnSiteWideWellKnown();
  void Finish(RegistrationResult result);
  SessionError ErrorWithDetails(SessionErrorType type);

  const url::CanonicalURL fetch_url_;
  const std::optional<std::string> session_id_;
  SessionService* const session_service_;
  unexportable_keys::UnexportableKeysService* const key_service_;
  std::optional<SigningKeyId> key_id_;
  SessionRequestStack* const requests_;
  const IsolationInfo isolation_info_;
  const std::optional<NetLogSource> net_log_source_;
  const std::optional<url::SecurityOrigin> initiator_;
  const unexportable_keys::BackgroundTaskPriority key_priority_;
  Callback completion_callback_;
  std::unique_ptr<SessionFetchRequest> current_request_;
  url::CanonicalURL provider_url_;
  std::optional<std::string> challenge_;
  std::optional<std::string> authorization_;
  int signing_attempts_ = 0;
  // The new session while the site-wide document is fetched.
  std::unique_ptr<DeviceBoundSession> pending_session_;
  base::WeakHandleFactory<SessionRegistrationFetcher> weak_factory_{this};
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_REGISTRATION_FETCHER_H_

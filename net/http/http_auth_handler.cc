#include "net/http/http_auth_handler.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"

namespace net {

HttpAuthHandler::HttpAuthHandler() = default;

HttpAuthHandler::~HttpAuthHandler() = default;

bool HttpAuthHandler::InitFromChallenge(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, const SourcedNetLog& net_log) {
  origin_ = origin;
  target_ = target;
  score_ = -1;
  properties_ = -1;
  net_log_ = net_log;
  auth_challenge_ = std::string(challenge.challenge_text());

  net_log_.BeginEvent(NetLogEventType::AUTH_HANDLER_INIT);
  const bool ok = Init(challenge, ssl_info, anonymization_key);
  net_log_.net_log()->AddEntry(
      NetLogEventType::AUTH_HANDLER_INIT, net_log_.source(),
      NetLogEventPhase::END, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetBool("succeeded", ok);
        params.SetBool("allows_default_credentials", AllowsDefaultCredentials());
        return params;
      });
  // A scheme's Init must describe the handler it accepted.
  CHECK(!ok || (auth_scheme_ != AuthScheme::kNone && score_ != -1 &&
                properties_ != -1))
      << "an accepted challenge left the handler undescribed";
  return ok;
}

int HttpAuthHandler::GenerateAuthToken(const AuthCredentials* credentials,
                                       const HttpRequestInfo& request,
                                       NetCompletionCallback callback,
                                       std::string* auth_token) {
  CHECK(!callback.is_null());
  CHECK(callback_.is_null()) << "a token is already being generated";
  // Whether default credentials are allowed can change between rounds (a
  // client may change the allow list at any time): without either, the
  // round fails instead of the process.
  if (credentials == nullptr && !AllowsDefaultCredentials())
    return ERR_MISSING_AUTH_CREDENTIALS;
  callback_ = std::move(callback);
  net_log_.BeginEvent(NetLogEventType::AUTH_GENERATE_TOKEN);
  const int result = GenerateAuthTokenImpl(
      credentials, request,
      base::BindSingleUse(&HttpAuthHandler::OnGenerateAuthTokenComplete, this),
      auth_token);
  if (result != ERR_IO_PENDING) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::AUTH_GENERATE_TOKEN,
                                      result);
    callback_ = NetCompletionCallback();
  }
  return result;
}

AuthorizationResult HttpAuthHandler::HandleAnotherChallenge(
    const AuthChallengeTokenizer& challenge) {
  const AuthorizationResult result = HandleAnotherChallengeImpl(challenge);
  net_log_.net_log()->AddEntry(
      NetLogEventType::AUTH_HANDLE_CHALLENGE, net_log_.source(),
      NetLogEventPhase::NONE, [result](NetLogCaptureMode) {
        return HttpAuth::AuthorizationResultParams("authorization_result",
                                                   result);
      });
  return result;
}

bool HttpAuthHandler::NeedsIdentity() { return true; }

bool HttpAuthHandler::AllowsDefaultCredentials() { return false; }

bool HttpAuthHandler::AllowsExplicitCredentials() { return true; }

void HttpAuthHandler::OnGenerateAuthTokenComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::AUTH_GENERATE_TOKEN,
                                    result);
  NetCompletionCallback callback = std::move(callback_);
  callback_ = NetCompletionCallback();
  std::move(callback).Run(result);
}

}  // namespace net

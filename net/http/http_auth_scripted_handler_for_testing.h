// For tests: an HttpAuthHandlerFactory whose handlers follow a script, so
// that the controller and the challenge choice can be driven through every
// answer a scheme may give. Header-only; include it from tests only.
//
// A scheme is offered once SetScheme names it. Its handlers take the
// challenge's "realm" parameter as it is, give tokens "<scheme> user:pass"
// ("<scheme> default" without credentials, the raw text so that line breaks
// pass through), take the token results queued with AddTokenStep (OK at once
// when the queue is empty), and judge later challenges by the script's
// answer or, without one, by comparing realms as Basic does.

#ifndef NET_HTTP_HTTP_AUTH_SCRIPTED_HANDLER_FOR_TESTING_H_
#define NET_HTTP_HTTP_AUTH_SCRIPTED_HANDLER_FOR_TESTING_H_

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"

namespace net {

class ScriptedAuthHandlerFactory : public HttpAuthHandlerFactory {
 public:
  struct SchemeScript {
    int score = 1;
    int properties = 0;
    bool needs_identity = true;
    bool allows_default_credentials = false;
    bool allows_explicit_credentials = true;
    // The factory's answer instead of a handler.
    int create_error = OK;
    // Answer to every later challenge of the scheme; none compares realms.
    std::optional<AuthorizationResult> another_challenge_result = std::nullopt;
    // After the first round the handler needs no identity (a connection-
    // based scheme's later rounds).
    bool needs_identity_only_first_round = false;
  };

  struct TokenStep {
    int result = OK;
    bool async = false;
  };

  struct Created {
    AuthScheme scheme;
    CreateReason reason;
    int nonce_count;
    std::string challenge;
  };

  class Handler : public HttpAuthHandler {
   public:
    Handler(ScriptedAuthHandlerFactory* factory, SchemeScript script)
        : factory_(factory), script_(std::move(script)) {}
    ~Handler() override {
      if (factory_->pending_handler_ == this) factory_->pending_handler_ = nullptr;
    }

    bool NeedsIdentity() override {
      if (script_.needs_identity_only_first_round) return rounds_ == 0;
      return script_.needs_identity;
    }
    bool AllowsDefaultCredentials() override {
      return script_.allows_default_credentials;
    }
    bool AllowsExplicitCredentials() override {
      return script_.allows_explicit_credentials;
    }

    // Completes a token the script made asynchronous.
    void CompleteToken(int result) {
      CHECK(!pending_.is_null());
      if (result == OK) *pending_token_ = pending_text_;
      NetCompletionCallback callback = std::move(pending_);
      pending_ = NetCompletionCallback();
      std::move(callback).Run(result);
    }
    bool token_pending() const { return !pending_.is_null(); }
    const AuthCredentials* last_credentials() const {
      return last_credentials_ ? &*last_credentials_ : nullptr;
    }
    bool last_credentials_were_null() const { return last_were_null_; }

   protected:
    bool Init(const AuthChallengeTokenizer& challenge, const SSLInfo&,
              const NetworkAnonymizationKey&) override {
      const std::optional<AuthScheme> scheme =
          HttpAuth::StringToScheme(challenge.Scheme());
      if (!scheme) return false;
      auth_scheme_ = *scheme;
      score_ = script_.score;
      properties_ = script_.properties;
      HttpText::PairCursor pairs = challenge.ParamPairs();
      while (pairs.GetNext()) {
        if (base::LowercaseAscii(pairs.name()) == "realm")
          realm_ = std::string(pairs.value());
      }
      return pairs.valid();
    }

    int GenerateAuthTokenImpl(const AuthCredentials* credentials,
                              const HttpRequestInfo&,
                              NetCompletionCallback callback,
                              std::string* auth_token) override {
      ++rounds_;
      last_were_null_ = credentials == nullptr;
      if (credentials) last_credentials_ = *credentials;
      const TokenStep step = factory_->NextTokenStep();
      std::string text(HttpAuth::SchemeToString(auth_scheme_));
      text += ' ';
      text += credentials ? base::ConvertUtf16ToUtf8(credentials->username) +
                                ":" +
                                base::ConvertUtf16ToUtf8(credentials->password)
                          : std::string("default");
      if (step.async) {
        pending_ = std::move(callback);
        pending_token_ = auth_token;
        pending_text_ = std::move(text);
        factory_->pending_handler_ = this;
        return ERR_IO_PENDING;
      }
      if (step.result == OK) *auth_token = std::move(text);
      return step.result;
    }

    AuthorizationResult HandleAnotherChallengeImpl(
        const AuthChallengeTokenizer& challenge) override {
      if (script_.another_challenge_result)
        return *script_.another_challenge_result;
      std::string realm;
      HttpText::PairCursor pairs = challenge.ParamPairs();
      while (pairs.GetNext()) {
        if (base::LowercaseAscii(pairs.name()) == "realm")
          realm = std::string(pairs.value());
      }
      if (!pairs.valid()) return AuthorizationResult::kInvalid;
      return realm == realm_ ? AuthorizationResult::kReject
                             : AuthorizationResult::kDifferentRealm;
    }

   private:
    ScriptedAuthHandlerFactory* const factory_;
    const SchemeScript script_;
    int rounds_ = 0;
    NetCompletionCallback pending_;
    std::string* pending_token_ = nullptr;
    std::string pending_text_;
    std::optional<AuthCredentials> last_credentials_;
    bool last_were_null_ = false;
  };

  void SetScheme(AuthScheme scheme, SchemeScript script) {
    schemes_[scheme] = std::move(script);
  }
  void AddTokenStep(TokenStep step) { token_steps_.push_back(step); }

  int CreateAuthHandler(const AuthChallengeTokenizer& challenge,
                        AuthTarget target, const SSLInfo& ssl_info,
                        const NetworkAnonymizationKey& anonymization_key,
                        const url::SchemeHostPortTuple& origin,
                        CreateReason reason, int nonce_count,
                        const SourcedNetLog& net_log, HostResolver*,
                        std::unique_ptr<HttpAuthHandler>* handler) override {
    handler->reset();
    const std::optional<AuthScheme> scheme =
        HttpAuth::StringToScheme(challenge.Scheme());
    if (!scheme || schemes_.count(*scheme) == 0)
      return ERR_UNSUPPORTED_AUTH_SCHEME;
    const SchemeScript& script = schemes_[*scheme];
    if (script.create_error != OK) return script.create_error;
    auto made = std::make_unique<Handler>(this, script);
    if (!made->InitFromChallenge(challenge, target, ssl_info,
                                 anonymization_key, origin, net_log)) {
      return ERR_INVALID_RESPONSE;
    }
    created.push_back(Created{*scheme, reason, nonce_count,
                              std::string(challenge.challenge_text())});
    *handler = std::move(made);
    return OK;
  }

  // The handler whose token is pending; null once completed.
  Handler* pending_handler() const {
    return pending_handler_ && pending_handler_->token_pending()
               ? pending_handler_
               : nullptr;
  }

  std::vector<Created> created;

 private:
  TokenStep NextTokenStep() {
    if (token_steps_.empty()) return TokenStep{};
    const TokenStep step = token_steps_.front();
    token_steps_.pop_front();
    return step;
  }

  std::map<AuthScheme, SchemeScript> schemes_;
  std::deque<TokenStep> token_steps_;
  Handler* pending_handler_ = nullptr;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_SCRIPTED_HANDLER_FOR_TESTING_H_

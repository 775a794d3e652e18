// The URL loader's questions to its network-service observer:
// authentication, client certificates, certificate errors and local-network
// permission, and the answers that resume or cancel the request.

#include "services/network/loader/url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "base/token.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/mime_sniffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/base/user_credentials.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/url_request/url_request_context.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/loader/request_setup.h"
#include "services/network/sockets/tls_client_socket.h"
#include "services/network/loader/client_key_proxy.h"
#include "services/network/network_context/network_context.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/public/cpp/synthetic_response.h"
#include "services/network/public/bindings/body_fields.h"

namespace network {

// Turns a pause of the URL request into a message to `network_observer_`, and the answer into a
// call that resumes or cancels `url_request_`. Authentication and client-certificate questions
// give the observer one end of a new message pipe, while the loader keeps a receiver on the other
// end until it is answered or closed. Certificate errors and local-network permission use a
// single-use callback instead. Callbacks hold the loader by weak handle, so late answers are
// harmless to a deleted loader. Without an observer, an authentication challenge is left as the
// response and the other questions fail the request. Resuming needs `url_request_impl_`.
void URLLoader::OnAuthRequired(net::URLRequest* request) {
  CHECK_EQ(request, url_request_.get());
  // A streamed upload body cannot be sent again.
  if (has_fetch_streaming_upload_body) {
    // Credentials would start the transaction over and need the body again, so the load ends
    // before the observer is asked.
    NotifyCompleted(net::ERR_FAILED);
    return;
  }
  net::URLRequestImpl* impl = url_request_impl_;
  std::optional<net::AuthChallengeDetails> challenge =
      impl ? impl->auth_challenge() : std::nullopt;
  // Each of these cases counts as a declined challenge, not as an error: a 401 for a load with
  // `do_not_prompt_for_login` reaches the client with its body, and the load completes with
  // net::OK.
  if (!network_observer_ || do_not_prompt_for_login || !challenge) {
    AnswerAuthChallenge(std::nullopt);
    return;
  }
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  auth_responder_ = std::make_unique<lumom::AuthChallengeResponderReceiver>(
      this, std::move(ours), base::GetCurrentSequencedTaskRunner());
  auth_responder_->client()->set_connection_error_handler(base::BindSingleUse(
      &URLLoader::OnAuthResponderClosed, weak_factory_.GetWeakHandle()));
  lumom::AuthChallengeRecord record;
  record.is_proxy = challenge->is_proxy;
  record.challenger = lumom::SchemeHostPortRecord{
      challenge->challenger.scheme(), challenge->challenger.host(),
      challenge->challenger.port()};
  record.scheme = challenge->scheme;
  record.realm = challenge->realm;
  record.challenge = challenge->challenge;
  record.path = challenge->path;
  // The last URL of the chain is the hop that sent the challenge, which after a redirect differs
  // from the URL first requested.
  network_observer_->RequestAuthCredentials(
      fetch_window_id, request_id_, first_auth_attempt,
      lumom::URLRecord{url_request_->url_chain().back().spec()}, record,
      URLRequestResponseHeaders(*url_request_),
      lumo::PendingRemoteHandle(std::move(theirs), 0));
  // Wrong credentials bring the challenge back through OnAuthRequired, and that second question
  // must say it is no longer the first attempt.
  first_auth_attempt = false;
}

void URLLoader::OnAuthResponderClosed() {
  // An observer that drops the question gives the load up: the loader goes
  // without a completion, and the client sees its pipe close.
  auth_responder_.reset();
  // Kept last, since the loader's members must not be touched once it has given itself up.
  DeleteSelf();
}

// Runs as the observer's answer, and directly from OnAuthRequired when there is nobody to ask.
// Only a missing record declines; a record with an empty user name and password is still supplied
// as credentials.
void URLLoader::AnswerAuthChallenge(
    const std::optional<lumom::AuthCredentialsRecord>& credentials) {
  // Dropped before the request goes on, so that the observer closing its end after answering does
  // not run OnAuthResponderClosed and delete a load that is under way.
  auth_responder_.reset();
  net::URLRequestImpl* impl = url_request_impl_;
  if (!credentials || !impl) {
    // The response with the challenge is read as it is, and its cookies
    // are told with it.
    url_request_->CancelAuth();
    return;
  }
  // The transaction starts over, so the challenge's cookies are collected
  // now and told with the final response.
  ReportCookiesChanged(/*call_observer=*/false);
  impl->SupplyCredentials(net::UserCredentials(
      std::u16string(credentials->username.units.begin(),
                     credentials->username.units.end()),
      std::u16string(credentials->password.units.begin(),
                     credentials->password.units.end())));
}

void URLLoader::OnCertificateRequested(
    net::URLRequest* request, const net::SSLCertRequestInfo& cert_request_info) {
  DelegateCertificateRequested(request, cert_request_info);
}

// The answer comes back as ProceedWithCertificate, ProceedWithoutCertificate or CancelLoad, each
// of which drops the responder before it touches the request.
void URLLoader::DelegateCertificateRequested(
    net::URLRequest* request, const net::SSLCertRequestInfo& cert_request_info) {
  CHECK_EQ(request, url_request_.get());
  if (!network_observer_) {
    client_certificate_responder_.reset();
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  client_certificate_responder_ =
      std::make_unique<lumom::ClientCertificateResponderReceiver>(
          this, std::move(ours), base::GetCurrentSequencedTaskRunner());
  // A pipe closed unanswered counts as CancelLoad, so the client still gets a completion with an
  // error, unlike a dropped authentication question.
  client_certificate_responder_->client()->set_connection_error_handler(
      base::BindSingleUse(&URLLoader::CancelLoad,
                          weak_factory_.GetWeakHandle()));
  lumom::CertificateRequestRecord record;
  record.host_and_port =
      lumom::HostPortRecord{cert_request_info.host_and_port.host(),
                            cert_request_info.host_and_port.port()};
  record.is_proxy = cert_request_info.is_proxy;
  record.cert_authorities = cert_request_info.cert_authorities;
  record.signature_algorithms = cert_request_info.signature_algorithms;
  network_observer_->RequestClientCertificate(
      fetch_window_id, record, lumo::PendingRemoteHandle(std::move(theirs), 0));
}

void URLLoader::ProceedWithCertificate(
    const lumom::X509CertificateRecord& certificate,
    const std::string& provider_name,
    const std::vector<uint16_t>& algorithm_preferences,
    lumo::PendingRemoteHandle ssl_private_key) {
  client_certificate_responder_.reset();
  net::URLRequestImpl* impl = url_request_impl_;
  net::X509CertificateRef client_cert = CertificateFromRecord(certificate);
  // A certificate is of use only with a key to sign the handshake, so a record that yields no
  // certificate or an invalid key handle fails the request instead of going on without one.
  if (!impl || !client_cert || !ssl_private_key.is_valid()) {
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  impl->ContinueWithCertificate(
      std::move(client_cert),
      MakeClientKeyProxy(provider_name, algorithm_preferences,
                         std::move(ssl_private_key)));
}

// Declining is not cancelling: the handshake goes on with a null certificate and key, and the
// server decides whether to accept that.
void URLLoader::ProceedWithoutCertificate() {
  client_certificate_responder_.reset();
  net::URLRequestImpl* impl = url_request_impl_;
  if (!impl) {
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  impl->ContinueWithCertificate(nullptr, nullptr);
}

void URLLoader::CancelLoad() {
  client_certificate_responder_.reset();
  url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
}

void URLLoader::OnSSLCertificateError(net::URLRequest* request, int net_error,
                                      const net::SSLInfo& ssl_info,
                                      bool is_fatal) {
  DelegateSslCertificateError(request, net_error, ssl_info, is_fatal);
}

void URLLoader::DelegateSslCertificateError(net::URLRequest* request,
                                            int net_error,
                                            const net::SSLInfo& ssl_info,
                                            bool is_fatal) {
  CHECK_EQ(request, url_request_.get());
  if (!network_observer_) {
    // With nobody to overrule it, the original error serves as the answer and the request fails
    // with it.
    OnSslCertificateErrorResponse(ssl_info, net_error);
    return;
  }
  // The observer judges the error by the certificate of the handshake that
  // failed; a refusal keeps that state for the completion.
  network_observer_->ReportCertificateError(
      lumom::URLRecord{url_request_->url_chain().back().spec()}, net_error,
      is_fatal, SSLInfoToRecord(ssl_info),
      base::BindSingleUse(
          [](base::WeakHandle<URLLoader> loader, net::SSLInfo ssl_info,
             int32_t answer) {
            // The answer may come after the loader is gone. `ssl_info` is bound by value because
            // the caller's reference need not last until then.
            if (loader) loader->OnSslCertificateErrorResponse(ssl_info, answer);
          },
          weak_factory_.GetWeakHandle(), ssl_info));
}

// `net_error` is the verdict: net::OK accepts the certificate, and any other code becomes the
// load's error, even if it differs from the one reported. An answer of ERR_CERT_AUTHORITY_INVALID
// completes the load with exactly that.
void URLLoader::OnSslCertificateErrorResponse(const net::SSLInfo& ssl_info,
                                              int net_error) {
  net::URLRequestImpl* impl = url_request_impl_;
  if (!impl) {
    // net::OK cannot serve as the reason for a cancellation, so an acceptance that cannot be
    // carried out becomes ERR_FAILED.
    url_request_->CancelWithError(net_error == net::OK ? net::ERR_FAILED
                                                       : net_error);
    return;
  }
  if (net_error == net::OK) {
    impl->ContinueDespiteLastError();
    return;
  }
  impl->CancelWithSslError(net_error, ssl_info);
}

void URLLoader::OnLocalNetworkAccessPermissionRequired(
    net::URLRequest* request) {
  DelegateLocalNetworkAccessPermissionRequired(request);
}

void URLLoader::DelegateLocalNetworkAccessPermissionRequired(
    net::URLRequest* request) {
  CHECK_EQ(request, url_request_.get());
  // One question at a time: a second one before the answer stops the process.
  CHECK(!local_network_permission_pending);
  if (!network_observer_) {
    url_request_->CancelWithError(net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
    return;
  }
  // Set before asking, because an answer run inside the call would clear the flag first and leave
  // it stuck at true.
  local_network_permission_pending = true;
  network_observer_->AskLocalNetworkPermission(
      base::BindSingleUse(&URLLoader::OnLocalNetworkPermissionResponse,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnLocalNetworkPermissionResponse(bool granted) {
  // Cleared before resuming, since a granted request starts again and may need to ask once more,
  // which the CHECK above would otherwise stop.
  local_network_permission_pending = false;
  net::URLRequestImpl* impl = url_request_impl_;
  if (!impl) {
    url_request_->CancelWithError(net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
    return;
  }
  if (granted) {
    impl->GrantLocalNetworkAccess();
  } else {
    // Denial goes through the request too, which then completes with
    // ERR_LOCAL_NETWORK_PERMISSION_MISSING, the same error as when there is no observer.
    impl->DenyLocalNetworkAccess();
  }
}

}  // namespace network

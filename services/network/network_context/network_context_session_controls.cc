// The network context's controls of the HTTP session behind its request
// context: closing connections, seeding the authentication cache, moving
// its proxy credentials to another context, forgetting client certificates,
// and the settings a network service applies when it registers the context.

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "components/url_matcher/url_matcher_filter_builder.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/schemeful_site.h"
#include "net/http/http_auth.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/network/http_network_session.h"
#include "net/base/host_port_pair.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/ssl_client_context.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/auth_cache_copier.h"
#include "services/network/network_context/network_context.h"
#include "url/scheme_host_port_tuple.h"

namespace network {

namespace {

std::u16string Utf16Of(const lumom::String16Record& record) {
  return std::u16string(record.units.begin(), record.units.end());
}

}  // namespace

net::X509CertificateRef CertificateFromRecord(
    const lumom::X509CertificateRecord& record) {
  std::vector<std::span<const uint8_t>> ders;
  ders.emplace_back(record.leaf_der.data(), record.leaf_der.size());
  for (const std::vector<uint8_t>& der : record.intermediates_der)
    ders.emplace_back(der.data(), der.size());
  return net::X509Certificate::CreateFromDERCertChain(ders);
}


void NetworkContext::CloseAllConnections(CloseAllConnectionsCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (context && context->http_network_session()) {
    context->http_network_session()->CloseAllConnections(
        net::ERR_ABORTED, "Embedder closing all connections");
  }
  std::move(callback).Run();
}

void NetworkContext::CloseIdleConnections(
    CloseIdleConnectionsCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (context && context->http_network_session()) {
    context->http_network_session()->CloseIdleConnections(
        "Embedder closing idle connections");
  }
  std::move(callback).Run();
}

void NetworkContext::SetAuthCacheSplitByAnonymizationKey(bool split) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (context && context->http_network_session()) {
    context->http_network_session()
        ->http_auth_cache()
        ->SetKeyServerEntriesByNetworkAnonymizationKey(split);
  }
}

void NetworkContext::AddAuthCacheEntry(
    const lumom::AuthChallengeRecord& challenge,
    const lumom::NetworkAnonymizationKey& key,
    const lumom::AuthCredentialsRecord& credentials,
    AddAuthCacheEntryCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  std::optional<net::AuthScheme> scheme =
      net::HttpAuth::StringToScheme(challenge.scheme);
  if (!scheme) {
    // No entry is made under a scheme this program does not know.
    LOG(WARNING) << "AddAuthCacheEntry: unknown scheme " << challenge.scheme;
  } else if (context && context->http_network_session()) {
    const url::SchemeHostPortTuple origin(challenge.challenger.scheme,
                                          challenge.challenger.host,
                                          challenge.challenger.port,
                                          url::SchemeHostPortTuple::
                                              kCheckCanonicalization);
    net::AuthCredentials entry_credentials;
    entry_credentials.username = Utf16Of(credentials.username);
    entry_credentials.password = Utf16Of(credentials.password);
    context->http_network_session()->http_auth_cache()->Add(
        origin,
        challenge.is_proxy ? net::AuthTarget::kProxy : net::AuthTarget::kServer,
        challenge.realm, *scheme, AnonymizationKeyFromRecord(key),
        challenge.challenge, entry_credentials, challenge.path);
  }
  std::move(callback).Run();
}

void NetworkContext::SaveProxyAuthCacheEntries(
    SaveProxyAuthCacheEntriesCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  lumom::TokenRecord record{};
  if (context && context->http_network_session()) {
    const base::OpaqueToken token = NetworkServiceAuthCacheCopier().Save(
        *context->http_network_session()->http_auth_cache());
    record.high = token.high();
    record.low = token.low();
  }
  std::move(callback).Run(record);
}

void NetworkContext::LoadProxyAuthCacheEntries(
    const lumom::TokenRecord& token,
    LoadProxyAuthCacheEntriesCallback callback) {
  net::URLRequestContextImpl* context = request_context_impl();
  const std::optional<base::OpaqueToken> saved =
      base::OpaqueToken::FromHalves(token.high, token.low);
  if (saved && context && context->http_network_session()) {
    NetworkServiceAuthCacheCopier().Load(
        *saved, context->http_network_session()->http_auth_cache());
  }
  std::move(callback).Run();
}

void NetworkContext::ForgetClientCertificateIfNeeded(
    const lumom::HostPortRecord& host_port,
    const std::optional<lumom::X509CertificateRecord>& certificate) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  net::X509CertificateRef cert;
  if (certificate) {
    cert = CertificateFromRecord(*certificate);
    // A certificate that does not parse equals no cached one: keep what is
    // cached rather than forget on bad input.
    if (!cert) return;
  }
  context->http_network_session()->ssl_client_context()
      ->ClearClientCertificateIfNeeded(
          net::HostAndPort(host_port.host, host_port.port), cert);
}

void NetworkContext::ForgetMatchingClientCertificate(
    const lumom::X509CertificateRecord& certificate) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  net::X509CertificateRef cert = CertificateFromRecord(certificate);
  if (!cert) return;
  context->http_network_session()->ssl_client_context()
      ->ClearMatchingClientCertificate(cert);
}

void NetworkContext::ForgetAllClientCertificates() {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  context->http_network_session()->ssl_client_context()
      ->ClearAllClientCertificates();
}

void NetworkContext::SetSessionSharedFlag(bool enabled) {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  context->http_network_session()->SetEnableEarlyData(enabled);
}

void NetworkContext::DisableQuic() {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  context->http_network_session()->DisableQuic();
}

void NetworkContext::ConnectHttpAuthPreferences() {
  net::URLRequestContextImpl* context = request_context_impl();
  if (!context || !context->http_network_session()) return;
  auth_handler_factory_ =
      context->http_network_session()->http_auth_handler_factory();
  if (!auth_handler_factory_) return;
  previous_auth_preferences_ = auth_handler_factory_->http_auth_preferences();
  auth_handler_factory_->set_http_auth_preferences(&http_auth_preferences_);
}

void NetworkContext::DisconnectHttpAuthPreferences() {
  // The request context outlives this context: its factory must not keep a
  // pointer to preferences about to be destroyed. Another context that
  // connected later has put its own in; those stay.
  if (auth_handler_factory_ &&
      auth_handler_factory_->http_auth_preferences() ==
          &http_auth_preferences_) {
    auth_handler_factory_->set_http_auth_preferences(
        previous_auth_preferences_);
  }
  auth_handler_factory_ = nullptr;
}

void NetworkContext::ApplyHttpAuthDynamicParams(
    const HttpAuthDynamicParams& params) {
  http_auth_preferences_.SetServerAllowlist(params.server_allowlist);
  http_auth_preferences_.SetDelegateAllowlist(params.delegate_allowlist);
  http_auth_preferences_.set_delegate_by_kdc_policy(
      params.delegate_by_kdc_policy);
  http_auth_preferences_.set_negotiate_disable_cname_lookup(
      params.negotiate_disable_cname_lookup);
  http_auth_preferences_.set_negotiate_enable_port(
      params.enable_negotiate_port);
  http_auth_preferences_.set_ntlm_v2_enabled(params.ntlm_v2_enabled);
  http_auth_preferences_.set_basic_over_http_enabled(
      params.basic_over_http_enabled);
  http_auth_preferences_.set_allow_default_credentials(
      params.allow_default_credentials);
  http_auth_preferences_.set_allow_gssapi_library_load(
      params.allow_gssapi_library_load);
  if (params.allowed_schemes) {
    http_auth_preferences_.set_allowed_schemes(std::set<std::string>(
        params.allowed_schemes->begin(), params.allowed_schemes->end()));
  } else {
    http_auth_preferences_.set_allowed_schemes(std::nullopt);
  }
  // The rules are numbered from 1000.
  auto matcher = std::make_unique<url_matcher::URLMatcher>();
  url_matcher::URLMatcherConditionSet::ID id = 999;
  url_matcher::URLMatcherFilterBuilder::AddFilters(
      matcher.get(), /*allow=*/true, &id,
      params.patterns_allowed_to_use_all_schemes, /*filters=*/nullptr,
      params.patterns_allowed_to_use_all_schemes.size());
  all_schemes_url_matcher_ = std::move(matcher);
  http_auth_preferences_.set_http_auth_scheme_filter(base::BindReusable(
      [](base::WeakHandle<NetworkContext> self,
         const url::SchemeHostPortTuple& origin) {
        if (!self || !self->all_schemes_url_matcher_) return false;
        return !self->all_schemes_url_matcher_->MatchURL(origin.ToURL())
                    .empty();
      },
      weak_factory_.GetWeakHandle()));
}

}  // namespace network

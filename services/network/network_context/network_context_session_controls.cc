// The network context's controls of the HTTP session behind its request
// context: closing connections and seeding the authentication cache.

#include <utility>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/schemeful_site.h"
#include "net/http/http_auth.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_network_session.h"
#include "net/base/host_port_pair.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/ssl_client_context.h"
#include "net/url_request/url_request_context_impl.h"
#include "services/network/loader/request_setup.h"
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

}  // namespace network

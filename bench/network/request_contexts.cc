/*
 * Builds the URL request contexts for the benchmarks, both without an HTTP cache and with a direct
 * proxy configuration. The TLS variant first moves the process's home directories to a scratch
 * one, then adds its own trust anchor, redirects every host to a loopback port and may force one
 * origin onto QUIC.
 */
#include "bench/network/request_contexts.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "bench/network/bench_support.h"
#include "net/base/host_port_pair.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/http/network/http_network_session.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/quic_context.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace bench {

void UseScratchCertificateHome() {
  // Removed when the program ends.
  static const ScratchDir home("home");
  // A function static's initializer runs once, so the later call from BuildTlsContext leaves the
  // environment alone if main has already made one.
  static const bool set = [] {
    const std::string xdg = home.path() + "/xdg";
    mkdir(xdg.c_str(), 0700);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    return true;
  }();
  (void)set;
}

std::unique_ptr<net::URLRequestContextImpl> BuildPlainContext() {
  net::RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu-bench");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  return builder.BuildRequestContext();
}

std::unique_ptr<net::URLRequestContextImpl> BuildTlsContext(
    const std::string& ca_der, uint16_t port,
    const std::string& force_quic_host) {
  UseScratchCertificateHome();
  net::pki::CertErrors errors;
  auto ca = net::pki::ParsedCertificate::CreateFromBytes(
      net::pki::der::Input(ca_der), {}, &errors);
  // A CA that does not parse yields a null context, which the caller must check for.
  if (!ca) return nullptr;
  net::CertVerifyProcInstanceParams instance;
  instance.additional_trust_anchors.push_back(ca);

  net::RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu-bench");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  builder.set_cert_verifier(
      net::MakeVerifierChain(net::CertVerifyProcImplParams(), instance));
  builder.set_host_mapping_rules("MAP * 127.0.0.1:" + std::to_string(port));
  if (!force_quic_host.empty()) {
    net::HttpNetworkSessionParams params;
    params.enable_quic = true;
    builder.set_http_network_session_params(params);
    auto quic_context = std::make_unique<net::QuicContext>();
    // The entry carries the URL's own host and port 443, not the mapped `port`, so it matches the
    // origin as the benchmark requests it.
    quic_context->params()->origins_to_force_quic_on.insert(
        net::HostAndPort(force_quic_host, 443));
    builder.set_quic_context(std::move(quic_context));
  }
  return builder.BuildRequestContext();
}

}  // namespace bench

/*
 * Takes a snapshot of a request context by asking each of its live components for its own values
 * and gathering them in one dictionary. NetLogNetInfo drives this and the helpers above it build
 * single sections; nothing is kept between calls. Components the context lacks are skipped, but
 * the provider, cache, reporting and field trial sections are set for any non-null context. The
 * session's sections are reached through the transaction factory, which may be null or have no
 * session.
 */
#include "net/url_request/stack/net_log_net_info.h"

#include <string>
#include <utility>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/disk_cache/disk_cache.h"
#include "net/dns/doh_provider_entry.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/http/cache/http_cache.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/http_transaction_factory.h"
#include "net/log/net_log_util.h"
#include "net/log/net_log_values.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/reporting_manager.h"
#include "net/ssl/ssl_config.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace net {

namespace {

// The built-in DNS-over-HTTPS providers whose feature switch is off, in
// table order.
base::ListValue DohProvidersDisabledDueToFeature() {
  base::ListValue providers;
  for (const DohProviderEntry* entry : DohProviderEntry::GetList()) {
    if (!IsDohProviderEnabled(*entry))
      base::ListAppend(providers, NetLogStringValue(entry->provider));
  }
  return providers;
}

// Only "enable_http2" is sure to be there. With no protocols or no settings the key is left out,
// so a reader has to take a missing key as none.
base::DictValue SpdyStatus(const HttpNetworkSession& session) {
  base::DictValue status;
  status.SetBool("enable_http2", session.params().enable_http2);
  std::vector<std::string_view> protocols;
  for (NextProto proto : session.GetAlpnProtos())
    protocols.push_back(AlpnProtocolText(proto));
  if (!protocols.empty())
    status.SetString("alpn_protos", base::JoinWithSeparator(protocols, ","));
  if (!session.GetApplicationSettings().empty()) {
    base::DictValue settings;
    // The settings are raw bytes, hence the hex text. A protocol with empty settings is still
    // listed, with an empty string.
    for (const auto& [proto, bytes] : session.GetApplicationSettings())
      settings.SetString(AlpnProtocolText(proto), base::BytesToHexUpper(bytes));
    status.SetDict("application_settings", std::move(settings));
  }
  return status;
}

// The name and value texts of the current cache backend; empty without a
// cache or before its backend exists.
base::DictValue HttpCacheStats(HttpTransactionFactory* factory) {
  base::DictValue stats;
  // Each step may yield null, and all of these cases end in the same empty dictionary.
  HttpCache* cache = factory ? factory->Cache() : nullptr;
  disk_cache::DiskCacheBackend* backend =
      cache ? cache->HttpCacheCurrentBackend() : nullptr;
  if (!backend) return stats;
  std::vector<std::pair<std::string, std::string>> pairs;
  backend->ReportStats(&pairs);
  for (auto& [name, value] : pairs) stats.SetString(name, std::move(value));
  return stats;
}

base::DictValue ReportingInfo(const URLRequestContextImpl& context) {
  ReportingManager* reporting = context.reporting_service();
  // Returns before error logging is looked at, so that section appears only when there is a
  // reporting manager.
  if (!reporting) return base::DictValue().SetBool("reportingEnabled", false);
  base::DictValue info = reporting->StatusAsValue();
  if (NetworkErrorLoggingService* nel =
          context.network_error_logging_service()) {
    info.SetDict("networkErrorLogging", nel->StatusAsValue());
  }
  return info;
}

}  // namespace

base::DictValue NetLogNetInfo(const URLRequestContextImpl* context) {
  base::DictValue info;
  if (!context) return info;

  // Merged into the top level and not set under a key of its own, unlike the other sections.
  if (ProxyResolutionService* proxies = context->proxy_resolution_service())
    base::DictMerge(info, proxies->ProxyNetLogValues());

  if (HostResolver* resolver = context->host_resolver()) {
    // The DNS configuration is part of this section, so without a host cache it is left out too.
    if (const HostCache* cache = resolver->GetHostCache()) {
      info.SetDict("hostResolverInfo",
                   HostResolverInfoValue(*cache, resolver->GetDnsConfigAsValue()));
    }
  }
  info.SetList("dohProvidersDisabledDueToFeature",
               DohProvidersDisabledDueToFeature());

  HttpTransactionFactory* factory = context->http_transaction_factory();
  // A null factory gives a null session, and the cache statistics below accept a null factory as
  // well.
  if (HttpNetworkSession* session = factory ? factory->Session() : nullptr) {
    info.SetList("socketPoolInfo", session->SocketPoolInfoToValue());
    if (HttpStreamPool* stream_pool = session->http_stream_pool())
      info.SetDict("httpStreamPoolInfo", stream_pool->GetInfoAsValue());
    info.SetList("spdySessionInfo", session->SpdySessionPoolInfoToValue());
    info.SetDict("spdyStatus", SpdyStatus(*session));
    info.SetDict("quicInfo", session->QuicInfoToValue());
  }
  if (const HttpServerProperties* properties =
          context->http_server_properties()) {
    info.SetList("altSvcMappings",
                 properties->GetAlternativeServiceInfoAsValue());
  }
  // "stats" is set even when empty, so its path exists with or without a cache.
  info.SetDict("httpCacheInfo",
               base::DictValue().SetDict("stats", HttpCacheStats(factory)));
  info.SetDict("reportingInfo", ReportingInfo(*context));
  info.SetList("activeFieldTrialGroups", ActiveFieldTrialGroupsList());
  return info;
}

}  // namespace net

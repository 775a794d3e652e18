// The network context's connection allowlists and the reports they and
// its clients queue on the request context's Reporting service.

#include <optional>
#include <string>
#include <utility>

#include "base/values.h"
#include "net/reporting/reporting_manager.h"
#include "net/reporting/reporting_records.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "url/url_replacements.h"

namespace network {

namespace {

// Answers whether a URL or host may be contacted under the allowlist a token names, and hands
// reports to the Reporting service. Each check forwards to connection_allowlists_ with a sink made
// by AllowlistReportSink. When the registry calls that sink, the violation passes through
// QueueConnectionAllowlistReport to QueueReportInternal. Reports that clients send as wire records
// are converted first and join at that same last step, so the rule for a missing Reporting service
// covers both routes.
std::optional<base::OpaqueToken> TokenFromRecord(
    const std::optional<lumom::TokenRecord>& record) {
  // Halves that FromHalves refuses also end as nullopt, so such a report is still queued, only
  // without a source.
  if (!record) return std::nullopt;
  return base::OpaqueToken::FromHalves(record->high, record->low);
}

}  // namespace

void NetworkContext::SetConnectionAllowlists(
    const lumom::ConnectionAllowlistEntriesRecord& entries,
    SetConnectionAllowlistsCallback callback) {
  // The registry is updated before the reply runs, so a client that waits for the reply knows its
  // entries were handed over.
  connection_allowlists_.Set(entries);
  std::move(callback).Run();
}

void NetworkContext::RemoveConnectionAllowlists(
    const std::vector<lumom::TokenRecord>& tokens) {
  connection_allowlists_.Remove(tokens);
}

ConnectionAllowlistRegistry::ReportSink NetworkContext::AllowlistReportSink(
    const net::NetworkAnonymizationKey& key) {
  // The key is copied into the sink but the context is held as a bare pointer, so a sink must not
  // be kept beyond the context's life.
  return [this, key](const ConnectionAllowlistEntry& entry,
                     const url::CanonicalURL& tested_url,
                     const std::string& endpoint, bool enforced) {
    QueueConnectionAllowlistReport(entry.document_url, tested_url,
                                   entry.reporting_source, key, endpoint,
                                   enforced);
  };
}

bool NetworkContext::IsURLAllowedByConnectionAllowlist(
    const url::CanonicalURL& url, const base::OpaqueToken& token,
    const net::NetworkIsolationKey& key, bool is_redirect) {
  // Reports are filed under an anonymization key, so this overload derives one from the isolation
  // key. The other overload takes it ready made and has token and URL in the opposite order.
  return connection_allowlists_.IsURLAllowed(
      token, url, is_redirect,
      AllowlistReportSink(net::NetworkAnonymizationKey::FromIsolationKey(key)));
}

bool NetworkContext::IsURLAllowedByConnectionAllowlist(
    const base::OpaqueToken& token, const url::CanonicalURL& url,
    const net::NetworkAnonymizationKey& key, bool is_redirect) {
  return connection_allowlists_.IsURLAllowed(token, url, is_redirect,
                                             AllowlistReportSink(key));
}

bool NetworkContext::IsHostAllowedByConnectionAllowlist(
    const base::OpaqueToken& token, const lumom::HostResolverHost& host,
    const net::NetworkAnonymizationKey& key) {
  // Only the host name is checked; a scheme or port in the record has no influence on the answer.
  // Both branches name a string inside the caller's record, so the reference makes no copy.
  const std::string& name =
      std::holds_alternative<lumom::SchemeHostPortRecord>(host)
          ? std::get<lumom::SchemeHostPortRecord>(host).host
          : std::get<lumom::HostPortRecord>(host).host;
  return connection_allowlists_.IsHostAllowed(token, name,
                                              AllowlistReportSink(key));
}

void NetworkContext::QueueConnectionAllowlistReport(
    const url::CanonicalURL& document_url, const url::CanonicalURL& tested_url,
    const std::optional<base::OpaqueToken>& reporting_source,
    const net::NetworkAnonymizationKey& key, const std::string& endpoint,
    bool enforced) {
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  base::DictValue body;
  body.SetString("connection",
                 tested_url.WithReplacedComponents(replacements).spec());
  body.SetString("disposition", enforced ? "enforce" : "report");
  QueueReportInternal("connection-allowlist", endpoint, document_url,
                      reporting_source, key, std::move(body),
                      static_cast<int32_t>(net::ReportTarget::site));
}

void NetworkContext::QueueReportInternal(
    const std::string& type, const std::string& group,
    const url::CanonicalURL& url,
    const std::optional<base::OpaqueToken>& reporting_source,
    const net::NetworkAnonymizationKey& key, base::DictValue body,
    int32_t target) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::ReportingManager* reporting =
      context ? context->reporting_service() : nullptr;
  // Without a Reporting service the report is dropped.
  if (!reporting) return;
  // Without user agent settings the report is still queued, with an empty user agent.
  const std::string user_agent = context->user_agent_settings()
                                     ? context->user_agent_settings()->UserAgent()
                                     : std::string();
  reporting->QueueReport(url, reporting_source, key, user_agent, group, type,
                         std::move(body), /*depth=*/0,
                         static_cast<net::ReportTarget>(target));
}

void NetworkContext::QueueReport(
    const std::string& type, const std::string& group,
    const lumom::URLRecord& url,
    const std::optional<lumom::TokenRecord>& reporting_source,
    const lumom::NetworkAnonymizationKey& key, const base::DictValue& body) {
  // The body arrives by const reference, so it is cloned to give QueueReportInternal a dictionary
  // it can move onwards.
  QueueReportInternal(type, group, url::CanonicalURL(url.url),
                      TokenFromRecord(reporting_source),
                      AnonymizationKeyFromRecord(key), base::DictClone(body),
                      static_cast<int32_t>(net::ReportTarget::site));
}

void NetworkContext::QueueEnterpriseReport(const std::string& type,
                                           const std::string& group,
                                           const lumom::URLRecord& url,
                                           const base::DictValue& body) {
  // An enterprise report carries no source and an empty network key, and its target is configured
  // instead of site.
  QueueReportInternal(type, group, url::CanonicalURL(url.url), std::nullopt,
                      net::NetworkAnonymizationKey(), base::DictClone(body),
                      static_cast<int32_t>(net::ReportTarget::configured));
}

}  // namespace network

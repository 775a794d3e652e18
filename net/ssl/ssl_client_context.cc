/*
 * Stores one client-certificate decision per server and passes configuration, verifier and
 * certificate-database changes on to registered observers. When a decision changes, the order is
 * fixed: edit the decision cache, flush the sessions of the affected servers, then notify with the
 * set of those servers, so a callback that asks again meets the new state. A configuration change
 * replaces the stored copy and flushes the whole session cache before it notifies; verifier and
 * trust-store changes only notify. The notifying loops walk a copy of the observer list and check
 * the live list before each call.
 */
#include "net/ssl/ssl_client_context.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "base/values.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_source.h"

namespace net {

namespace {

// Two nulls match and one null does not, so "send none" compares equal to "send none"; the
// dereference is reached only when both are set.
bool SameChain(const X509CertificateRef& a, const X509CertificateRef& b) {
  if (!a || !b) return !a && !b;
  return a->SameChain(*b);
}

// The chains may identify the user: they are logged only where socket
// bytes are.
base::ListValue CertificatesParam(const X509CertificateRef& cert,
                                  NetLogCaptureMode mode) {
  // Returns an empty list, not a missing one, so the log entries carry a "certificates" key in
  // each mode.
  if (!cert || !IncludesSocketBytes(mode)) return base::ListValue();
  return cert->ChainToNetLogList();
}

}  // namespace

SSLConfigService::SSLConfigService() = default;
SSLConfigService::~SSLConfigService() = default;

void SSLConfigService::AddObserver(Observer* observer) {
  // A second registration is logged and ignored rather than fatal; without this test the observer
  // would be told twice of one change.
  if (std::find(observers_.begin(), observers_.end(), observer) !=
      observers_.end()) {
    LOG(ERROR) << "NOTREACHED hit. Observers can only be added once!";
    return;
  }
  observers_.push_back(observer);
}

void SSLConfigService::RemoveObserver(Observer* observer) {
  std::erase(observers_, observer);
}

void SSLConfigService::NotifySSLContextConfigChange() {
  // A callback may add or remove observers, which would invalidate iterators into observers_, so
  // the loop runs over a copy.
  std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    // An earlier callback may have removed this observer, and it may be destroyed by now: the
    // pointer is only compared until it is found in the live list. With A, B and C registered, if
    // A removes B, then C is still told and B is skipped.
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end()) {
      observer->OnSSLContextConfigChanged();
    }
  }
}

SSLClientAuthCache::SSLClientAuthCache() = default;
SSLClientAuthCache::~SSLClientAuthCache() = default;

bool SSLClientAuthCache::Lookup(const HostAndPort& server,
                                X509CertificateRef* certificate,
                                SSLPrivateKeyRef* private_key) const {
  // False means no decision and leaves both outputs untouched. True with a null certificate is a
  // decision to send none, so callers must test the result, not the pointer.
  auto it = decisions_.find(server);
  if (it == decisions_.end()) return false;
  *certificate = it->second.certificate;
  *private_key = it->second.private_key;
  return true;
}

void SSLClientAuthCache::Add(const HostAndPort& server,
                             X509CertificateRef certificate,
                             SSLPrivateKeyRef private_key) {
  // Replaces an earlier decision for the same server, key included.
  decisions_[server] = {std::move(certificate), std::move(private_key)};
}

bool SSLClientAuthCache::Remove(const HostAndPort& server) {
  return decisions_.erase(server) > 0;
}

void SSLClientAuthCache::Clear() { decisions_.clear(); }

std::set<HostAndPort> SSLClientAuthCache::GetCachedServers() const {
  std::set<HostAndPort> servers;
  for (const auto& [server, decision] : decisions_) servers.insert(server);
  return servers;
}

SSLClientContext::SSLClientContext(
    SSLConfigService* ssl_config_service, CertVerifier* cert_verifier,
    TlsHostSecurityPolicy* security_policy,
    SSLClientSessionCache* ssl_client_session_cache)
    : ssl_config_service_(ssl_config_service),
      cert_verifier_(cert_verifier),
      security_policy_(security_policy),
      ssl_client_session_cache_(ssl_client_session_cache) {
  CHECK(cert_verifier_);
  CHECK(security_policy_);
  if (ssl_config_service_) {
    // Read once here because the service reports only later changes; without a service the
    // configuration keeps its defaults.
    config_ = ssl_config_service_->GetSSLContextConfig();
    ssl_config_service_->AddObserver(this);
  }
  cert_verifier_->AddObserver(this);
  CertDatabase::GetInstance()->AddObserver(this);
}

// Undoes the three registrations of the constructor, through the same raw pointers, so that no
// source calls a destroyed context.
SSLClientContext::~SSLClientContext() {
  if (ssl_config_service_) ssl_config_service_->RemoveObserver(this);
  cert_verifier_->RemoveObserver(this);
  CertDatabase::GetInstance()->RemoveObserver(this);
  // An observer left behind is a bug of its owner, but it cannot be called
  // any more: report it and finish destruction.
  DUMP_WILL_BE_CHECK(observers_.empty());
}

void SSLClientContext::AddObserver(Observer* observer) {
  // Unlike the configuration service, this list takes duplicates: an observer added twice is told
  // twice, and one removal erases both entries.
  observers_.push_back(observer);
}

void SSLClientContext::RemoveObserver(Observer* observer) {
  std::erase(observers_, observer);
}

bool SSLClientContext::GetClientCertificate(
    const HostAndPort& server, X509CertificateRef* certificate,
    SSLPrivateKeyRef* private_key) const {
  return ssl_client_auth_cache_.Lookup(server, certificate, private_key);
}

// The old decision is not compared, so setting the same certificate again still flushes the
// server's sessions and notifies.
void SSLClientContext::SetClientCertificate(const HostAndPort& server,
                                            X509CertificateRef certificate,
                                            SSLPrivateKeyRef private_key) {
  ssl_client_auth_cache_.Add(server, std::move(certificate),
                             std::move(private_key));
  // Resumed sessions skip client authentication: they must go.
  FlushSessionsFor({server});
  NotifySSLConfigForServersChanged({server});
}

bool SSLClientContext::ClearClientCertificate(const HostAndPort& server) {
  // Without a decision there is nothing to undo: sessions stay and observers hear nothing.
  if (!ssl_client_auth_cache_.Remove(server)) return false;
  FlushSessionsFor({server});
  NotifySSLConfigForServersChanged({server});
  return true;
}

void SSLClientContext::ClearClientCertificateIfNeeded(
    const HostAndPort& server, const X509CertificateRef& certificate) {
  X509CertificateRef cached;
  SSLPrivateKeyRef key;
  // A failed lookup counts as keep, since nothing is there to drop. A cached chain against a null
  // `certificate` gives false and is cleared.
  const bool keep = !ssl_client_auth_cache_.Lookup(server, &cached, &key) ||
                    SameChain(cached, certificate);
  // Logged before the early return, so a call that keeps the decision leaves an entry too, with
  // is_cleared false.
  NetLog::Get()->AddEntry(
      NetLogEventType::CLEAR_CACHED_CLIENT_CERT, NetLogSource(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        base::DictValue dict;
        dict.SetString("host", server.ToString());
        dict.SetList("certificates", CertificatesParam(certificate, mode));
        dict.SetBool("is_cleared", !keep);
        return dict;
      });
  if (keep) return;
  ssl_client_auth_cache_.Remove(server);
  FlushSessionsFor({server});
  NotifySSLConfigForServersChanged({server});
}

void SSLClientContext::ClearMatchingClientCertificate(
    const X509CertificateRef& certificate) {
  CHECK(certificate);
  std::set<HostAndPort> servers;
  for (const HostAndPort& server : ssl_client_auth_cache_.GetCachedServers()) {
    X509CertificateRef cached;
    SSLPrivateKeyRef key;
    // Decisions to send none have no leaf to compare and are passed over. Only the leaf counts
    // here, so a cached chain with other intermediates still matches.
    if (ssl_client_auth_cache_.Lookup(server, &cached, &key) && cached &&
        cached->SameLeaf(*certificate)) {
      servers.insert(server);
    }
  }
  // An entry is written even when no server matched; its host list is then empty.
  NetLog::Get()->AddEntry(
      NetLogEventType::CLEAR_MATCHING_CACHED_CLIENT_CERT, NetLogSource(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        base::ListValue hosts;
        for (const HostAndPort& server : servers)
          hosts.AppendString(server.ToString());
        base::DictValue dict;
        dict.SetList("hosts", std::move(hosts));
        dict.SetList("certificates", CertificatesParam(certificate, mode));
        return dict;
      });
  if (servers.empty()) return;
  // All matches are removed before the single flush and notification, so observers get one call
  // with the full set rather than one per server.
  for (const HostAndPort& server : servers)
    ssl_client_auth_cache_.Remove(server);
  FlushSessionsFor(servers);
  NotifySSLConfigForServersChanged(servers);
}

void SSLClientContext::OnSSLContextConfigChanged() {
  // The context observes the service only when it is non-null, hence no null test. The new copy
  // must be in place before observers are told, as they may read config().
  config_ = ssl_config_service_->GetSSLContextConfig();
  if (ssl_client_session_cache_) ssl_client_session_cache_->Flush();
  NotifySSLConfigChanged(SSLConfigChangeType::kSSLConfigChanged);
}

void SSLClientContext::OnCertVerifierChanged() {
  NotifySSLConfigChanged(SSLConfigChangeType::kCertVerifierChanged);
}

void SSLClientContext::OnTrustStoreChanged() {
  NotifySSLConfigChanged(SSLConfigChangeType::kCertDatabaseChanged);
}

void SSLClientContext::OnClientCertStoreChanged() {
  // Takes the per-server path: observers receive the set of servers, not an OnSSLConfigChanged
  // call, and nothing at all when no decision was cached.
  ClearAllClientCertificates();
}

void SSLClientContext::ClearAllClientCertificates() {
  // Must be collected before Clear(), which erases the only record of which servers had decisions.
  std::set<HostAndPort> servers = ssl_client_auth_cache_.GetCachedServers();
  if (servers.empty()) return;
  ssl_client_auth_cache_.Clear();
  FlushSessionsFor(servers);
  NotifySSLConfigForServersChanged(servers);
}

void SSLClientContext::FlushSessionsFor(const std::set<HostAndPort>& servers) {
  if (ssl_client_session_cache_)
    ssl_client_session_cache_->FlushForServers(servers);
}

// Observers may remove themselves (or others) while being told.
void SSLClientContext::NotifySSLConfigChanged(SSLConfigChangeType change_type) {
  std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end()) {
      observer->OnSSLConfigChanged(change_type);
    }
  }
}

void SSLClientContext::NotifySSLConfigForServersChanged(
    const std::set<HostAndPort>& servers) {
  // Same copy and recheck as above. The callers pass a local or temporary set, so a callback that
  // changes decisions does not alter `servers` during the loop.
  std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end()) {
      observer->OnSSLConfigForServersChanged(servers);
    }
  }
}

}  // namespace net

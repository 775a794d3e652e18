// SSLClientContext: the TLS state every TLS client socket of one HTTP
// session shares: the context configuration, the certificate verifier, the
// host security policy, the session cache and the client-certificate
// decisions per server. It watches the configuration service, the verifier
// and the certificate database, drops what their changes invalidate, and
// tells its observers (the pools) so they close connections made under the
// old state.
//
// Network thread only.

#ifndef NET_SSL_SSL_CLIENT_CONTEXT_H_
#define NET_SSL_SSL_CLIENT_CONTEXT_H_

#include <map>
#include <set>
#include <vector>

#include "net/base/host_port_pair.h"
#include "net/cert/cert_database.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/server_cert_memo.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/ssl_private_key.h"
#include "net/ssl/tls_host_security_policy.h"

namespace net {

// The source of the context configuration. Observers learn that it changed.
class SSLConfigService {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnSSLContextConfigChanged() = 0;
  };

  SSLConfigService();
  SSLConfigService(const SSLConfigService&) = delete;
  SSLConfigService& operator=(const SSLConfigService&) = delete;
  virtual ~SSLConfigService();

  // A copy of the current context configuration.
  virtual SSLContextConfig GetSSLContextConfig() = 0;

  // An observer already present is not added twice.
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 protected:
  void NotifySSLContextConfigChange();

 private:
  std::vector<Observer*> observers_;
};

// Per server: the certificate to send (null: send none) and its key.
class SSLClientAuthCache {
 public:
  SSLClientAuthCache();
  SSLClientAuthCache(const SSLClientAuthCache&) = delete;
  SSLClientAuthCache& operator=(const SSLClientAuthCache&) = delete;
  ~SSLClientAuthCache();

  bool Lookup(const HostAndPort& server, X509CertificateRef* certificate,
              SSLPrivateKeyRef* private_key) const;
  void Add(const HostAndPort& server, X509CertificateRef certificate,
           SSLPrivateKeyRef private_key);
  bool Remove(const HostAndPort& server);
  void Clear();
  std::set<HostAndPort> GetCachedServers() const;

 private:
  struct Decision {
    X509CertificateRef certificate;
    SSLPrivateKeyRef private_key;
  };
  std::map<HostAndPort, Decision> decisions_;
};

class SSLClientContext : public SSLConfigService::Observer,
                         public CertVerifierObserver,
                         public CertDatabaseObserver {
 public:
  enum class SSLConfigChangeType {
    kSSLConfigChanged = 0,
    kCertDatabaseChanged = 1,
    kCertVerifierChanged = 2,
  };

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnSSLConfigChanged(SSLConfigChangeType change_type) = 0;
    virtual void OnSSLConfigForServersChanged(
        const std::set<HostAndPort>& servers) = 0;
  };

  // `cert_verifier` and `security_policy` are required; the others may be
  // null. None is owned; all must outlive the context.
  SSLClientContext(SSLConfigService* ssl_config_service,
                   CertVerifier* cert_verifier,
                   TlsHostSecurityPolicy* security_policy,
                   SSLClientSessionCache* ssl_client_session_cache);
  SSLClientContext(const SSLClientContext&) = delete;
  SSLClientContext& operator=(const SSLClientContext&) = delete;
  // Every observer must be gone: a pool left observing would be told of
  // changes by a destroyed context.
  ~SSLClientContext() override;

  const SSLContextConfig& config() const { return config_; }
  CertVerifier* cert_verifier() { return cert_verifier_; }
  TlsHostSecurityPolicy* security_policy() { return security_policy_; }
  SSLClientSessionCache* ssl_client_session_cache() {
    return ssl_client_session_cache_;
  }
  // The chain a server sent last, parsed, and the request made for it.
  ServerCertMemo& server_cert_memo() { return server_cert_memo_; }

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

  bool GetClientCertificate(const HostAndPort& server,
                            X509CertificateRef* certificate,
                            SSLPrivateKeyRef* private_key) const;
  void SetClientCertificate(const HostAndPort& server,
                            X509CertificateRef certificate,
                            SSLPrivateKeyRef private_key);
  bool ClearClientCertificate(const HostAndPort& server);
  // Drops the decision unless it names the same chain as `certificate`
  // (both null counts as the same).
  void ClearClientCertificateIfNeeded(const HostAndPort& server,
                                      const X509CertificateRef& certificate);
  // Drops every decision whose certificate has `certificate`'s leaf.
  void ClearMatchingClientCertificate(const X509CertificateRef& certificate);
  // Drops every decision. When there were any, the sessions of those
  // servers go too and the observers are told which servers changed.
  void ClearAllClientCertificates();

  // SSLConfigService::Observer:
  void OnSSLContextConfigChanged() override;
  // CertVerifierObserver:
  void OnCertVerifierChanged() override;
  // CertDatabaseObserver:
  void OnTrustStoreChanged() override;
  void OnClientCertStoreChanged() override;

 private:
  void NotifySSLConfigChanged(SSLConfigChangeType change_type);
  void NotifySSLConfigForServersChanged(const std::set<HostAndPort>& servers);
  void FlushSessionsFor(const std::set<HostAndPort>& servers);

  SSLContextConfig config_;
  SSLConfigService* const ssl_config_service_;
  CertVerifier* const cert_verifier_;
  TlsHostSecurityPolicy* const security_policy_;
  SSLClientSessionCache* const ssl_client_session_cache_;
  SSLClientAuthCache ssl_client_auth_cache_;
  ServerCertMemo server_cert_memo_;
  std::vector<Observer*> observers_;
};

}  // namespace net

#endif  // NET_SSL_SSL_CLIENT_CONTEXT_H_

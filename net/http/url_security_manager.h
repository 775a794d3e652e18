// URLSecurityManager: for which servers the platform's default credentials
// may be used and Kerberos tickets delegated, each answered by an optional
// filter (absent: nowhere).

#ifndef NET_HTTP_URL_SECURITY_MANAGER_H_
#define NET_HTTP_URL_SECURITY_MANAGER_H_

#include <memory>

#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpAuthFilter;

class URLSecurityManager {
 public:
  // Without filters.
  static std::unique_ptr<URLSecurityManager> Create();

  URLSecurityManager();
  URLSecurityManager(const URLSecurityManager&) = delete;
  URLSecurityManager& operator=(const URLSecurityManager&) = delete;
  virtual ~URLSecurityManager();

  // The default-credentials filter's answer for the origin as a server;
  // false without a filter.
  virtual bool CanUseDefaultCredentials(
      const url::SchemeHostPortTuple& origin) const;
  // The same with the delegation filter.
  virtual bool CanDelegate(const url::SchemeHostPortTuple& origin) const;
  // Each setter destroys the filter it replaces; null removes it.
  virtual void SetDefaultAllowlist(std::unique_ptr<HttpAuthFilter> allowlist);
  virtual void SetDelegateAllowlist(std::unique_ptr<HttpAuthFilter> allowlist);

 private:
  std::unique_ptr<HttpAuthFilter> default_allowlist_;
  std::unique_ptr<HttpAuthFilter> delegate_allowlist_;
};

}  // namespace net

#endif  // NET_HTTP_URL_SECURITY_MANAGER_H_

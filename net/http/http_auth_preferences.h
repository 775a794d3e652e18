// HttpAuthPreferences: the authentication policy of one request context:
// which schemes may be used, Basic over plain HTTP, NTLMv2, loading the
// system GSSAPI library, how Negotiate forms its service name, and (through
// the URLSecurityManager) where default credentials may be used and tickets
// delegated. The owner sets the fields between requests; the scheme
// registry and the handler factories keep a non-owning pointer.

#ifndef NET_HTTP_HTTP_AUTH_PREFERENCES_H_
#define NET_HTTP_HTTP_AUTH_PREFERENCES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class URLSecurityManager;

enum class DelegationType : int32_t {
  kNone = 0,
  kByKdcPolicy = 1,
  kUnconstrained = 2,
};

class HttpAuthPreferences {
 public:
  using SchemeFilter =
      base::ReusableCallback<bool(const url::SchemeHostPortTuple&)>;

  HttpAuthPreferences();
  HttpAuthPreferences(const HttpAuthPreferences&) = delete;
  HttpAuthPreferences& operator=(const HttpAuthPreferences&) = delete;
  virtual ~HttpAuthPreferences();

  virtual bool NegotiateDisableCnameLookup() const;
  virtual bool NegotiateEnablePort() const;
  virtual bool NtlmV2Enabled() const;
  virtual bool AllowGssapiLibraryLoad() const;
  // The allow-default-credentials field and the security manager agree.
  virtual bool CanUseDefaultCredentials(
      const url::SchemeHostPortTuple& origin) const;
  // None unless the security manager lets the origin be delegated to; then
  // by KDC policy or unconstrained.
  virtual DelegationType GetDelegationType(
      const url::SchemeHostPortTuple& origin) const;

  // True without a scheme filter, else the filter's answer.
  bool IsAllowedToUseAllHttpAuthSchemes(
      const url::SchemeHostPortTuple& origin) const;

  // An empty text removes the filter; otherwise an HttpAuthFilterAllowlist
  // of the text replaces it.
  void SetServerAllowlist(std::string_view allowlist);
  void SetDelegateAllowlist(std::string_view allowlist);

  bool delegate_by_kdc_policy() const { return delegate_by_kdc_policy_; }
  void set_delegate_by_kdc_policy(bool value) { delegate_by_kdc_policy_ = value; }
  void set_negotiate_disable_cname_lookup(bool value) {
    negotiate_disable_cname_lookup_ = value;
  }
  void set_negotiate_enable_port(bool value) { negotiate_enable_port_ = value; }
  bool basic_over_http_enabled() const { return basic_over_http_enabled_; }
  void set_basic_over_http_enabled(bool value) {
    basic_over_http_enabled_ = value;
  }
  bool allow_default_credentials() const { return allow_default_credentials_; }
  void set_allow_default_credentials(bool value) {
    allow_default_credentials_ = value;
  }
  void set_ntlm_v2_enabled(bool value) { ntlm_v2_enabled_ = value; }
  void set_allow_gssapi_library_load(bool value) {
    allow_gssapi_library_load_ = value;
  }
  // Absent: the registry's default set.
  const std::optional<std::set<std::string>>& allowed_schemes() const {
    return allowed_schemes_;
  }
  void set_allowed_schemes(std::optional<std::set<std::string>> schemes) {
    allowed_schemes_ = std::move(schemes);
  }
  void set_http_auth_scheme_filter(SchemeFilter filter) {
    scheme_filter_ = std::move(filter);
  }
  URLSecurityManager* security_manager() const {
    return security_manager_.get();
  }
  void set_security_manager_for_testing(
      std::unique_ptr<URLSecurityManager> manager);

 private:
  bool delegate_by_kdc_policy_ = false;
  bool negotiate_disable_cname_lookup_ = false;
  bool negotiate_enable_port_ = false;
  bool basic_over_http_enabled_ = true;
  bool allow_default_credentials_ = true;
  bool ntlm_v2_enabled_ = true;
  bool allow_gssapi_library_load_ = true;
  std::optional<std::set<std::string>> allowed_schemes_;
  std::unique_ptr<URLSecurityManager> security_manager_;
  SchemeFilter scheme_filter_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_PREFERENCES_H_

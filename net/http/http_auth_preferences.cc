#include "net/http/http_auth_preferences.h"

#include <utility>

#include "net/http/http_auth_filter.h"
#include "net/http/url_security_manager.h"

namespace net {

HttpAuthPreferences::HttpAuthPreferences()
    : security_manager_(URLSecurityManager::Create()) {}

HttpAuthPreferences::~HttpAuthPreferences() = default;

bool HttpAuthPreferences::NegotiateDisableCnameLookup() const {
  return negotiate_disable_cname_lookup_;
}

bool HttpAuthPreferences::NegotiateEnablePort() const {
  return negotiate_enable_port_;
}

bool HttpAuthPreferences::NtlmV2Enabled() const { return ntlm_v2_enabled_; }

bool HttpAuthPreferences::AllowGssapiLibraryLoad() const {
  return allow_gssapi_library_load_;
}

bool HttpAuthPreferences::CanUseDefaultCredentials(
    const url::SchemeHostPortTuple& origin) const {
  return allow_default_credentials_ &&
         security_manager_->CanUseDefaultCredentials(origin);
}

DelegationType HttpAuthPreferences::GetDelegationType(
    const url::SchemeHostPortTuple& origin) const {
  if (!security_manager_->CanDelegate(origin)) return DelegationType::kNone;
  return delegate_by_kdc_policy_ ? DelegationType::kByKdcPolicy
                                 : DelegationType::kUnconstrained;
}

bool HttpAuthPreferences::IsAllowedToUseAllHttpAuthSchemes(
    const url::SchemeHostPortTuple& origin) const {
  return scheme_filter_.is_null() || scheme_filter_.Run(origin);
}

void HttpAuthPreferences::SetServerAllowlist(std::string_view allowlist) {
  std::unique_ptr<HttpAuthFilter> filter;
  if (!allowlist.empty())
    filter = std::make_unique<HttpAuthFilterAllowlist>(allowlist);
  security_manager_->SetDefaultAllowlist(std::move(filter));
}

void HttpAuthPreferences::SetDelegateAllowlist(std::string_view allowlist) {
  std::unique_ptr<HttpAuthFilter> filter;
  if (!allowlist.empty())
    filter = std::make_unique<HttpAuthFilterAllowlist>(allowlist);
  security_manager_->SetDelegateAllowlist(std::move(filter));
}

void HttpAuthPreferences::set_security_manager_for_testing(
    std::unique_ptr<URLSecurityManager> manager) {
  security_manager_ = std::move(manager);
}

}  // namespace net

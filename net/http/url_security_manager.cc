#include "net/http/url_security_manager.h"

#include <utility>

#include "net/http/http_auth_filter.h"

namespace net {

std::unique_ptr<URLSecurityManager> URLSecurityManager::Create() {
  return std::make_unique<URLSecurityManager>();
}

URLSecurityManager::URLSecurityManager() = default;
URLSecurityManager::~URLSecurityManager() = default;

bool URLSecurityManager::CanUseDefaultCredentials(
    const url::SchemeHostPortTuple& origin) const {
  return default_allowlist_ &&
         default_allowlist_->IsValid(origin, AuthTarget::kServer);
}

bool URLSecurityManager::CanDelegate(
    const url::SchemeHostPortTuple& origin) const {
  return delegate_allowlist_ &&
         delegate_allowlist_->IsValid(origin, AuthTarget::kServer);
}

void URLSecurityManager::SetDefaultAllowlist(
    std::unique_ptr<HttpAuthFilter> allowlist) {
  default_allowlist_ = std::move(allowlist);
}

void URLSecurityManager::SetDelegateAllowlist(
    std::unique_ptr<HttpAuthFilter> allowlist) {
  delegate_allowlist_ = std::move(allowlist);
}

}  // namespace net

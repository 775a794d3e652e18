#include "net/url_request/network_delegate.h"

#include "net/base/net_errors.h"

namespace net {

NetworkDelegate::~NetworkDelegate() = default;

int NetworkDelegate::NotifyBeforeURLRequest(URLRequest*, NetCompletionCallback,
                                            url::CanonicalURL*) {
  return OK;
}

int NetworkDelegate::NotifyBeforeStartTransaction(
    URLRequest*, const HttpRequestHeaders&, BeforeStartTransactionCallback) {
  return OK;
}

int NetworkDelegate::NotifyHeadersReceived(
    URLRequest*, NetCompletionCallback, const HttpResponseHeaders*,
    std::shared_ptr<HttpResponseHeaders>*, url::CanonicalURL*) {
  return OK;
}

void NetworkDelegate::NotifyCompleted(URLRequest*, bool, int) {}

void NetworkDelegate::NotifyURLRequestDestroyed(URLRequest*) {}

bool NetworkDelegate::AnnotateAndMoveUserBlockedCookies(
    URLRequest*, std::vector<CookieWithOutcome>*,
    std::vector<CookieWithOutcome>*) {
  return true;
}

bool NetworkDelegate::CanSetCookie(URLRequest*, const StoredCookie&,
                                   const CookieAccessOptions&) {
  return true;
}

PrivacyMode NetworkDelegate::ForcePrivacyMode(URLRequest*) {
  return PrivacyMode::kDisabled;
}

}  // namespace net

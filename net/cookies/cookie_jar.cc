/*
 * Holds the jar's delegate and gives default answers for the optional operations, building the
 * listing with modes on the plain listing that a derived class supplies.
 */
#include "net/cookies/cookie_jar.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/cookies/cookie_semantics_delegate.h"

namespace net {

namespace {

void ReportWithUnknownModes(CookieJar::GetAllCookiesWithAccessCallback callback,
                            const StoredCookieList& cookies) {
  // The null check belongs here: ListAllCookiesAsync receives a bound callback that is not null
  // even when the caller's was.
  if (callback.is_null()) return;
  std::move(callback).Run(
      cookies, std::vector<SameSiteLegacyMode>(cookies.size(),
                                               SameSiteLegacyMode::kUnknown));
}

}  // namespace

CookieJar::CookieJar() = default;
// Defined here because destroying the delegate needs its complete type, which the header only
// forward-declares.
CookieJar::~CookieJar() = default;

void CookieJar::ListAllCookiesWithAccessAsync(
    GetAllCookiesWithAccessCallback callback) {
  ListAllCookiesAsync(
      base::BindSingleUse(&ReportWithUnknownModes, std::move(callback)));
}

void CookieJar::KeepSessionStateOnShutdown() {}

std::optional<bool> CookieJar::CookieInOtherPartition(
    const SchemefulSite&, const CookiePartitionKey&) const {
  return std::nullopt;
}

void CookieJar::SetCookieAccessDelegate(
    std::unique_ptr<CookieSemanticsDelegate> delegate) {
  SetCookieSemanticsDelegate(std::move(delegate));
}

void CookieJar::SetCookieSemanticsDelegate(
    std::unique_ptr<CookieSemanticsDelegate> delegate) {
  cookie_semantics_delegate_ = std::move(delegate);
}

}  // namespace net

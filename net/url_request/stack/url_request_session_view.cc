/*
 * Presents one URLRequestImpl to the session service. Most getters read the request at the time of
 * the call, while the cookie list is copied once at construction; session usage and log events go
 * back out through the request. The forwarding methods dereference the raw pointer unchecked, so
 * they need the request alive, whereas IsAlive goes through the weak handle.
 */
#include "net/url_request/stack/url_request_session_view.h"

#include <algorithm>

#include "base/check.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"
#include "net/url_request/stack/url_request_same_site.h"

namespace net::device_bound_sessions {

UrlRequestSessionView::UrlRequestSessionView(URLRequestImpl* request,
                                             NetworkDelegate* delegate)
    : request_(request), weak_request_(request->GetWeakHandle()), delegate_(delegate) {
  // The request lists every cookie it considered, refused ones too; only the included ones are
  // kept. This is a snapshot: cookies of a later hop do not show up in an existing view.
  for (const CookieWithOutcome& sent : request_->maybe_sent_cookies()) {
    if (sent.outcome.verdict.IsInclude()) cookies_.push_back(sent.cookie);
  }
}

UrlRequestSessionView::~UrlRequestSessionView() = default;

const url::CanonicalURL& UrlRequestSessionView::url() const {
  return request_->current_url();
}

const std::optional<url::SecurityOrigin>& UrlRequestSessionView::initiator()
    const {
  return request_->initiator();
}

int32_t UrlRequestSessionView::load_flags() const {
  return request_->load_flags();
}

const std::vector<StoredCookie>& UrlRequestSessionView::cookies_to_send() const {
  return cookies_;
}

// The contexts the HTTP job uses for the same request, so that a session
// judges the request by the cookies that really went with it.
CookieAccessOptions UrlRequestSessionView::SendingOptions() const {
  CookieAccessOptions options;
  // HttpOnly cookies are hidden from scripts, not from the request layer, so they stay visible
  // here.
  options.exclude_httponly = false;
  options.same_site_context = SendingSameSiteContext(*request_);
  return options;
}

CookieAccessOptions UrlRequestSessionView::SettingOptions() const {
  CookieAccessOptions options;
  options.exclude_httponly = false;
  options.same_site_context = SettingSameSiteContext(*request_);
  return options;
}

bool UrlRequestSessionView::HasNetworkDelegate() const {
  return delegate_ != nullptr;
}

bool UrlRequestSessionView::DelegateAllowsSending(const StoredCookie&) const {
  // The delegate decides on whole lists only; this program's allows all.
  return delegate_ != nullptr;
}

// False means only that there is no delegate, never that one refused.
bool UrlRequestSessionView::DelegateAllowsSetting() const {
  return delegate_ != nullptr;
}

void UrlRequestSessionView::RaiseUsage(const DeviceSessionKey& key,
                                       SessionUsage usage) {
  request_->RaiseDeviceBoundSessionUsage(key, usage);
}

SessionUsage UrlRequestSessionView::UsageOf(const DeviceSessionKey& key) const {
  const auto& usage = request_->device_bound_session_usage();
  auto it = usage.find(key);
  // A key without a record reads as kUnknown; find, unlike operator[], adds no entry for it.
  return it == usage.end() ? SessionUsage::kUnknown : it->second;
}

int32_t UrlRequestSessionView::usage_mode() const {
  return request_->device_bound_session_usage_mode();
}

std::optional<DeferralResult> UrlRequestSessionView::DeferralResultFor(
    const DeviceSessionKey& key) const {
  const auto& results = request_->device_bound_session_deferral_results();
  auto it = results.find(key);
  // None means no deferral was recorded for this session, which differs from every recorded
  // result.
  if (it == results.end()) return std::nullopt;
  return it->second;
}

const IsolationInfo& UrlRequestSessionView::isolation_info() const {
  return request_->isolation_info();
}

SessionAccessCallback UrlRequestSessionView::on_access() const {
  return request_->device_bound_session_access_callback();
}

std::unique_ptr<SessionServiceRequest> UrlRequestSessionView::Handle() const {
  // The new view runs the constructor again, so it takes its cookies from the request as it is now
  // and not from this view's copy.
  return std::make_unique<UrlRequestSessionView>(request_, delegate_);
}

bool UrlRequestSessionView::NetLogCaptures() const {
  return request_->net_log().IsCapturing();
}

bool UrlRequestSessionView::NetLogIncludesSensitive() const {
  // Bit n of the active modes stands for capture mode n.
  const uint8_t sensitive_modes =
      static_cast<uint8_t>(~((1u << (static_cast<int>(NetLogCaptureMode::kDefault) + 1)) - 1));
  // The mask clears the bits up to and including kDefault's and keeps those above. If kDefault is
  // 0, it is 0xFE: active modes 0x01 give false, 0x03 give true.
  return (request_->net_log().net_log()->ActiveModes() & sensitive_modes) != 0;
}

void UrlRequestSessionView::AddNetLogEvent(std::string_view name, base::DictValue params) {
  NetLogEventType type;
  if (name == "DBSC_REQUEST") {
    type = NetLogEventType::DBSC_REQUEST;
  } else if (name == "CHECK_DBSC_REFRESH_REQUIRED") {
    type = NetLogEventType::CHECK_DBSC_REFRESH_REQUIRED;
  } else if (name == "DBSC_REFRESH_REQUEST") {
    type = NetLogEventType::DBSC_REFRESH_REQUEST;
  } else if (name == "DBSC_REGISTRATION_REQUEST") {
    type = NetLogEventType::DBSC_REGISTRATION_REQUEST;
  } else {
    // An unknown name ends the process, so a new event needs its own branch above before anything
    // logs it.
    CHECK(false) << "not a device-bound session event: " << name;
    return;
  }
  SourcedNetLog& log = request_->net_log();
  // Logged under the request's own source, with phase NONE: a single entry, not the start or end
  // of a pair.
  log.net_log()->AddEntryNow(type, log.source(), NetLogEventPhase::NONE, std::move(params));
}

}  // namespace net::device_bound_sessions

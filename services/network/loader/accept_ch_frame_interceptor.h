// AcceptCHFrameInterceptor: looks at the ACCEPT_CH frame of a load's
// connection, works out which of the hints it asks for the request does not
// carry, and, unless the browser side is known to have them enabled for the
// origin already, asks the Accept-CH frame observer and holds the
// connection's completion until it answers.

#ifndef SERVICES_NETWORK_LOADER_ACCEPT_CH_FRAME_INTERCEPTOR_H_
#define SERVICES_NETWORK_LOADER_ACCEPT_CH_FRAME_INTERCEPTOR_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/net_completion_callback.h"
#include "net/http/http_request_headers.h"
#include "services/network/public/bindings/accept_ch_frame_observer.lumom.h"
#include "services/network/public/bindings/trusted_params.lumom.h"
#include "services/network/public/cpp/client_hints.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// The hints the browser side has enabled, or does not allow, for an origin.
using EnabledClientHints = lumom::ClientHintsEnablement;

// The parameters of the "OffloadAcceptCHFrameCheck" switch; both off by
// default.
struct AcceptCHOffloadParams {
  // The switch's parameters when it is on, else both off.
  static AcceptCHOffloadParams FromFeatures();

  bool for_subframe = false;
  bool not_allowed_hints = false;
};

// Lets the interceptor decide without the observer for subframes and for
// hints the origin may not have.
extern const base::Feature kOffloadAcceptCHFrameCheck;

class AcceptCHFrameInterceptor {
 public:
  enum class ObserverCheckReason : int32_t {
    NotNeeded = 0,
    NoEnabledHints = 1,
    OriginMismatch = 2,
    SubframeNotOffloaded = 3,
    HintMismatch = 4,
  };

  using OffloadParams = AcceptCHOffloadParams;

  // None without an observer or with "AcceptCHFrame" off.
  static std::unique_ptr<AcceptCHFrameInterceptor> MaybeCreate(
      lumo::PendingRemoteHandle observer,
      const std::optional<EnabledClientHints>& enabled_client_hints,
      OffloadParams params = OffloadParams::FromFeatures());

  AcceptCHFrameInterceptor(
      lumo::PendingRemoteHandle observer,
      const std::optional<EnabledClientHints>& enabled_client_hints,
      OffloadParams params);
  AcceptCHFrameInterceptor(const AcceptCHFrameInterceptor&) = delete;
  AcceptCHFrameInterceptor& operator=(const AcceptCHFrameInterceptor&) = delete;
  ~AcceptCHFrameInterceptor();

  // 0 to go on at once (the caller keeps `callback`), or ERR_IO_PENDING
  // when `callback` runs later with the observer's answer. A reply that
  // never comes (the observer or this interceptor gone) drops `callback`.
  [[nodiscard]] int OnConnected(const url::CanonicalURL& url,
                                std::string_view frame,
                                const net::HttpRequestHeaders& headers,
                                net::NetCompletionCallback callback);

  ObserverCheckReason NeedsObserverCheck(
      const url::SecurityOrigin& request_origin,
      const std::vector<ClientHintType>& missing_hints) const;

 private:
  std::unique_ptr<lumom::AcceptCHFrameObserverRemote> observer_;
  std::optional<EnabledClientHints> enabled_client_hints_;
  const OffloadParams params_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_ACCEPT_CH_FRAME_INTERCEPTOR_H_

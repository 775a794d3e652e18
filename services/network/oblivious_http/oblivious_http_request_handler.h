// ObliviousHttpRequestHandler: the oblivious HTTP requests of one network
// context. Each request's inner request is encoded in Binary HTTP,
// encapsulated for the gateway's key configuration and posted to the relay
// through a URL loader factory of the context; the relay's answer is opened
// and decoded, and its inner response handed to the client. A request may
// carry a private-state-token operation, run before the encoding and after
// the decoding. Everything runs on the context's sequence.
//
// What the network context gives it (see Params) and calls:
// StartRequest for every oblivious request its client sends.

#ifndef SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_REQUEST_HANDLER_H_
#define SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_REQUEST_HANDLER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "lumo/bindings/pending_handles.h"
#include "net/log/net_log.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"
#include "services/network/trust_tokens/trust_token_request_helper_factory.h"

namespace network {

inline constexpr int64_t kObliviousRelayTimeoutSeconds = 60;

class ObliviousHttpRequestHandler {
 public:
  struct Params {
    // Opens a URL loader factory of the context
    // (NetworkContext::OpenURLLoaderFactory).
    base::ReusableCallback<void(lumo::PendingReceiverHandle,
                                lumom::URLLoaderFactoryParams)>
        open_url_loader_factory;
    // Whether private-state-token operations are allowed for a request to
    // the URL: the context's cookie settings give SETTING_ALLOW for COOKIES
    // with the URL as primary and secondary URL, and the context does not
    // block these operations.
    base::ReusableCallback<bool(const url::CanonicalURL&)>
        token_operations_allowed;
    // Makes the context's token helper factory around the authorizer
    // given; null while the context has no token store, and then every
    // request with token parameters fails with -506.
    base::ReusableCallback<std::unique_ptr<TrustTokenRequestHelperFactory>(
        TrustTokenRequestHelperFactory::Authorizer)>
        make_token_helper_factory;
    // The context's event log; none for the process-wide one.
    net::NetLog* net_log = nullptr;
    // The clock of the inner requests' Date header; none for the system's.
    base::WallClockSource* clock = nullptr;
    // Where refused requests are reported; by default as a bad message of
    // the message being dispatched.
    base::ReusableCallback<void(std::string_view)> report_bad_message;
  };

  explicit ObliviousHttpRequestHandler(Params params);
  ObliviousHttpRequestHandler(const ObliviousHttpRequestHandler&) = delete;
  ObliviousHttpRequestHandler& operator=(const ObliviousHttpRequestHandler&) =
      delete;
  // Drops every request in flight; their clients are told nothing.
  ~ObliviousHttpRequestHandler();

  void StartRequest(const lumom::ObliviousHttpRequestRecord& request,
                    lumo::PendingRemoteHandle client);

  size_t requests_in_flight() const { return requests_.size(); }

 private:
  struct RequestState;

  void OnTokenHelperCreated(int32_t id, TrustTokenOperationStatus status,
                            std::unique_ptr<TrustTokenRequestHelper> helper);
  void OnTokenBegun(int32_t id, std::optional<net::HttpRequestHeaders> headers,
                    TrustTokenOperationStatus status);
  void EncodeAndSend(int32_t id, const std::optional<net::HttpRequestHeaders>& extra);
  void OnRelayReply(int32_t id, std::optional<std::string> body);
  void OnTokenFinalized(int32_t id, TrustTokenOperationStatus status);
  void CompleteWithError(int32_t id, int32_t net_error,
                         std::optional<int32_t> outer_response_code);
  void CompleteWithResponse(int32_t id);
  void OnClientDisconnected(int32_t id);
  lumom::URLLoaderFactory* GetURLLoaderFactory();
  base::WallTime Now();

  Params params_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> url_loader_factory_;
  int32_t next_id_ = 1;
  std::map<int32_t, std::unique_ptr<RequestState>> requests_;
  base::WeakHandleFactory<ObliviousHttpRequestHandler> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_REQUEST_HANDLER_H_

#include "services/network/public/bindings/network_service_reply.h"

#include <utility>

#include "lumo/bindings/validation_errors.h"
#include "services/network/public/bindings/network_context_client.lumom.h"

namespace network::lumom {

NetworkServiceParseHeadersResponseForwarder::
    NetworkServiceParseHeadersResponseForwarder(Callback callback)
    : callback_(std::move(callback)) {}

NetworkServiceParseHeadersResponseForwarder::
    ~NetworkServiceParseHeadersResponseForwarder() = default;

bool NetworkServiceParseHeadersResponseForwarder::Accept(
    lumo::Message* message) {
  NetworkServiceParseHeadersResponseParams params;
  if (!ReadNetworkServiceParseHeadersResponseParams(message->payload(),
                                                    message, &params)) {
    lumo::ReportValidationErrorForMessage(
        message, lumo::VALIDATION_ERROR_DESERIALIZATION_FAILED,
        kNetworkServiceName, kNetworkServiceParseHeadersIndex, true);
    return false;
  }
  std::unique_ptr<ParsedHeaderSet> headers;
  if (params.parsed_headers)
    headers = std::make_unique<ParsedHeaderSet>(
        std::move(*params.parsed_headers));
  if (callback_) std::move(callback_).Run(std::move(headers));
  return true;
}

}  // namespace network::lumom

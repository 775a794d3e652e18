#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_NETWORK_SERVICE_REPLY_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_NETWORK_SERVICE_REPLY_H_

// "network.lumom.NetworkService" is here only as the reply of its
// header-parsing method: nothing in the program sends a request on that
// interface, so it has no proxy, stub or validator, only the forwarder that
// hands such a reply to its caller.

#include <memory>

#include "base/functional/callback.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/parsed_headers.lumom.h"

namespace network::lumom {

inline constexpr char kNetworkServiceName[] = "network.lumom.NetworkService";
// The method's place in that interface, named in failure reports.
inline constexpr int kNetworkServiceParseHeadersIndex = 28;

class NetworkServiceParseHeadersResponseForwarder
    : public lumo::MessageResponder {
 public:
  // Runs with the parsed headers, or with none when the reply carries none.
  using Callback =
      base::SingleUseCallback<void(std::unique_ptr<ParsedHeaderSet>)>;

  explicit NetworkServiceParseHeadersResponseForwarder(Callback callback);
  ~NetworkServiceParseHeadersResponseForwarder() override;

  // Reads the reply; a parsed-header set that cannot be read is reported
  // (error 17, method 28, as a response) and the callback does not run.
  [[nodiscard]] bool Accept(lumo::Message* message) override;
  bool IsConnected() override { return true; }

 private:
  Callback callback_;
};

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_NETWORK_SERVICE_REPLY_H_

// Wraps a client's "network.lumom.SSLPrivateKey" pipe as the key a TLS
// handshake signs with, for code that cannot see the key's bindings next
// to another transcription of the interface (the URL loader's responders).

#ifndef SERVICES_NETWORK_LOADER_CLIENT_KEY_PROXY_H_
#define SERVICES_NETWORK_LOADER_CLIENT_KEY_PROXY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/bindings/pending_handles.h"
#include "net/ssl/ssl_private_key.h"

namespace network {

// An SSLPrivateKeyProxy over `key`, bound on the current sequence.
net::SSLPrivateKeyRef MakeClientKeyProxy(
    std::string provider_name, std::vector<uint16_t> algorithm_preferences,
    lumo::PendingRemoteHandle key);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_CLIENT_KEY_PROXY_H_

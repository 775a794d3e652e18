#ifndef SERVICES_NETWORK_SOCKETS_CONTEXT_SOCKET_FACTORY_H_
#define SERVICES_NETWORK_SOCKETS_CONTEXT_SOCKET_FACTORY_H_

#include "net/http/network/http_network_session.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace network {

// The factory a request context's connections make their sockets with: its
// HTTP session's, else the process default (also for no context), so every
// socket a service object opens for that context goes through the same
// factory.
inline net::SocketFactory* SocketFactoryOfContext(
    const net::URLRequestContextImpl* request_context) {
  const net::HttpNetworkSessionContext* session =
      request_context ? net::URLRequestContextSessionContext(request_context)
                      : nullptr;
  if (session && session->client_socket_factory)
    return session->client_socket_factory;
  return net::SocketFactory::GetDefault();
}

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_CONTEXT_SOCKET_FACTORY_H_

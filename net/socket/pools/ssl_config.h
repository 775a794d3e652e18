// The TLS records moved to the TLS library beside the socket that uses
// them; this name stays for the pool code that includes it.
#ifndef NET_SOCKET_POOLS_SSL_CONFIG_H_
#define NET_SOCKET_POOLS_SSL_CONFIG_H_

#include "net/ssl/ssl_config.h"

#endif  // NET_SOCKET_POOLS_SSL_CONFIG_H_

// nginx serving the files of a scratch directory over HTTP/1.1 with
// keep-alive on 127.0.0.1, for the benchmarks that fetch plain HTTP.

#ifndef BENCH_NETWORK_NGINX_PEER_H_
#define BENCH_NETWORK_NGINX_PEER_H_

#include <cstdint>
#include <string>

#include "bench/network/bench_support.h"

namespace bench {

// Starts nginx with one worker on 127.0.0.1:`port`, serving `dir`; true
// once it listens.
bool StartNginx(const ScratchDir& dir, uint16_t port, PeerProcess* nginx);

}  // namespace bench

#endif  // BENCH_NETWORK_NGINX_PEER_H_

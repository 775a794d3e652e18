// A fuzz entry point over the HTTP stream pool of one network session: the
// bytes choose the pool's and groups' limits, then a sequence of what the
// pool's callers and surroundings do to it (requests to a few origins with
// and without the limits, their destruction with and without the stream
// they got, streams handed back, preconnects, idle sockets, the scripts of
// the next connects and of the resolver, mock time, network and TLS
// changes, flushes). Replayed over the committed corpus by the unit tests
// and usable as a libFuzzer target.

#ifndef NET_HTTP_NETWORK_TEST_HTTP_STREAM_POOL_FUZZ_ENTRY_POINT_H_
#define NET_HTTP_NETWORK_TEST_HTTP_STREAM_POOL_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::test {

// Runs one sequence under the pool's strict count check; a broken promise
// of the pool (a second outcome for one request, an outcome after its
// request went, totals unlike the groups' sums or the streams out, a
// preconnect that completes twice or never, a request that is never
// answered once every stream is back, controllers or attempts left after
// everything went) stops the process with what failed.
void FuzzHttpStreamPool(const uint8_t* data, size_t size);

}  // namespace net::test

#endif  // NET_HTTP_NETWORK_TEST_HTTP_STREAM_POOL_FUZZ_ENTRY_POINT_H_

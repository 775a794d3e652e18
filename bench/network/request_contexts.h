// The request contexts the benchmarks fetch through: built as the server
// builds its own (no cache, direct), optionally trusting a test CA and
// sending every name to one loopback port, optionally forcing an origin
// onto QUIC.

#ifndef BENCH_NETWORK_REQUEST_CONTEXTS_H_
#define BENCH_NETWORK_REQUEST_CONTEXTS_H_

#include <cstdint>
#include <memory>
#include <string>

namespace net {
class URLRequestContextImpl;
}

namespace bench {

// Plain HTTP to whatever the URLs name.
std::unique_ptr<net::URLRequestContextImpl> BuildPlainContext();

// HTTPS: the CA in `ca_der` trusted as an added root, every name mapped
// to 127.0.0.1:`port`; with `force_quic_host`, https://that-host:443 goes
// over QUIC.
std::unique_ptr<net::URLRequestContextImpl> BuildTlsContext(
    const std::string& ca_der, uint16_t port,
    const std::string& force_quic_host = "");

// The verifier opens the user's certificate database on first use: point
// HOME at a scratch directory first so the benchmark never reads the
// user's (once per process).
void UseScratchCertificateHome();

}  // namespace bench

#endif  // BENCH_NETWORK_REQUEST_CONTEXTS_H_

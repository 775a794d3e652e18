// The second anchor of the TLS benchmark: the same handshakes as ours, made
// by a plain blocking loop straight over the TLS library we build on,
// against the same server. It shows what the library itself can do here,
// where `openssl s_time` (the first anchor) is a different, slower client.

#ifndef BENCH_NETWORK_TLS_PLAIN_LOOP_H_
#define BENCH_NETWORK_TLS_PLAIN_LOOP_H_

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

struct PlainLoopRates {
  double rate = 0;  // connections per second
  int failed = 0;
  int resumed = 0;
  int count = 0;
};

// Connections to 127.0.0.1:`port`, each: TCP, the handshake with the
// server name `host` (the chain verified against the one trusted
// certificate `ca_pem`), "GET / HTTP/1.0" and the page to its end. With
// `resume` each offers the session the one before left (a first untimed
// connection leaves the first, and the session carries over from one batch
// to the next); else none is offered.
class PlainLoopClient {
 public:
  PlainLoopClient(const std::string& ca_pem, const std::string& host,
                  uint16_t port, bool resume);
  ~PlainLoopClient();
  PlainLoopClient(const PlainLoopClient&) = delete;
  PlainLoopClient& operator=(const PlainLoopClient&) = delete;

  // `count` connections, timed together.
  PlainLoopRates Batch(int count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench

#endif  // BENCH_NETWORK_TLS_PLAIN_LOOP_H_

// TLS handshakes per second through our TLS client socket against
// `openssl s_server -www`, beside two anchors against the same server:
// `openssl s_time`, and a plain blocking loop over the TLS library we build
// on (what the library itself can do here): full handshakes (a new session
// every time) and resumed ones (the session cache kept). Like s_time with
// -www, every connection fetches the server's page and reads it to its
// end, which is also what lets a TLS 1.3 ticket arrive for the next
// resumption. Ours and the plain loop run in short batches taken in turn,
// each side's best batch counting; s_time runs its own turns of seconds.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "bench/network/bench_support.h"
#include "bench/network/benchmarks.h"
#include "bench/network/request_contexts.h"
#include "bench/network/tls_plain_loop.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/tcp_client_socket.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace bench {
namespace {

// Turns a socket call's result into its final one, running the loop while
// it is pending.
class Waiter {
 public:
  net::NetCompletionCallback Callback() {
    done_ = false;
    return base::BindSingleUse(
        [](Waiter* self, int result) {
          self->result_ = result;
          self->done_ = true;
          if (self->loop_) self->loop_->Quit();
        },
        this);
  }
  int Wait(int rv) {
    if (rv != net::ERR_IO_PENDING) return rv;
    if (!done_) {
      base::RunLoop loop;
      loop_ = &loop;
      loop.Run();
      loop_ = nullptr;
    }
    return result_;
  }

 private:
  base::RunLoop* loop_ = nullptr;
  bool done_ = false;
  int result_ = 0;
};

// One connection: TCP, the handshake, "GET /" and the page to its end.
int OneConnection(net::SSLClientContext* context, uint16_t port,
                  bool* resumed) {
  Waiter waiter;
  auto tcp = std::make_unique<net::TcpClientSocket>(
      net::EndpointList(net::IPAddress::IPv4Localhost(), port),
      net::NetLog::Get(), net::NetLogSource());
  int rv = waiter.Wait(tcp->Connect(waiter.Callback()));
  if (rv != net::OK) return rv;
  std::unique_ptr<net::SSLClientSocket> tls = net::CreateTlsClientSocket(
      context, std::move(tcp), net::HostAndPort("tls.test", port),
      net::SSLConfig());
  rv = waiter.Wait(tls->Connect(waiter.Callback()));
  if (rv != net::OK) return rv;
  net::SSLInfo info;
  if (tls->GetTlsInfo(&info))
    *resumed = info.handshake_type == net::SSLHandshakeType::kResume;
  static const std::string kRequest = "GET / HTTP/1.0\r\n\r\n";
  auto request = net::MakeNetBuffer<net::StringNetBuffer>(kRequest);
  rv = waiter.Wait(tls->Write(request.get(), static_cast<int>(kRequest.size()),
                              waiter.Callback(), net::TrafficAnnotation{}));
  if (rv < 0) return rv;
  auto buffer = net::SizedNetBuffer::Create(16 * 1024);
  for (;;) {
    rv = waiter.Wait(tls->Read(buffer.get(), buffer->size(), waiter.Callback()));
    if (rv == 0) return net::OK;
    // s_server -www closes without close_notify once the page is out.
    if (rv == net::ERR_CONNECTION_CLOSED || rv == net::ERR_CONNECTION_RESET)
      return net::OK;
    if (rv < 0) return rv;
  }
}

struct OurRates {
  double rate = 0;
  int failed = 0;
  int resumed = 0;
  int count = 0;
};

// Our connections in batches; with `resume` the session cache keeps what
// the first one left (from one batch to the next too), else it starts
// empty every time.
class OurClient {
 public:
  OurClient(net::URLRequestContextImpl* holder, uint16_t port, bool resume)
      : context_(nullptr, holder->cert_verifier(), holder->tls_host_policy(),
                 &cache_),
        port_(port),
        resume_(resume) {}

  // `count` connections, timed together.
  OurRates Batch(int count) {
    OurRates rates;
    rates.count = count;
    bool resumed = false;
    if (resume_ && !primed_) {
      primed_ = true;
      if (OneConnection(&context_, port_, &resumed) != net::OK) ++rates.failed;
    }
    const Stopwatch watch;
    for (int i = 0; i < count; ++i) {
      if (!resume_) cache_.Flush();
      resumed = false;
      if (OneConnection(&context_, port_, &resumed) != net::OK) ++rates.failed;
      if (resumed) ++rates.resumed;
    }
    rates.rate = count / watch.Seconds();
    return rates;
  }

 private:
  net::SSLClientSessionCache cache_{net::SSLClientSessionCache::Config()};
  net::SSLClientContext context_;
  const uint16_t port_;
  const bool resume_;
  bool primed_ = false;
};

// Each side's best batch rate of one kind of handshake.
struct SideBests {
  BestRate ours;
  BestRate plain;
  int failures = 0;
};

// A batch's count of failed connections, plus one when its handshakes
// were not all of the kind asked for.
template <typename Rates>
int BatchFailures(const char* side, const Rates& rates, bool resume) {
  const int want = resume ? rates.count : 0;
  if (rates.resumed == want) return rates.failed;
  fprintf(stderr, "tls: %s: %d of %d %s handshakes resumed\n", side,
          rates.resumed, rates.count, resume ? "resumed" : "full");
  return rates.failed + 1;
}

// Ours and the plain loop in short batches taken in turn, the order of
// each pair swapped from one pair to the next: a long turn of either would
// also measure whatever else the machine (and the single-threaded server)
// was doing meanwhile, a short one mostly measures the client.
SideBests Alternate(net::URLRequestContextImpl* holder,
                    const std::string& ca_pem, uint16_t port, bool resume,
                    int batches, int batch_size) {
  SideBests bests;
  OurClient ours(holder, port, resume);
  PlainLoopClient plain(ca_pem, "tls.test", port, resume);
  auto run_ours = [&] {
    const OurRates rates = ours.Batch(batch_size);
    bests.failures += BatchFailures("ours", rates, resume);
    bests.ours.Add(rates.rate);
  };
  auto run_plain = [&] {
    const PlainLoopRates rates = plain.Batch(batch_size);
    bests.failures += BatchFailures("plain loop", rates, resume);
    bests.plain.Add(rates.rate);
  };
  for (int i = 0; i < batches; ++i) {
    if (i % 2 == 0) {
      run_ours();
      run_plain();
    } else {
      run_plain();
      run_ours();
    }
  }
  return bests;
}

// s_time for `seconds`: connections per wall-clock second.
double STimeRate(uint16_t port, bool reuse, int seconds) {
  const CommandResult result = RunCommand(
      {"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port),
       reuse ? "-reuse" : "-new", "-time", std::to_string(seconds), "-www",
       "/"},
      seconds * 4 + 30);
  const size_t at = result.output.rfind(" connections in ");
  if (result.exit_code != 0 || at == std::string::npos) {
    fprintf(stderr, "s_time failed:\n%s\n", result.output.c_str());
    return 0;
  }
  const size_t line = result.output.rfind('\n', at);
  const int connections = std::atoi(result.output.c_str() +
                                    (line == std::string::npos ? 0 : line + 1));
  return connections / result.seconds;
}

}  // namespace

int RunTlsBenchmark(const BenchOptions& options) {
  ScratchDir dir("tls");
  if (!dir.ok() || !MakeCertificates(dir.path(), "tls.test")) return 1;
  const std::string ca_der = ReadFile(dir.path() + "/ca.der");
  const std::string ca_pem = ReadFile(dir.path() + "/ca.pem");
  const uint16_t port = FreeTcpPort();
  PeerProcess server;
  if (!server.Start({"openssl", "s_server", "-accept",
                     "127.0.0.1:" + std::to_string(port), "-cert",
                     dir.path() + "/server.pem", "-key",
                     dir.path() + "/server.key", "-www", "-quiet"},
                    dir.path() + "/s_server.log") ||
      !WaitForTcpPort(port)) {
    fprintf(stderr, "tls: s_server did not start\n");
    return 1;
  }
  printf("tls: %s\n", VersionOf({"openssl", "version"}).c_str());
  // The context only lends its verifier and host policy.
  std::unique_ptr<net::URLRequestContextImpl> holder =
      BuildTlsContext(ca_der, port);
  if (!holder) return 1;

  // Ten batches of a hundred per side and round: as many connections as a
  // round ever made, and each side's best batch counts.
  const int batch_size = options.smoke ? 5 : 100;
  const int batches = options.smoke ? 1 : 10 * options.rounds;
  const int seconds = options.smoke ? 1 : 5;
  printf("tls: ours and the plain loop in %d alternating batches of %d "
         "each, each side's best batch\n",
         batches, batch_size);
  const SideBests full =
      Alternate(holder.get(), ca_pem, port, false, batches, batch_size);
  const SideBests resumed =
      Alternate(holder.get(), ca_pem, port, true, batches, batch_size);
  const int failures = full.failures + resumed.failures;
  BestRate theirs_full, theirs_resumed;
  for (int round = 0; round < options.rounds; ++round) {
    theirs_full.Add(STimeRate(port, false, seconds));
    theirs_resumed.Add(STimeRate(port, true, seconds));
  }
  const BestRate& ours_full = full.ours;
  const BestRate& ours_resumed = resumed.ours;
  const BestRate& plain_full = full.plain;
  const BestRate& plain_resumed = resumed.plain;
  holder.reset();
  server.Stop();
  printf("tls full: ours %.0f/s, s_time %.0f/s, plain loop %.0f/s\n",
         ours_full.best, theirs_full.best, plain_full.best);
  printf("tls resumed: ours %.0f/s, s_time %.0f/s, plain loop %.0f/s\n",
         ours_resumed.best, theirs_resumed.best, plain_resumed.best);
  PrintRatio("tls full", "s_time", ours_full.best, theirs_full.best);
  PrintRatio("tls resumed", "s_time", ours_resumed.best, theirs_resumed.best);
  PrintRatio("tls full", "plain loop", ours_full.best, plain_full.best);
  PrintRatio("tls resumed", "plain loop", ours_resumed.best,
             plain_resumed.best);
  if (failures) fprintf(stderr, "tls: %d connections failed\n", failures);
  return failures == 0 && theirs_full.best > 0 && theirs_resumed.best > 0 &&
                 plain_full.best > 0 && plain_resumed.best > 0
             ? 0
             : 1;
}

}  // namespace bench

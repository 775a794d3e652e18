// DNS lookups per second: our resolver's built-in DNS client (no cache)
// against dnsmasq, beside the C library's getaddrinfo through the same
// dnsmasq. Everything happens in a network and mount namespace the
// benchmark makes for itself (it re-runs itself under `unshare`): only the
// loopback interface exists, dnsmasq answers on 127.0.0.1:53 from its own
// records with no upstream, and /etc/resolv.conf is, for this process
// alone, a file naming that server, so neither side can reach the
// machine's own name server. Every lookup asks for a name not asked
// before, one at a time, for both address families.

#include <netdb.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "bench/network/bench_support.h"
#include "bench/network/benchmarks.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/host_resolver.h"
#include "net/dns/host_resolver_source.h"
#include "net/dns/resolve_options.h"
#include "net/log/sourced_net_log.h"

namespace bench {
namespace {

constexpr char kZone[] = "bench.test";

// Overrides that replace the whole configuration (a partial one waits for
// the system's): its defaults, with 127.0.0.1:53 the only name server and
// no hosts.
net::DnsConfigOverrides OnlyLoopbackServer() {
  const net::DnsConfig defaults;
  net::DnsConfigOverrides overrides;
  overrides.nameservers = std::vector<net::IPEndPoint>{
      net::IPEndPoint(net::IPAddress::IPv4Localhost(), 53)};
  overrides.dns_over_tls_active = defaults.dns_over_tls_active;
  overrides.dns_over_tls_hostname = defaults.dns_over_tls_hostname;
  overrides.search = defaults.search;
  overrides.append_to_multi_label_name = defaults.append_to_multi_label_name;
  overrides.ndots = defaults.ndots;
  overrides.timeout = defaults.fallback_period;
  overrides.attempts = defaults.attempts;
  overrides.doh_attempts = defaults.doh_attempts;
  overrides.rotate = defaults.rotate;
  overrides.use_local_ipv6 = defaults.use_local_ipv6;
  overrides.doh_config = defaults.doh_config;
  overrides.secure_dns_mode = net::SecureDnsMode::kOff;
  overrides.allow_dns_over_https_upgrade = false;
  overrides.fallback_doh_nameservers = std::vector<net::IPEndPoint>();
  overrides.clear_hosts = true;
  return overrides;
}

// One lookup through `resolver`, run to its end.
int ResolveOnce(net::ContextBoundHostResolver* resolver,
                const std::string& name) {
  net::ResolveOptions parameters;
  parameters.source = net::HostResolverSource::kDns;
  parameters.cache_usage = net::CacheUsage::kDisallowed;
  std::unique_ptr<net::HostResolveRequest> request = resolver->CreateRequest(
      net::HostAndPort(name, 80), net::NetworkAnonymizationKey(),
      net::SourcedNetLog(), parameters);
  base::RunLoop loop;
  int rv = request->Start(base::BindSingleUse(
      [](int* rv, base::RunLoop* loop, int result) {
        *rv = result;
        loop->Quit();
      },
      &rv, &loop));
  if (rv == net::ERR_IO_PENDING) loop.Run();
  if (rv == net::OK && request->GetAddressResults().empty())
    rv = net::ERR_NAME_NOT_RESOLVED;
  return rv;
}

double OurRate(int count, int round, int* failures) {
  net::HostResolverManagerOptions options;
  options.insecure_dns_client_enabled = true;
  options.dns_config_overrides = OnlyLoopbackServer();
  std::unique_ptr<net::ContextBoundHostResolver> resolver =
      net::HostResolver::CreateStandaloneContextBound(
          /*net_log=*/nullptr, options, /*enable_caching=*/false);
  // The first lookup reads the configuration; it is not counted.
  const int warm = ResolveOnce(resolver.get(), std::string("warm.") + kZone);
  if (warm != net::OK && (*failures)++ == 0) {
    fprintf(stderr, "dns: the first lookup: %s\n",
            net::NetErrorToShortName(warm).c_str());
  }
  const Stopwatch watch;
  for (int i = 0; i < count; ++i) {
    const std::string name = "n" + std::to_string(round) + "-" +
                             std::to_string(i) + "." + kZone;
    const int rv = ResolveOnce(resolver.get(), name);
    if (rv != net::OK && (*failures)++ == 0) {
      fprintf(stderr, "dns: %s: %s\n", name.c_str(),
              net::NetErrorToShortName(rv).c_str());
    }
  }
  return count / watch.Seconds();
}

double GetaddrinfoRate(int count, int round, int* failures) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const Stopwatch watch;
  for (int i = 0; i < count; ++i) {
    const std::string name = "g" + std::to_string(round) + "-" +
                             std::to_string(i) + "." + kZone;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), "80", &hints, &result) != 0 || !result) {
      ++*failures;
    }
    if (result) freeaddrinfo(result);
  }
  return count / watch.Seconds();
}

// The namespace's own name-server settings over /etc/resolv.conf.
bool UseLoopbackResolvConf(const ScratchDir& dir) {
  if (!dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions attempts:1\n"))
    return false;
  const std::string file = dir.path() + "/resolv.conf";
  if (mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    perror("dns: bind-mounting resolv.conf");
    return false;
  }
  return true;
}

}  // namespace

int RunDnsBenchmark(const BenchOptions& options) {
  if (geteuid() != 0) {
    printf("dns: needs root for the network namespace it makes\n");
    return 1;
  }
  // This program's own path: "/proc/self/exe" would name unshare.
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  self[length] = 0;
  std::vector<std::string> argv = {"unshare", "--net", "--mount",
                                   "--propagation", "private", self,
                                   "dns-inner",
                                   "--rounds=" + std::to_string(options.rounds)};
  if (options.smoke) argv.push_back("--smoke");
  const CommandResult result = RunCommand(argv);
  fputs(result.output.c_str(), stdout);
  fflush(stdout);
  return result.exit_code;
}

int RunDnsBenchmarkInNamespace(const BenchOptions& options) {
  ScratchDir dir("dns");
  if (!dir.ok() || RunCommand({"ip", "link", "set", "lo", "up"}).exit_code != 0 ||
      !UseLoopbackResolvConf(dir)) {
    return 1;
  }
  PeerProcess dnsmasq;
  if (!dnsmasq.Start({"dnsmasq", "--keep-in-foreground", "--no-resolv",
                      "--no-hosts", "--no-poll", "--bind-interfaces",
                      "--listen-address=127.0.0.1", "--port=53",
                      "--cache-size=0", "--user=root", "--pid-file=",
                      std::string("--address=/") + kZone + "/10.1.2.3",
                      std::string("--address=/") + kZone + "/fd00::3"},
                     dir.path() + "/dnsmasq.log") ||
      !WaitForUdpPort(53)) {
    fprintf(stderr, "dns: dnsmasq did not start:\n%s\n",
            ReadFile(dir.path() + "/dnsmasq.log").c_str());
    return 1;
  }
  printf("dns: %s, glibc %s\n", VersionOf({"dnsmasq", "--version"}).c_str(),
         VersionOf({"getconf", "GNU_LIBC_VERSION"}).c_str());
  const int count = options.smoke ? 20 : 5000;
  BestRate ours, theirs;
  int our_failures = 0, their_failures = 0;
  for (int round = 0; round < options.rounds; ++round) {
    ours.Add(OurRate(count, round, &our_failures));
    theirs.Add(GetaddrinfoRate(count, round, &their_failures));
  }
  dnsmasq.Stop();
  printf("dns: ours %.0f lookups/s (%d failed), getaddrinfo %.0f lookups/s "
         "(%d failed)\n",
         ours.best, our_failures, theirs.best, their_failures);
  PrintRatio("dns", "getaddrinfo", ours.best, theirs.best);
  return our_failures == 0 && their_failures == 0 ? 0 : 1;
}

}  // namespace bench

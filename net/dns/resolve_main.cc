// resolve: resolves one host name through the host resolver manager and
// prints the endpoints it found, one per line, in the order a connection
// would try them.
//
//   resolve [--port=N] [--dns-server=IPV4:PORT] HOST
//
// The request goes through a context-bound resolver over a manager of its
// own (HostResolver::CreateStandaloneContextBound), as the network stack's
// requests do. Without --dns-server the manager uses the system resolver
// (getaddrinfo on pool workers); with it the built-in DNS client is on and
// configured by overrides that replace everything, with that one name
// server, and the request asks for DNS answers only: when that server fails
// or does not know the name, the request fails too, and the system resolver
// is never asked (it would send the name to whatever name server the
// machine has). Each endpoint is printed with the port (80 unless --port
// says otherwise): "192.0.2.1:80", "[2001:db8::1]:80".
//
// Exits 0 when the name resolved; 1 with the error's name on standard error
// when it did not (ERR_NAME_NOT_RESOLVED, or ERR_TIMED_OUT when no answer
// came within 60 s); 2 with a usage line on bad usage.

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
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

namespace {

constexpr int kExitNotResolved = 1;
constexpr int kExitUsage = 2;

constexpr char kPortSwitch[] = "port";
constexpr char kDnsServerSwitch[] = "dns-server";
constexpr char kHelpSwitch[] = "help";

constexpr uint16_t kDefaultPort = 80;
// Longer than the system task's retries and the DNS client's attempts take
// for one unanswered name.
constexpr base::TimeDelta kAnswerLimit = base::TimeDelta::FromSeconds(60);

constexpr char kUsage[] =
    "usage: resolve [--port=N] [--dns-server=IPV4:PORT] HOST\n";
constexpr char kHelp[] =
    "Resolves HOST through the host resolver manager and prints its\n"
    "endpoints, one per line, in the order a connection tries them.\n"
    "  --port=N                the port of the endpoints (default 80)\n"
    "  --dns-server=IPV4:PORT  ask this name server with the built-in DNS\n"
    "                          client instead of the system resolver; when\n"
    "                          it fails, HOST is not resolved (the system\n"
    "                          resolver is never asked)\n";

int UsageError(const std::string& problem) {
  fprintf(stderr, "resolve: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// Decimal digits only, 0 to 65535.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  uint32_t value = 0;
  if (!base::ParseDecimalUInt32(text, &value) || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// "IPV4:PORT", the address in dotted form and the port not 0.
bool ParseServer(std::string_view text, net::IPEndPoint* server) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address_text = text.substr(0, colon);
  net::IPAddress address;
  if (!net::ParseIPAddressLiteral(address_text, &address) ||
      !address.IsIPv4()) {
    return false;
  }
  // Four dotted decimal parts: the literal parser also takes "1.2" and hex.
  int dots = 0;
  for (char c : address_text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  uint16_t port = 0;
  if (dots != 3 || !ParsePort(text.substr(colon + 1), &port) || port == 0)
    return false;
  *server = net::IPEndPoint(address, port);
  return true;
}

// Overrides that replace the whole configuration: the configuration's
// defaults with `server` as the only name server and no hosts.
net::DnsConfigOverrides OnlyServer(const net::IPEndPoint& server) {
  const net::DnsConfig defaults;
  net::DnsConfigOverrides overrides;
  overrides.nameservers = std::vector<net::IPEndPoint>{server};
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

// The endpoints in the order the transport connect job tries them: group
// by group, each endpoint once.
std::vector<net::IPEndPoint> ConnectionOrder(
    const net::HostResolveRequest& request) {
  std::vector<net::IPEndPoint> ordered;
  std::set<net::IPEndPoint> seen;
  for (const net::ResolvedEndpointGroup& group : request.GetEndpointResults()) {
    for (const net::IPEndPoint& endpoint : group.endpoints) {
      if (seen.insert(endpoint).second) ordered.push_back(endpoint);
    }
  }
  if (ordered.empty()) {
    for (const net::IPEndPoint& endpoint : request.GetAddressResults()) {
      if (seen.insert(endpoint).second) ordered.push_back(endpoint);
    }
  }
  return ordered;
}

struct Settings {
  std::string host;
  uint16_t port = kDefaultPort;
  std::optional<net::IPEndPoint> dns_server;
};

// Resolves with the runtime already up: the main thread's IO executor and
// the pool. Returns the exit code.
int Resolve(const Settings& settings) {
  net::HostResolverManagerOptions options;
  if (settings.dns_server) {
    options.insecure_dns_client_enabled = true;
    options.dns_config_overrides = OnlyServer(*settings.dns_server);
  }
  std::unique_ptr<net::ContextBoundHostResolver> resolver =
      net::HostResolver::CreateStandaloneContextBound(
          /*net_log=*/nullptr, options, /*enable_caching=*/true);
  // With a server of its own the request takes its answer from the DNS
  // client alone: the manager's plan for any source would otherwise add the
  // system resolver behind a failing DNS task (and use it alone for names
  // such as those under "local").
  std::optional<net::ResolveOptions> parameters;
  if (settings.dns_server) {
    parameters.emplace();
    parameters->source = net::HostResolverSource::kDns;
  }
  std::unique_ptr<net::HostResolveRequest> request = resolver->CreateRequest(
      net::HostAndPort(settings.host, settings.port),
      net::NetworkAnonymizationKey(), net::SourcedNetLog(), parameters);

  base::RunLoop loop;
  int rv = request->Start(base::BindSingleUse(
      [](int* rv, base::RunLoop* loop, int result) {
        *rv = result;
        loop->Quit();
      },
      &rv, &loop));
  if (rv == net::ERR_IO_PENDING) {
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), kAnswerLimit);
    loop.Run();
    if (rv == net::ERR_IO_PENDING) rv = net::ERR_TIMED_OUT;
  }

  int exit_code = 0;
  if (rv == net::OK) {
    for (const net::IPEndPoint& endpoint : ConnectionOrder(*request))
      printf("%s\n", endpoint.ToString().c_str());
    if (fflush(stdout) != 0) exit_code = kExitNotResolved;
  } else {
    std::string text = net::NetErrorToShortName(rv);
    const int detail = request->GetResolveErrorInfo().error;
    if (rv != net::ERR_TIMED_OUT && detail != net::OK && detail != rv)
      text += " (" + net::NetErrorToShortName(detail) + ")";
    fprintf(stderr, "resolve: %s: %s\n", settings.host.c_str(), text.c_str());
    exit_code = kExitNotResolved;
  }
  // A pending request goes before its resolver, the resolver (and its
  // manager) before the executor.
  request.reset();
  resolver.reset();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLineInit(argc, argv);
  base::AtExitStack exit_stack;
  const base::CommandLine& line = *base::CurrentProcessCommandLine();
  if (base::CommandLineHasSwitch(line, kHelpSwitch)) {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }

  Settings settings;
  for (const auto& [name, value] : line.switches()) {
    if (name == kPortSwitch) {
      if (!ParsePort(value, &settings.port))
        return UsageError("--port needs a number from 0 to 65535");
    } else if (name == kDnsServerSwitch) {
      net::IPEndPoint server;
      if (!ParseServer(value, &server))
        return UsageError("--dns-server needs IPV4:PORT, as 127.0.0.1:53");
      settings.dns_server = server;
    } else {
      return UsageError("unknown switch --" + name);
    }
  }
  std::vector<std::string> args = line.GetArgs();
  // A bare "--" stays as an argument.
  if (!args.empty() && args[0] == "--") args.erase(args.begin());
  if (args.empty()) return UsageError("no HOST");
  if (args.size() > 1) return UsageError("one HOST only");
  settings.host = args[0];
  // "[::1]" is the IPv6 literal ::1.
  if (settings.host.size() > 2 && settings.host.front() == '[' &&
      settings.host.back() == ']') {
    settings.host = settings.host.substr(1, settings.host.size() - 2);
  }

  base::ThreadPool::CreateAndStartInstance("resolve");
  int exit_code;
  {
    // The DNS client's sockets are watched by the main thread's IO pump.
    base::ThreadTaskExecutor executor(base::MessagePumpType::IO,
                                      /*is_main_thread=*/true);
    exit_code = Resolve(settings);
  }
  base::ThreadPool::Get()->Shutdown();
  return exit_code;
}

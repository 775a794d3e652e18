/*
 * Checks what a session derives from its parameters and context: protocol lists, HTTP/2 settings,
 * test ports, QUIC forcing, the QUIC dump and the limits it passes to the server properties.
 * Parameters are filled in before the session environment is built, because the session's
 * constructor takes them over. Objects that a context points to are declared ahead of the
 * environment, so that they are destroyed after it. The last two tests run on mock time and inject
 * server properties of their own.
 */
#include "net/http/network/http_network_session.h"

#include <limits>

#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_network_test_support.h"
#include "net/log/net_log_values.h"
#include "net/proxy_resolution/proxy_chain_list.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_tag.h"

namespace net {
namespace {

using Tuple = url::SchemeHostPortTuple;

// The executor is a fixture member, so it exists before a test body builds a session and outlives
// that session.
class HttpNetworkSessionTest : public testing::Test {
 protected:
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
};

TEST_F(HttpNetworkSessionTest, DefaultOffersH2ThenHttp11WithEmptyAlps) {
  test::SessionEnvironment env;
  const std::vector<NextProto> expected = {NextProto::kProtoHTTP2,
                                           NextProto::kProtoHTTP11};
  EXPECT_EQ(expected, env.session()->GetAlpnProtos());
  ASSERT_EQ(1u, env.session()->GetApplicationSettings().size());
  EXPECT_TRUE(
      env.session()->GetApplicationSettings().at(NextProto::kProtoHTTP2).empty());

  // With HTTP/2 off the constructor skips both the ALPN entry and the ALPS one, so HTTP/1.1 stands
  // alone.
  HttpNetworkSessionParams params;
  params.enable_http2 = false;
  test::SessionEnvironment http11(params);
  EXPECT_EQ(std::vector<NextProto>{NextProto::kProtoHTTP11},
            http11.session()->GetAlpnProtos());
  EXPECT_TRUE(http11.session()->GetApplicationSettings().empty());
}

TEST_F(HttpNetworkSessionTest, Http2SettingsAreCompleted) {
  HttpNetworkSessionParams params;
  // Setting 1 is given and survives, where a missing one would become 65536; setting 2 is given as
  // 1 and forced to 0. Settings 4 and 6 are left out and get the session's defaults.
  params.http2_settings[1] = 4096;
  params.http2_settings[2] = 1;
  test::SessionEnvironment env(params);
  const auto& settings = env.session()->http2_settings();
  EXPECT_EQ(4096u, settings.at(1));
  EXPECT_EQ(0u, settings.at(2));
  EXPECT_EQ(6291456u, settings.at(4));
  EXPECT_EQ(262144u, settings.at(6));
}

TEST_F(HttpNetworkSessionTest, FixedHttpsPortForTesting) {
  HttpNetworkSessionParams params;
  // The HTTP port stays 0, which means no change, so the http tuple further down keeps 80 while
  // both secure schemes move from 443 to 4430.
  params.testing_fixed_https_port = 4430;
  test::SessionEnvironment env(params);
  Tuple https("https", "a.test", 443, Tuple::kAlreadyCanonicalized);
  env.session()->ApplyTestingFixedPort(https);
  EXPECT_EQ(4430, https.port());
  Tuple wss("wss", "a.test", 443, Tuple::kAlreadyCanonicalized);
  env.session()->ApplyTestingFixedPort(wss);
  EXPECT_EQ(4430, wss.port());
  Tuple http("http", "a.test", 80, Tuple::kAlreadyCanonicalized);
  env.session()->ApplyTestingFixedPort(http);
  EXPECT_EQ(80, http.port());
}

TEST_F(HttpNetworkSessionTest, SuspendAndQuicSwitches) {
  test::SessionEnvironment env;
  env.session()->OnSuspend();
  EXPECT_TRUE(env.session()->IsSuspended());
  env.session()->OnResume();
  EXPECT_FALSE(env.session()->IsSuspended());
  EXPECT_TRUE(env.session()->IsQuicEnabled());
  env.session()->DisableQuic();
  EXPECT_FALSE(env.session()->IsQuicEnabled());
  // QUIC is off by now, so ShouldForceQuic() answers at its first test, before it looks at the
  // scheme; the table in the next test separates the reasons.
  Tuple http("http", "a.test", 80, Tuple::kAlreadyCanonicalized);
  EXPECT_FALSE(
      env.session()->ShouldForceQuic(http, ProxyInfo::Direct(), false));
}

// QUIC is forced only on secure origins that the parameters name (or on
// every origin), directly or behind a QUIC proxy, and never for WebSockets
// or with QUIC off.
TEST_F(HttpNetworkSessionTest, ShouldForceQuicOnlyForSecureForcedOrigins) {
  ProxyChainList http_proxy_list;
  http_proxy_list.AddProxyChain(ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort("proxy.test", 80))},
      /*ip_protection_chain_id=*/-1));
  ProxyInfo http_proxy;
  http_proxy.UseProxyList(http_proxy_list);
  ProxyChainList quic_proxy_list;
  quic_proxy_list.AddProxyChain(ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Quic, HostAndPort("proxy.test", 443))},
      /*ip_protection_chain_id=*/0));
  ProxyInfo quic_proxy;
  quic_proxy.UseProxyList(quic_proxy_list);
  // A null proxy stands for a direct connection. The one named origin is a.test:443, so a b.test
  // row can be forced just through `everywhere`. The third row, http on a.test:443, matches the
  // named host and port and is refused for its scheme alone. The last two rows repeat the first,
  // which is forced, with one condition changed: the WebSocket flag, then QUIC switched off.
  const struct {
    const char* scheme;
    const char* host;
    uint16_t port;
    bool everywhere;
    const ProxyInfo* proxy;
    bool websocket;
    bool disable_quic;
    bool forced;
  } kCases[] = {
      {"https", "a.test", 443, false, nullptr, false, false, true},
      {"wss", "a.test", 443, false, nullptr, false, false, true},
      {"http", "a.test", 443, false, nullptr, false, false, false},
      {"https", "b.test", 443, false, nullptr, false, false, false},
      {"https", "b.test", 443, true, nullptr, false, false, true},
      {"http", "b.test", 80, true, nullptr, false, false, false},
      {"https", "a.test", 443, false, &quic_proxy, false, false, true},
      {"https", "a.test", 443, false, &http_proxy, false, false, false},
      {"https", "a.test", 443, false, nullptr, true, false, false},
      {"https", "a.test", 443, false, nullptr, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.scheme << "://" << c.host << " "
                                    << c.everywhere << c.websocket
                                    << c.disable_quic << !!c.proxy);
    // Each row gets a new context, filled before the session exists: the session's constructor
    // reads these parameters into its QUIC pool.
    QuicContext quic_context;
    quic_context.params()->origins_to_force_quic_on = {
        HostAndPort("a.test", 443)};
    quic_context.params()->force_quic_on_all_origins = c.everywhere;
    test::SessionEnvironment env(
        HttpNetworkSessionParams(), nullptr, true, nullptr, nullptr, nullptr,
        nullptr, [&](HttpNetworkSessionContext& context) {
          context.quic_context = &quic_context;
        });
    // Switched off after construction, which shows that ShouldForceQuic() goes by the state at the
    // time of the call.
    if (c.disable_quic) env.session()->DisableQuic();
    const Tuple destination(c.scheme, c.host, c.port,
                            Tuple::kAlreadyCanonicalized);
    EXPECT_EQ(c.forced, env.session()->ShouldForceQuic(
                            destination, c.proxy ? *c.proxy : ProxyInfo::Direct(),
                            c.websocket));
  }
}

// Every session owns a QUIC session pool; an idle one closes nothing and
// counts no session when the session goes.
TEST_F(HttpNetworkSessionTest, QuicSessionPoolAtShutdown) {
  // A sample value that was not recorded is absent from the map and counts as 0.
  const auto count = [](std::string_view name, int64_t sample) {
    const auto samples = base::GetHistogramSamplesForTesting(name);
    const auto it = samples.find(sample);
    return it == samples.end() ? int64_t{0} : it->second;
  };
  // Taken beforehand, since other sessions in the same process may have recorded these samples;
  // the checks look at the increase.
  const int64_t sessions_before = count("Net.NumQuicSessionsAtShutdown", 0);
  const int64_t errors_before = count("Net.QuicSession.CloseAllSessionsError", 3);
  {
    // The end of this block destroys the session and its QUIC pool before the counts are read
    // again.
    test::SessionEnvironment env;
    ASSERT_TRUE(env.session()->quic_session_pool());
    EXPECT_EQ(0u, env.session()->quic_session_pool()->num_all_sessions());
  }
  EXPECT_EQ(sessions_before + 1, count("Net.NumQuicSessionsAtShutdown", 0));
  EXPECT_EQ(errors_before + 1, count("Net.QuicSession.CloseAllSessionsError", 3));
}

// The QUIC dump shows the context's parameters: tags as letters, versions
// by name, forced origins as host:port (or "<everywhere>"), durations in
// whole units.
TEST_F(HttpNetworkSessionTest, QuicInfoShowsTheParameters) {
  QuicContext quic_context;
  QuicParams& params = *quic_context.params();
  // A tag has four bytes; the second one ends in two zero bytes, which the dump leaves out, giving
  // "AB".
  params.connection_options = {MakeQuicTag('N', 'O', 'I', 'P'),
                               MakeQuicTag('A', 'B', 0, 0)};
  params.origins_to_force_quic_on = {HostAndPort("a.test", 443)};
  // Neither duration is a whole number of its unit, so the truncation shows: 45999 ms is written
  // as 45 seconds, and the 2500 microseconds below as 2 milliseconds.
  params.idle_connection_timeout = base::TimeDelta::FromMilliseconds(45999);
  params.initial_rtt_for_handshake = base::TimeDelta::FromMicroseconds(2500);
  test::SessionEnvironment env(
      HttpNetworkSessionParams(), nullptr, true, nullptr, nullptr, nullptr,
      nullptr, [&](HttpNetworkSessionContext& context) {
        context.quic_context = &quic_context;
      });
  base::DictValue info = env.session()->QuicInfoToValue();
  // Captures `info` by reference, so after the reassignment near the end it reads the new dump. A
  // missing key gives an empty list and so a failed comparison, not a crash; the items themselves
  // must be strings.
  const auto texts = [&](std::string_view key) {
    std::vector<std::string> out;
    if (const base::ListValue* list = base::DictFindList(info, key))
      for (const base::Value& item : *list) out.push_back(*base::ValueGetIfString(item));
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"NOIP", "AB"}), texts("connection_options"));
  EXPECT_EQ(std::vector<std::string>{"RFCv1"}, texts("supported_versions"));
  EXPECT_EQ(std::vector<std::string>{"a.test:443"},
            texts("origins_to_force_quic_on"));
  EXPECT_EQ(45, base::DictFindInt(info, "idle_connection_timeout_seconds"));
  EXPECT_EQ(2, base::DictFindInt(info, "initial_rtt_for_handshake_milliseconds"));
  // Not set by this test, like the three values after it: these are the defaults.
  EXPECT_EQ(1250, base::DictFindInt(info, "max_packet_length"));
  EXPECT_EQ(15, base::DictFindInt(info, "reduced_ping_timeout_seconds"));
  EXPECT_EQ(5, base::DictFindInt(
                   info, "max_num_migrations_to_non_default_network_on_write_error"));
  EXPECT_EQ(true, base::DictFindBool(info, "retry_without_alt_svc_on_quic_errors"));
  {
    // Long durations keep their values; the extremes print saturated.
    QuicContext long_context;
    QuicParams& long_params = *long_context.params();
    long_params.idle_connection_timeout = base::TimeDelta::Max();
    long_params.reduced_ping_timeout = base::TimeDelta::Min();
    // 30 days are 2592000000 ms, more than the 2147483647 a signed 32-bit number can hold, so a
    // value squeezed through one would not compare equal.
    long_params.retransmittable_on_wire_timeout = base::TimeDelta::FromDays(30);
    long_params.max_packet_length = size_t{1} << 31;
    // Cut to 32 bits this would read 5. The shift by 32 needs a 64-bit size_t.
    long_params.max_server_configs_stored_in_properties = (size_t{1} << 32) + 5;
    test::SessionEnvironment long_env(
        HttpNetworkSessionParams(), nullptr, true, nullptr, nullptr, nullptr,
        nullptr, [&](HttpNetworkSessionContext& context) {
          context.quic_context = &long_context;
        });
    base::DictValue long_info = long_env.session()->QuicInfoToValue();
    // Both sides are compared as JSON text, so the test does not depend on the form
    // NetLogNumberValue() picks for a number. A missing key gives an empty text.
    const auto value = [&](std::string_view key) {
      const base::Value* found = base::DictFind(long_info, key);
      return found ? base::JsonWriteToString(10, *found).value_or("?") : "";
    };
    const auto logged = [](int64_t number) {
      return base::JsonWriteToString(10, NetLogNumberValue(number)).value_or("?");
    };
    EXPECT_EQ(value("idle_connection_timeout_seconds"),
              logged(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(value("reduced_ping_timeout_seconds"),
              logged(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(value("retransmittable_on_wire_timeout_milliseconds"),
              logged(int64_t{30} * 24 * 3600 * 1000));
    // Sizes past 32 bits keep their values too.
    EXPECT_EQ(value("max_packet_length"), logged(int64_t{1} << 31));
    EXPECT_EQ(value("max_server_configs_stored_in_properties"),
              logged((int64_t{1} << 32) + 5));
  }

  // `params` still refers to quic_context. The named origin stays in the set, yet the new dump
  // shows just the marker. A second session is built so that its QUIC pool starts from the changed
  // parameters.
  params.force_quic_on_all_origins = true;
  test::SessionEnvironment everywhere(
      HttpNetworkSessionParams(), nullptr, true, nullptr, nullptr, nullptr,
      nullptr, [&](HttpNetworkSessionContext& context) {
        context.quic_context = &quic_context;
      });
  info = everywhere.session()->QuicInfoToValue();
  EXPECT_EQ(std::vector<std::string>{"<everywhere>"},
            texts("origins_to_force_quic_on"));
}

// The session hands its QUIC settings' broken-service delays to the server
// properties: with a first delay of 2 s and no doubling, a service is
// broken for 2 s, then 300 s, then 600 s; without settings the properties
// keep their 300 s first delay.
TEST(HttpNetworkSessionBrokenDelayTest, QuicSettingsSetTheBrokenDelays) {
  // An unset optional leaves the server properties' own rule in force. `seconds` lists how long
  // each breakage in a row lasts.
  struct Case {
    std::optional<base::TimeDelta> initial;
    std::optional<bool> exponential;
    std::vector<int64_t> seconds;
  };
  const Case cases[] = {
      {base::TimeDelta::FromSeconds(2), false, {2, 300, 600}},
      {std::nullopt, std::nullopt, {300, 600, 1200}},
  };
  for (const Case& c : cases) {
    base::MockTimeEnvironment time;
    HttpServerProperties properties(nullptr, nullptr, time.GetMockTickClock());
    QuicContext quic;
    quic.params()->initial_delay_for_broken_alternative_service = c.initial;
    quic.params()->exponential_backoff_on_initial_delay = c.exponential;
    test::SessionEnvironment env(
        HttpNetworkSessionParams(), nullptr, /*with_resolver=*/false, nullptr,
        nullptr, nullptr, nullptr,
        [&](HttpNetworkSessionContext& context) {
          context.http_server_properties = &properties;
          context.quic_context = &quic;
        });
    const AlternativeService service(NextProto::kProtoQUIC, "a.test", 443);
    std::vector<int64_t> seconds;
    // Each round marks the service again after its last breakage ran out; the properties remember
    // the earlier ones, which is why the expected delay grows.
    for (size_t i = 0; i < c.seconds.size(); ++i) {
      properties.MarkAlternativeServiceBroken(service, NetworkAnonymizationKey());
      int64_t elapsed = 0;
      // Mock time moves in steps of one second, so the number of steps is the length in seconds.
      // The first case takes 2 + 300 + 600 = 902 steps in all.
      while (properties.IsAlternativeServiceBroken(service,
                                                   NetworkAnonymizationKey())) {
        time.FastForwardBy(base::TimeDelta::FromSeconds(1));
        ++elapsed;
      }
      seconds.push_back(elapsed);
    }
    EXPECT_EQ(c.seconds, seconds);
  }
}

// The session sizes the server properties' store of QUIC server
// configurations from its QUIC settings: with 7, ten stored configurations
// leave the seven most recent.
TEST(HttpNetworkSessionQuicConfigsTest, QuicSettingSizesTheStoredConfigs) {
  base::MockTimeEnvironment time;
  HttpServerProperties properties(nullptr, nullptr, time.GetMockTickClock());
  QuicContext quic;
  quic.params()->max_server_configs_stored_in_properties = 7;
  // Building the session is what applies the limit: its constructor passes the 7 on to these
  // properties.
  test::SessionEnvironment env(
      HttpNetworkSessionParams(), nullptr, /*with_resolver=*/false, nullptr,
      nullptr, nullptr, nullptr, [&](HttpNetworkSessionContext& context) {
        context.http_server_properties = &properties;
        context.quic_context = &quic;
      });
  EXPECT_EQ(7u, properties.max_server_configs_stored_in_properties());
  // Ten different hosts, so each store below adds an entry instead of replacing one.
  const auto id = [](int i) {
    return QuicServerId("s" + std::to_string(i) + ".test", 443);
  };
  for (int i = 0; i < 10; ++i) {
    properties.SetQuicServerInfo(id(i), PrivacyMode::kDisabled,
                                 NetworkAnonymizationKey(), "config");
  }
  std::vector<int> kept;
  for (int i = 0; i < 10; ++i) {
    if (properties.GetQuicServerInfo(id(i), PrivacyMode::kDisabled,
                                     NetworkAnonymizationKey()))
      kept.push_back(i);
  }
  // Ten stored less seven kept leaves three dropped, the oldest: 0, 1 and 2.
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9}), kept);
}

}  // namespace
}  // namespace net

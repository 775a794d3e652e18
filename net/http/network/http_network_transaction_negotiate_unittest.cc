// Negotiate through the transaction against real Kerberos peers on
// loopback: krb5kdc run as an ordinary process from a temporary realm,
// apache2 with mod_auth_gssapi accepting for HTTP/localhost from a keytab
// that realm made, and the client's ticket in a temporary credential cache.
// The GSSAPI library is the system's, loaded at run time; it finds the
// realm and the cache through KRB5_CONFIG and KRB5CCNAME, set here before
// anything loads it and inherited by the peers.

#include <algorithm>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::FindProgram;
using test::LoopbackPeer;
using test::ReadOrEmpty;
using test::TestCompletionCallback;

constexpr char kRealm[] = "ZV.TEST";
constexpr char kUser[] = "alice";
constexpr char kApacheModules[] = "/usr/lib/apache2/modules/";

// Runs `argv` to its end (30 s at most), its output into `output`; true
// when it exited with 0.
bool RunTool(const std::vector<std::string>& argv,
             const base::FilePath& output) {
  const int out = open(output.value().c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return false;
  base::LaunchOptions options;
  options.descriptor_remaps = {{out, STDOUT_FILENO}, {out, STDERR_FILENO}};
  base::Process process = base::LaunchProcess(argv, options);
  close(out);
  if (!process.IsValid()) return false;
  int exit_code = -1;
  if (!process.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                      &exit_code)) {
    // Cleanup: a peer that will not end is left to the test's exit.
    (void)process.Terminate(0, /*wait=*/true);
    return false;
  }
  return exit_code == 0;
}

class NegotiateRealServerTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"krb5kdc", "kdb5_util", "kadmin.local", "kinit", "apache2"}) {
      ASSERT_FALSE(FindProgram(program).empty())
          << program << " is not installed";
    }
    ASSERT_EQ(0, access((std::string(kApacheModules) + "mod_auth_gssapi.so")
                            .c_str(),
                        R_OK))
        << "mod_auth_gssapi is not installed";
    ASSERT_TRUE(dir_.CreateUniqueTempDir("negotiate"));
    // apache2 serves as nobody, who must read the keytab and the pages.
    chmod(dir_.GetPath().value().c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(StartKdc());
    ASSERT_NO_FATAL_FAILURE(MakePrincipalsAndTicket());
    ASSERT_NO_FATAL_FAILURE(StartApache());
  }

  base::FilePath Path(const std::string& name) const {
    return dir_.GetPath().Append(name);
  }

  // The realm's files name the KDC's port, so they are written for each
  // port the peer tries; the database is made once, on the first.
  void StartKdc() {
    setenv("KRB5_CONFIG", Path("krb5.conf").value().c_str(), 1);
    setenv("KRB5_KDC_PROFILE", Path("kdc.conf").value().c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + Path("ccache").value()).c_str(), 1);
    kdc_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string p = std::to_string(port);
          const std::string d = dir_.GetPath().value();
          EXPECT_TRUE(base::WriteFile(
              Path("krb5.conf"),
              std::string("[libdefaults]\n default_realm = ") + kRealm +
                  "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                  " dns_canonicalize_hostname = false\n rdns = false\n"
                  " udp_preference_limit = 1\n"
                  "[realms]\n " + kRealm + " = {\n  kdc = 127.0.0.1:" + p +
                  "\n }\n[domain_realm]\n localhost = " + kRealm + "\n"));
          chmod(Path("krb5.conf").value().c_str(), 0644);
          EXPECT_TRUE(base::WriteFile(
              Path("kdc.conf"),
              std::string("[kdcdefaults]\n kdc_listen = 127.0.0.1:") + p +
                  "\n kdc_tcp_listen = 127.0.0.1:" + p +
                  "\n[realms]\n " + kRealm + " = {\n  database_name = " + d +
                  "/principal\n  key_stash_file = " + d +
                  "/stash\n  acl_file = " + d + "/kadm5.acl\n }\n"
                  "[logging]\n kdc = FILE:" + d + "/kdc.log\n"));
          if (!made_database_) {
            made_database_ = RunTool({"kdb5_util", "create", "-s", "-r",
                                      kRealm, "-P", "master-of-test"},
                                     Path("tools.out"));
            EXPECT_TRUE(made_database_) << ReadOrEmpty(Path("tools.out"));
          }
          return std::vector<std::string>{FindProgram("krb5kdc"), "-n", "-P",
                                          Path("kdc.pid").value()};
        },
        Path("kdc.out"));
  }

  // The user's key goes to a keytab of its own too, so that kinit needs
  // no password prompt.
  void MakePrincipalsAndTicket() {
    const std::string service = "HTTP/localhost";
    for (const std::string& query :
         {"addprinc -randkey " + std::string(kUser),
          "addprinc -randkey " + service,
          "ktadd -k " + Path("http.keytab").value() + " " + service,
          "ktadd -k " + Path("user.keytab").value() + " " + kUser}) {
      ASSERT_TRUE(RunTool({"kadmin.local", "-q", query}, Path("tools.out")))
          << query << "\n" << ReadOrEmpty(Path("tools.out"));
    }
    chmod(Path("http.keytab").value().c_str(), 0644);
    ASSERT_TRUE(RunTool({"kinit", "-k", "-t", Path("user.keytab").value(),
                         std::string(kUser) + "@" + kRealm},
                        Path("tools.out")))
        << ReadOrEmpty(Path("tools.out")) << ReadOrEmpty(Path("kdc.log"));
  }

  void StartApache() {
    ASSERT_EQ(0, mkdir(Path("html").value().c_str(), 0755));
    ASSERT_EQ(0, mkdir(Path("html/krb").value().c_str(), 0755));
    ASSERT_TRUE(base::WriteFile(Path("html/krb/index.html"), "kerberos page\n"));
    chmod(Path("html/krb/index.html").value().c_str(), 0644);
    apache_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string d = dir_.GetPath().value();
          std::string conf = "ServerRoot " + d + "\nPidFile " + d +
                             "/httpd.pid\nListen 127.0.0.1:" +
                             std::to_string(port) +
                             "\nServerName localhost\n";
          for (const char* module : {"mpm_event", "authn_core", "authz_core",
                                     "authz_user", "auth_gssapi", "dir"}) {
            conf += std::string("LoadModule ") + module + "_module " +
                    kApacheModules + "mod_" + module + ".so\n";
          }
          conf += "User nobody\nGroup nogroup\nErrorLog " + d +
                  "/error.log\nLogLevel info\n"
                  "LogFormat \"%{remote}p %k %>s %r\" conn\n"
                  "CustomLog " + d + "/access.log conn\n"
                  "KeepAlive On\nStartServers 1\nServerLimit 1\n"
                  "ThreadsPerChild 4\nMaxRequestWorkers 4\n"
                  "DocumentRoot " + d + "/html\nDirectoryIndex index.html\n"
                  "<Location /krb/>\n  AuthType GSSAPI\n"
                  "  AuthName \"Kerberos\"\n"
                  "  GssapiCredStore keytab:" + d + "/http.keytab\n"
                  "  GssapiAllowedMech krb5\n  Require valid-user\n"
                  "</Location>\n";
          EXPECT_TRUE(base::WriteFile(Path("httpd.conf"), conf));
          chmod(Path("httpd.conf").value().c_str(), 0644);
          return std::vector<std::string>{FindProgram("apache2"), "-f",
                                          Path("httpd.conf").value(),
                                          "-DFOREGROUND"};
        },
        Path("apache.out"));
  }

  std::string Url() const {
    return "http://localhost:" + std::to_string(apache_.port()) + "/krb/";
  }

  // squid asking for Negotiate through its Kerberos helper, which accepts
  // for HTTP/localhost from the realm's keytab. Run by root, squid and its
  // helper are its own unprivileged user, who must read the files and
  // write the logs.
  void StartSquid() {
    const std::string squid = FindProgram("squid");
    ASSERT_FALSE(squid.empty()) << "squid is not installed";
    constexpr char kHelper[] = "/usr/lib/squid/negotiate_kerberos_auth";
    ASSERT_EQ(0, access(kHelper, X_OK)) << "squid's Kerberos helper is missing";
    chmod(dir_.GetPath().value().c_str(), 0777);
    squid_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string d = dir_.GetPath().value();
          const std::string conf =
              "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
              "pid_filename " + d + "/squid.pid\n" +
              "cache_log " + d + "/squid-cache.log\n" +
              "logformat fetch %rm %ru %>Hs %un\n" +
              "access_log stdio:" + d + "/squid-access.log fetch\n" +
              "coredump_dir " + d + "\n" +
              "cache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
              "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n" +
              "auth_param negotiate program " + kHelper + " -k " + d +
              "/http.keytab -s HTTP/localhost@" + kRealm + "\n" +
              "auth_param negotiate children 1\n"
              "auth_param negotiate keep_alive on\n"
              "acl authenticated proxy_auth REQUIRED\n"
              "http_access allow authenticated\nhttp_access deny all\n";
          EXPECT_TRUE(base::WriteFile(Path("squid.conf"), conf));
          chmod(Path("squid.conf").value().c_str(), 0644);
          return std::vector<std::string>{squid, "-N", "-f",
                                          Path("squid.conf").value()};
        },
        Path("squid.out"));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::ScopedTempDir dir_;
  bool made_database_ = false;
  LoopbackPeer kdc_;
  LoopbackPeer apache_;
  LoopbackPeer squid_;
};

// With the host on the server allow-list the default credentials answer
// the 401 Negotiate challenge; without it the scheme is not offered to
// them and the challenge stays unanswered.
TEST_F(NegotiateRealServerTest, AllowListDecidesWhetherTheTicketIsUsed) {
  struct Case {
    const char* allowlist;
    bool authenticated;
  };
  const Case cases[] = {{"localhost", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("allow-list \"") + c.allowlist + "\"");
    HttpAuthPreferences preferences;
    preferences.SetServerAllowlist(c.allowlist);
    // "localhost" is the service's host as it is; no lookup is needed.
    preferences.set_negotiate_disable_cname_lookup(true);
    std::unique_ptr<HttpAuthSchemeRegistry> registry =
        HttpAuthHandlerFactory::CreateDefault(&preferences);
    test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                                 registry.get());
    HttpNetworkLayer layer(env.session());
    std::unique_ptr<HttpTransaction> trans =
        layer.CreateTransaction(NetRequestPriority::MEDIUM);
    HttpRequestInfo request;
    request.url = url::CanonicalURL(Url());
    request.method = "GET";
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans->Start(
                      &request, callback.callback(),
                      SourcedNetLog::Make(env.net_log(),
                                          NetLogSourceType::URL_REQUEST))))
        << ReadOrEmpty(Path("error.log"));
    const HttpResponseInfo* response = trans->ResponseInfo();
    ASSERT_TRUE(response->headers);
    EXPECT_EQ(401, response->headers->response_code());
    EXPECT_EQ("Negotiate", response->headers->JoinedValue("WWW-Authenticate"));
    if (!c.authenticated) {
      // Negotiate never reaches the user and nothing else could answer.
      EXPECT_FALSE(trans->CanRetryForAuth());
      EXPECT_FALSE(response->did_use_http_auth);
      continue;
    }
    // The ticket answers without asking the user.
    EXPECT_FALSE(response->auth_challenge);
    ASSERT_TRUE(trans->CanRetryForAuth());
    ASSERT_EQ(OK, callback.GetResult(trans->RestartWithAuth(
                      UserCredentials(u"", u""), callback.callback())))
        << ReadOrEmpty(Path("error.log"));
    response = trans->ResponseInfo();
    ASSERT_TRUE(response->headers);
    EXPECT_EQ(200, response->headers->response_code())
        << ReadOrEmpty(Path("error.log"));
    EXPECT_TRUE(response->did_use_http_auth);
  }
  // apache2 logs a request after answering it: wait for the three lines
  // (at most 10 s). Each is "client-port keep-alive-index status request".
  std::vector<std::string> lines;
  const base::MonotonicTime deadline =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  do {
    lines.clear();
    std::string log = ReadOrEmpty(Path("access.log"));
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos;
         at = end + 1) {
      lines.push_back(log.substr(at, end - at));
    }
    if (lines.size() >= 3) break;
    usleep(10 * 1000);
  } while (base::MonotonicNow() < deadline);
  ASSERT_EQ(3u, lines.size()) << ReadOrEmpty(Path("access.log"));
  // The answer went on the challenged connection. Connections log in the
  // order their requests end, which is not always the order they started,
  // so the lines are matched by client port rather than by position.
  auto answered = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.find(" 1 200 GET /krb/ HTTP/1.1") != std::string::npos;
  });
  ASSERT_NE(answered, lines.end()) << ReadOrEmpty(Path("access.log"));
  const std::string port = answered->substr(0, answered->find(' '));
  EXPECT_EQ(port + " 1 200 GET /krb/ HTTP/1.1", *answered);
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                          port + " 0 401 GET /krb/ HTTP/1.1"))
      << ReadOrEmpty(Path("access.log"));
  // The case without the allow-list: one challenge on another connection.
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
              return l.rfind(port + " ", 0) != 0 &&
                     l.find(" 0 401 GET /krb/ ") != std::string::npos;
            }))
      << ReadOrEmpty(Path("access.log"));
}

// A proxy's Negotiate challenge is answered with the ticket without any
// allow-list: 407 Negotiate, then the page through squid, whose log names
// the user the ticket belongs to.
TEST_F(NegotiateRealServerTest, SquidsKerberosHelperAcceptsTheTicket) {
  test::NginxHttpServer origin;
  ASSERT_TRUE(origin.ok());
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  // Named as the helper's principal names it.
  config.manual_rules.single_list.AddProxyChain(
      ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Http,
                                HostAndPort("localhost", squid_.port()))}));
  config.manual_rules.bypass_list.ParseFromString(
      BypassRuleList::SubtractImplicitRulesText());
  std::unique_ptr<ConfiguredProxyResolutionService> service =
      ConfiguredProxyResolutionService::CreateWithoutPacResolver(
          std::make_unique<FixedProxyConfigService>(
              AnnotatedProxyConfig(config, /*traffic_annotation=*/1)),
          /*host_resolver=*/nullptr, /*net_log=*/nullptr);
  HttpAuthPreferences preferences;
  preferences.set_negotiate_disable_cname_lookup(true);
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault(&preferences);
  test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                               registry.get(), service.get());
  HttpNetworkLayer layer(env.session());
  std::unique_ptr<HttpTransaction> trans =
      layer.CreateTransaction(NetRequestPriority::MEDIUM);
  HttpRequestInfo request;
  request.url = url::CanonicalURL(origin.Url("/index.txt"));
  request.method = "GET";
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans->Start(
                    &request, callback.callback(),
                    SourcedNetLog::Make(env.net_log(),
                                        NetLogSourceType::URL_REQUEST))))
      << ReadOrEmpty(Path("squid-cache.log"));
  const HttpResponseInfo* response = trans->ResponseInfo();
  ASSERT_TRUE(response->headers);
  ASSERT_EQ(407, response->headers->response_code());
  EXPECT_NE(std::string::npos,
            response->headers->JoinedValue("Proxy-Authenticate")
                .value_or("")
                .find("Negotiate"));
  EXPECT_FALSE(response->auth_challenge) << "the ticket answers, not the user";
  ASSERT_TRUE(trans->CanRetryForAuth());
  ASSERT_EQ(OK, callback.GetResult(trans->RestartWithAuth(
                    UserCredentials(u"", u""), callback.callback())))
      << ReadOrEmpty(Path("squid-cache.log"));
  response = trans->ResponseInfo();
  ASSERT_TRUE(response->headers);
  ASSERT_EQ(200, response->headers->response_code())
      << ReadOrEmpty(Path("squid-cache.log"));
  auto buffer = SizedNetBuffer::Create(256);
  std::string body;
  for (int rv; (rv = callback.GetResult(trans->Read(
                    buffer.get(), buffer->size(), callback.callback()))) > 0;) {
    body.append(buffer->data(), rv);
  }
  EXPECT_EQ("hello from nginx\n", body);
  // squid logs a request when it ends: wait for the 200 line (10 s at most).
  const std::string expected = "GET " + origin.Url("/index.txt") + " 200 " +
                               kUser + "@" + kRealm;
  std::string log;
  const base::MonotonicTime deadline =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (log.find(expected) == std::string::npos &&
         base::MonotonicNow() < deadline) {
    usleep(10 * 1000);
    log = ReadOrEmpty(Path("squid-access.log"));
  }
  EXPECT_NE(std::string::npos, log.find(expected)) << log;
}

}  // namespace
}  // namespace net

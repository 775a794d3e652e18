/*
 * Drives an SSLClientContext through its decision methods and its change callbacks, then checks
 * three effects: which decisions remain, how many sessions the cache still holds, and what the
 * observer was told. The fixture wires one context to a fixed configuration service, a fake
 * verifier, a fake security policy and a real session cache. Sessions are bare objects inserted
 * straight into the cache, with no handshake, so the tests can count what a flush removes. The
 * last test builds its own context, because it needs an observer that stays registered during
 * destruction.
 */
#include "net/ssl/ssl_client_context.h"

#include <openssl/ssl.h>

#include <vector>

#include "base/logging.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

// Keeps the two kinds of notification in separate lists, each in order of arrival; the order
// between the kinds is not recorded.
class RecordingObserver : public SSLClientContext::Observer {
 public:
  void OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType change_type) override {
    changes.push_back(change_type);
  }
  void OnSSLConfigForServersChanged(
      const std::set<HostAndPort>& servers) override {
    server_changes.push_back(servers);
  }
  std::vector<SSLClientContext::SSLConfigChangeType> changes;
  std::vector<std::set<HostAndPort>> server_changes;
};

class FixedConfigService : public SSLConfigService {
 public:
  SSLContextConfig GetSSLContextConfig() override {
    return config;
  }
  void Change(SSLContextConfig new_config) {
    // The new value must be stored before notifying, because the context calls
    // GetSSLContextConfig() from inside the callback.
    config = std::move(new_config);
    NotifySSLContextConfigChange();
  }
  SSLContextConfig config;
};

class SSLClientContextTest : public testing::Test {
 protected:
  SSLClientContextTest() : ctx_(SSL_CTX_new(TLS_method())) {
    context_.AddObserver(&observer_);
  }
  // observer_ is declared after context_ and so is destroyed first; it has to be unregistered
  // here, while both still exist.
  ~SSLClientContextTest() override { context_.RemoveObserver(&observer_); }

  void AddSession(const HostAndPort& server, bool with_address) {
    SSLClientSessionCache::Key key;
    key.server = server;
    // The address is part of the key, so one server can hold two sessions, one with and one
    // without it.
    if (with_address) key.dest_ip_addr = IPAddress::IPv4Localhost();
    bssl::UniquePtr<SSL_SESSION> session(SSL_SESSION_new(ctx_.get()));
    // Current time plus a lifetime of 3600 seconds keeps the session from expiring while a test
    // runs.
    SSL_SESSION_set_time(session.get(), static_cast<uint64_t>(time(nullptr)));
    SSL_SESSION_set_timeout(session.get(), 3600);
    cache_.Insert(cache_.FlushGeneration(), key, std::move(session));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT,
                                     /*is_main_thread=*/true};
  bssl::UniquePtr<SSL_CTX> ctx_;
  FakeCertVerifier verifier_{OK};
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache cache_{SSLClientSessionCache::Config()};
  FixedConfigService config_service_;
  // Declared after the service, verifier, policy and cache it points to: members are destroyed in
  // reverse, and its destructor still calls the service and the verifier.
  SSLClientContext context_{&config_service_, &verifier_, &security_state_,
                            &cache_};
  RecordingObserver observer_;
  const HostAndPort a_{"a.test", 443};
  const HostAndPort b_{"b.test", 443};
};

TEST_F(SSLClientContextTest, ClientCertificateDecisionsFlushTheirSessions) {
  // Two sessions for a_ and one for b_: setting a decision for a_ must leave 3 - 2 = 1.
  AddSession(a_, false);
  AddSession(a_, true);
  AddSession(b_, false);
  X509CertificateRef cert = test::TlsTestCertificate("client.der");
  ASSERT_TRUE(cert);
  context_.SetClientCertificate(a_, cert, nullptr);
  // Every session of the server goes, whatever its destination address.
  EXPECT_EQ(1u, cache_.size());
  ASSERT_EQ(1u, observer_.server_changes.size());
  EXPECT_EQ(std::set<HostAndPort>{a_}, observer_.server_changes[0]);

  X509CertificateRef found;
  SSLPrivateKeyRef key;
  EXPECT_TRUE(context_.GetClientCertificate(a_, &found, &key));
  EXPECT_TRUE(found->SameChain(*cert));

  // The same chain keeps the decision; another one (here none) drops it.
  context_.ClearClientCertificateIfNeeded(a_, cert);
  EXPECT_TRUE(context_.GetClientCertificate(a_, &found, &key));
  // Still one notification: the call that kept the decision told nobody.
  EXPECT_EQ(1u, observer_.server_changes.size());
  context_.ClearClientCertificateIfNeeded(a_, nullptr);
  EXPECT_FALSE(context_.GetClientCertificate(a_, &found, &key));
  EXPECT_EQ(2u, observer_.server_changes.size());
  // The decision went in the call before, so there is nothing left to clear and the result is
  // false.
  EXPECT_FALSE(context_.ClearClientCertificate(a_));
}

// The certificates may identify the user: they appear in the global
// events only where socket bytes do.
TEST_F(SSLClientContextTest, ClearingEventsShowCertificatesOnlyWithBytes) {
  X509CertificateRef cert = test::TlsTestCertificate("client.der");
  const struct {
    NetLogCaptureMode mode;
    // Expected length of the logged list: empty by default, one entry for this certificate when
    // everything is captured.
    size_t certificates;
  } kCases[] = {{NetLogCaptureMode::kDefault, 0},
                {NetLogCaptureMode::kEverything, 1}};
  for (const auto& c : kCases) {
    test::RecordingNetLogObserver observer;
    NetLog::Get()->AddObserver(&observer, c.mode);
    context_.SetClientCertificate(a_, cert, nullptr);
    // The same chain, so the decision is kept, yet the event is still logged, with is_cleared
    // false.
    context_.ClearClientCertificateIfNeeded(a_, cert);
    // Unregistered before the assertions, since a failing ASSERT returns at once and would leave
    // the global log pointing at a dead local.
    NetLog::Get()->RemoveObserver(&observer);
    auto entries = observer.Find(NetLogEventType::CLEAR_CACHED_CLIENT_CERT);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(false, base::DictFindBool(entries[0]->params, "is_cleared"));
    const base::ListValue* certificates =
        base::DictFindList(entries[0]->params, "certificates");
    ASSERT_TRUE(certificates);
    EXPECT_EQ(c.certificates, certificates->size());
  }
}

TEST_F(SSLClientContextTest, MatchingCertificatesAndStoreChanges) {
  X509CertificateRef cert = test::TlsTestCertificate("client.der");
  X509CertificateRef other = test::TlsTestCertificate("ec-leaf.der");
  context_.SetClientCertificate(a_, cert, nullptr);
  context_.SetClientCertificate(b_, other, nullptr);
  // The two calls above each notified; emptying the list lets the checks below count from zero.
  observer_.server_changes.clear();
  // Only a_ holds this leaf; b_ has another certificate and must keep its decision.
  context_.ClearMatchingClientCertificate(cert);
  ASSERT_EQ(1u, observer_.server_changes.size());
  EXPECT_EQ(std::set<HostAndPort>{a_}, observer_.server_changes[0]);

  context_.OnClientCertStoreChanged();
  ASSERT_EQ(2u, observer_.server_changes.size());
  // a_ was dropped earlier, so the store change finds and reports b_ alone.
  EXPECT_EQ(std::set<HostAndPort>{b_}, observer_.server_changes[1]);
  // Nothing cached: nothing to tell.
  context_.OnClientCertStoreChanged();
  EXPECT_EQ(2u, observer_.server_changes.size());
}

TEST_F(SSLClientContextTest, ClearingAllDecisionsFlushesOnlyTheirServers) {
  const HostAndPort c{"c.test", 443};
  AddSession(a_, false);
  AddSession(b_, true);
  AddSession(c, false);
  X509CertificateRef cert = test::TlsTestCertificate("client.der");
  ASSERT_TRUE(cert);
  context_.SetClientCertificate(a_, cert, nullptr);
  // A decision to send no certificate is a decision too.
  context_.SetClientCertificate(b_, nullptr, nullptr);
  // Setting the decisions flushed the first sessions of a_ and b_. They are added again so that
  // the clearing has something to flush: with the one for c that makes 3, and 1 must remain.
  AddSession(a_, false);
  AddSession(b_, false);
  ASSERT_EQ(3u, cache_.size());
  observer_.server_changes.clear();

  context_.ClearAllClientCertificates();
  X509CertificateRef found;
  SSLPrivateKeyRef key;
  EXPECT_FALSE(context_.GetClientCertificate(a_, &found, &key));
  EXPECT_FALSE(context_.GetClientCertificate(b_, &found, &key));
  // The server without a decision keeps its session.
  EXPECT_EQ(1u, cache_.size());
  ASSERT_EQ(1u, observer_.server_changes.size());
  // One notification names both servers, the one with a null certificate included.
  EXPECT_EQ((std::set<HostAndPort>{a_, b_}), observer_.server_changes[0]);

  // Nothing left: the sessions stay and nobody is told.
  context_.ClearAllClientCertificates();
  EXPECT_EQ(1u, cache_.size());
  EXPECT_EQ(1u, observer_.server_changes.size());
}

TEST_F(SSLClientContextTest, ChangesReachObservers) {
  AddSession(a_, false);
  SSLContextConfig config;
  config.version_max = TLS1_2_VERSION;
  // Goes through the service, so this also covers the registration made in the context's
  // constructor.
  config_service_.Change(config);
  EXPECT_EQ(TLS1_2_VERSION, context_.config().version_max);
  // No decision exists for a_, yet its session is gone: a configuration change empties the whole
  // cache.
  EXPECT_EQ(0u, cache_.size());
  verifier_.NotifyObservers();
  // Called directly on the context, not through the certificate database.
  context_.OnTrustStoreChanged();
  using Type = SSLClientContext::SSLConfigChangeType;
  EXPECT_EQ((std::vector<Type>{Type::kSSLConfigChanged,
                               Type::kCertVerifierChanged,
                               Type::kCertDatabaseChanged}),
            observer_.changes);
}

// The log hook is a plain function with no state of its own, so it reaches the test's vector
// through this pointer.
std::vector<std::string>* g_error_lines = nullptr;

bool CollectErrorLines(base::LogSeverity severity, const char*, int,
                       size_t start, const std::string& line) {
  // Keeps errors only, and cuts each line at `start`, so the text compared below begins with the
  // message itself.
  if (severity == base::LOGGING_ERROR)
    g_error_lines->push_back(line.substr(start));
  return true;
}

// A context destroyed while an observer is still registered reports it and
// finishes its destruction.
TEST(SSLClientContextDestructionTest, LeftoverObserverIsReportedNotFatal) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::DEFAULT,
                                    /*is_main_thread=*/true};
  FakeCertVerifier verifier{OK};
  FakeTransportSecurityState security_state;
  FixedConfigService config_service;
  RecordingObserver observer;
  std::vector<std::string> lines;
  // Set before the hook is installed and reset after it is removed, because the hook dereferences
  // the pointer without a test.
  g_error_lines = &lines;
  base::SetLogHook(&CollectErrorLines);
  {
    // The inner scope destroys the context while the hook is still installed, which is how its
    // report gets captured. The null session cache is allowed.
    SSLClientContext context(&config_service, &verifier, &security_state,
                             nullptr);
    context.AddObserver(&observer);
  }
  base::SetLogHook(nullptr);
  g_error_lines = nullptr;
  // Must stop the test on a mismatch, as lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Check failed: observers_.empty(). \n");
  // The context unregistered from the verifier before it went.
  verifier.NotifyObservers();
  // The observer outlives the context, so an empty list shows that the verifier's notification no
  // longer passes through to it.
  EXPECT_TRUE(observer.changes.empty());
}

}  // namespace
}  // namespace net

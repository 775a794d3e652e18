// The TLS client socket against `openssl s_server` on 127.0.0.1, verifying
// through the default verifier chain and asking the real transport security
// state about pins. The test CA reaches the chain as an additional trust
// anchor, so it is not a known root.

#include "net/http/transport_security/transport_security_host_policy.h"

#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/ct_policy.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// The default chain opens the user's certificate database on first use:
// before main, HOME and XDG_DATA_HOME point into a scratch directory so
// that it finds an empty one made here.
class ScratchNssHome {
 public:
  // The process id in the name keeps test processes that run at the same time apart. Clearing the
  // directory first drops leftovers of an earlier process with the same id.
  ScratchNssHome()
      : root_(fs::path(ZV_TLS_TEST_FILES_CACHE) /
              ("policy-home-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "xdg");
    // The last argument overwrites any value already set, so the user's real directories are not
    // used.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  }
  ~ScratchNssHome() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};
const ScratchNssHome kScratchNssHome;

// Null when the file does not parse as a certificate, which SetUp checks before anything uses it.
std::shared_ptr<const pki::ParsedCertificate> TestCa() {
  const std::string der = test::ReadFileOrEmpty(test::TlsTestFile("ca.der"));
  pki::CertErrors errors;
  return pki::ParsedCertificate::CreateFromBytes(pki::der::Input(der), {},
                                                 &errors);
}

// Hashes the whole encoded SubjectPublicKeyInfo, tag and length included. Pins are compared in
// this form, so hashing only the key bits would never match.
TransportSecurityState::HostDigest SpkiHash(
    const pki::ParsedCertificate& cert) {
  TransportSecurityState::HostDigest digest;
  const pki::der::Input spki = cert.tbs().spki_tlv;
  SHA256(spki.data(), spki.size(), digest.data());
  return digest;
}

// Each test gets its own server, verifier, state and session cache. A test sets pins or switches
// on state_, calls Connect, and then reads the outcome through Info; policy_ carries the state's
// answers into the handshake.
class TlsHostPolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The multi-threaded verifier runs the procedure on pool workers.
    base::ThreadPool::CreateAndStartInstance("TlsHostPolicyTest");
    ca_ = TestCa();
    ASSERT_TRUE(ca_) << "the test CA was not made";
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca_);
    verifier_ = MakeVerifierChain(CertVerifyProcImplParams(), instance);
    // The context gets plain pointers to the verifier, the policy and the session cache, so these
    // have to outlive it.
    context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &policy_, &session_cache_);
    server_ = test::OpensslServer::Start(
        {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
         test::TlsTestFile("ec-leaf.key"), "-www"});
    ASSERT_TRUE(server_) << "openssl s_server did not start";
  }
  // Takes things down in reverse order of use: the socket before its context, the context before
  // the verifier it points to. Pool work is then flushed, and the tasks it posted back to this
  // thread are run, before the pool goes away. Clearing the instance lets the next SetUp start its
  // own.
  void TearDown() override {
    socket_.reset();
    context_.reset();
    verifier_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Pins exactly one key hash for the host. The expiry a day ahead keeps the entry live for the
  // whole test.
  void PinHost(const std::string& host,
               TransportSecurityState::HostDigest accepted) {
    TransportSecurityState::PinEntry entry;
    entry.last_observed = base::WallClockNow();
    entry.expiry = entry.last_observed + base::TimeDelta::FromDays(1);
    entry.accepted_hashes = {accepted};
    state_.PutLearnedPinsForTesting(host, entry);
  }

  int Connect(const std::string& host, const SSLConfig& config = {}) {
    auto tcp = std::make_unique<TcpClientSocket>(
        EndpointList(IPAddress::IPv4Localhost(), server_->port()), &net_log_,
        NetLogSource());
    test::TestCompletionCallback tcp_callback;
    int rv = tcp_callback.GetResult(tcp->Connect(tcp_callback.callback()));
    if (rv != OK) return rv;
    // Kept in a member, replacing the socket of an earlier call, so that Info can still ask it
    // after a failed handshake.
    socket_ = CreateSSLClientSocket(context_.get(), std::move(tcp),
                                    HostAndPort(host, server_->port()),
                                    config);
    test::TestCompletionCallback callback;
    return callback.GetResult(socket_->Connect(callback.callback()));
  }

  // Needs an earlier Connect that got past TCP. The tests also use it after certificate errors,
  // where the details must still be available.
  SSLInfo Info() {
    SSLInfo info;
    EXPECT_TRUE(socket_->GetTlsInfo(&info));
    return info;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  NetLog net_log_;
  // Declared before policy_, which points to it; members are destroyed in reverse order, so the
  // state outlives the policy.
  TransportSecurityState state_;
  TransportSecurityHostPolicy policy_{&state_};
  // Shared by all connections of one test, which is why tests flush it between connections whose
  // verification must not rest on an earlier session.
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::shared_ptr<const pki::ParsedCertificate> ca_;
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> context_;
  std::unique_ptr<test::OpensslServer> server_;
  std::unique_ptr<SSLClientSocket> socket_;
};

TEST_F(TlsHostPolicyTest, DefaultChainVerifiesWithTheTestAnchor) {
  const struct {
    const char* host;
    int expected;
  } kCases[] = {
      {"localhost", OK},
      {"127.0.0.1", OK},
      {"wrong.test", ERR_CERT_COMMON_NAME_INVALID},
  };
  // The rejected name is also looked up in Info, so the status bit has to agree with the returned
  // error in both directions.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.expected, Connect(c.host)) << c.host;
    SSLInfo info = Info();
    EXPECT_EQ(c.expected == ERR_CERT_COMMON_NAME_INVALID,
              (info.cert_status & CERT_STATUS_COMMON_NAME_INVALID) != 0)
        << c.host;
    EXPECT_FALSE(info.is_issued_by_known_root) << c.host;
  }
}

TEST_F(TlsHostPolicyTest, LearnedPinsOverARealHandshake) {
  TransportSecurityState::HostDigest other = SpkiHash(*ca_);
  // Flipping all bits of one byte makes sure that the digest differs from the CA's, for example
  // 0x3a becomes 0xc5. Pinning it therefore violates the pins.
  other[0] ^= 0xff;
  const struct {
    const char* name;
    bool pin_the_ca;
    bool bypass_for_local_anchors;
    int expected;
    bool pkp_bypassed;
  } kCases[] = {
      {"the CA's key is pinned", true, false, OK, false},
      {"pins violated, local anchor bypasses", false, true, OK, true},
      {"pins violated, no bypass", false, false,
       ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN, false},
  };
  for (const auto& c : kCases) {
    // Drops the pin of the row before, so that each row is judged by its own pin alone.
    state_.ClearLearnedEntries();
    PinHost("localhost", c.pin_the_ca ? SpkiHash(*ca_) : other);
    state_.SetBypassPinsForLocalAnchors(c.bypass_for_local_anchors);
    // Without a cached session the server sends its certificate again, and the chain is checked
    // against the new pins.
    session_cache_.Flush();
    EXPECT_EQ(c.expected, Connect("localhost")) << c.name;
    SSLInfo info = Info();
    EXPECT_EQ(c.pkp_bypassed, info.pkp_bypassed) << c.name;
    // A bypass counts as success here, so only the row that fails may carry the missing-pin
    // status.
    EXPECT_EQ(c.expected != OK,
              (info.cert_status & CERT_STATUS_PINNED_KEY_MISSING) != 0)
        << c.name;
  }
}

// A pinned host's certificate errors are fatal: the ignore switch does not
// let a wrong name through there, while it does for a host without state.
TEST_F(TlsHostPolicyTest, PinnedHostErrorsAreFatal) {
  SSLConfig ignoring;
  ignoring.ignore_certificate_errors = true;
  // No state exists for the host yet, so the switch turns the name error into success.
  EXPECT_EQ(OK, Connect("wrong.test", ignoring));
  EXPECT_FALSE(Info().is_fatal_cert_error);
  // Pins the CA key, which is in the chain, so the pins themselves are satisfied and the wrong
  // name is the only error left.
  PinHost("wrong.test", SpkiHash(*ca_));
  // The first connection succeeded, so its session could otherwise be resumed without a fresh look
  // at the certificate.
  session_cache_.Flush();
  EXPECT_EQ(ERR_CERT_COMMON_NAME_INVALID, Connect("wrong.test", ignoring));
  EXPECT_TRUE(Info().is_fatal_cert_error);
}

// A delegate that answers one requirement level and notes what it was
// asked.
class FixedCtDelegate : public RequireCTDelegate {
 public:
  explicit FixedCtDelegate(CTRequirementLevel level) : level_(level) {}
  CTRequirementLevel IsCTRequiredForHost(
      std::string_view host, const X509Certificate&,
      const std::vector<PublicKeyHash>& hashes) const override {
    // Copies the text, since the view need not stay valid after the call.
    asked_host = std::string(host);
    asked_hashes = hashes.size();
    return level_;
  }
  // Mutable because the overridden method is const yet has to record its arguments.
  mutable std::string asked_host;
  mutable size_t asked_hashes = 0;

 private:
  const CTRequirementLevel level_;
};

// The certificate-transparency requirement of a verified connection: none
// without a delegate or with the emergency switch on; otherwise the
// delegate's level against the chain's compliance, below known roots only.
TEST_F(TlsHostPolicyTest, CertificateTransparencyRequirement) {
  // One real handshake supplies a certificate and its key hashes. The rows then call the policy
  // directly, so the root and compliance can vary without further connections.
  ASSERT_EQ(OK, Connect("localhost"));
  const SSLInfo info = Info();
  ASSERT_TRUE(info.cert);
  // An empty list would make the later count check pass even for a delegate that was never asked,
  // as asked_hashes starts at 0.
  ASSERT_FALSE(info.public_key_hashes.empty());
  using Level = RequireCTDelegate::CTRequirementLevel;
  const struct {
    // Empty means that no delegate is installed for the row.
    std::optional<Level> delegate;
    bool emergency_off;
    bool known_root;
    CtPolicyCompliance compliance;
    uint32_t expected;
  } kCases[] = {
      {std::nullopt, false, true, CtPolicyCompliance::kNotEnoughScts,
       CT_NOT_REQUIRED},
      {Level::kDefault, true, true, CtPolicyCompliance::kNotEnoughScts,
       CT_NOT_REQUIRED},
      {Level::kDefault, false, false, CtPolicyCompliance::kNotEnoughScts,
       CT_NOT_REQUIRED},
      {Level::kDefault, false, true, CtPolicyCompliance::kNotEnoughScts,
       CT_REQUIREMENTS_NOT_MET},
      {Level::kDefault, false, true, CtPolicyCompliance::kNotDiverseScts,
       CT_REQUIREMENTS_NOT_MET},
      {Level::kDefault, false, true, CtPolicyCompliance::kCompliesViaScts,
       CT_REQUIREMENTS_MET},
      {Level::kDefault, false, true, CtPolicyCompliance::kBuildNotTimely,
       CT_REQUIREMENTS_MET},
      {Level::kNotRequired, false, true, CtPolicyCompliance::kNotEnoughScts,
       CT_REQUIREMENT_OVERRIDDEN},
      {Level::kNotRequiredAcrossNames, false, true,
       CtPolicyCompliance::kNotEnoughScts,
       CT_REQUIREMENT_OVERRIDDEN_APPLIES_ACROSS_NAMES},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "expected " << c.expected);
    // A new delegate for each row starts with blank notes, so an earlier row's call cannot satisfy
    // the checks below. When it stays null, setting it removes the delegate of the row before.
    std::shared_ptr<FixedCtDelegate> delegate;
    if (c.delegate) delegate = std::make_shared<FixedCtDelegate>(*c.delegate);
    state_.SetRequireCTDelegate(delegate);
    state_.SetCtEmergencyDisable(c.emergency_off);
    EXPECT_EQ(c.expected,
              policy_.CheckCTRequirements("localhost", c.known_root,
                                          info.public_key_hashes, *info.cert,
                                          c.compliance));
    // What the delegate was asked is checked only where its level decides the result: it exists,
    // the emergency switch is off and the root is known.
    if (delegate && !c.emergency_off && c.known_root) {
      EXPECT_EQ("localhost", delegate->asked_host);
      EXPECT_EQ(info.public_key_hashes.size(), delegate->asked_hashes);
    }
  }
}

}  // namespace
}  // namespace net

/*
 * Drives QuicProofVerifier through its public calls, with fakes in place of the CertVerifier and
 * the pin state but real certificates and signatures made by the openssl command. The fixture
 * makes one EC certificate per test, programs the fake's answer for it, and builds verifiers that
 * point at the fakes without owning them. Immediate answers are read from the returned status, the
 * error text and the details. Deferred answers arrive through a callback that writes into fixture
 * fields once a run loop turns. An openssl command that can make RSA, P-256 and Ed25519 keys must
 * be on the path.
 */
#include "net/quic/crypto/quic_proof_verifier.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net {
namespace {

// The same name goes into the certificate subject, the fake's programmed answers, the pin state
// and the verify calls, so a lookup by host matches in all of them.
constexpr char kHost[] = "quic.test";

// A self-signed certificate for kHost with a key of `kind` ("rsa", "ec" or
// "ed25519"), made by the openssl command, and signatures it makes.
class TestKey {
 public:
  bool Make(const std::string& kind) {
    if (!dir_.CreateUniqueTempDir()) return false;
    d_ = dir_.GetPath().value();
    // A kind other than "rsa" or "ec" falls through to Ed25519, so a misspelt kind yields an
    // Ed25519 key rather than a failure.
    const std::string algorithm =
        kind == "rsa" ? "-newkey rsa:2048"
                      : kind == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256"
                                     : "-newkey ed25519";
    // The first command writes the key and a PEM certificate, the second converts that certificate
    // to DER, the form the verifier takes in its chain.
    if (!Run("openssl req -x509 " + algorithm + " -nodes -keyout " + d_ +
             "/key.pem -out " + d_ + "/cert.pem -days 2 -subj /CN=" + kHost) ||
        !Run("openssl x509 -in " + d_ + "/cert.pem -outform DER -out " + d_ +
             "/cert.der")) {
      return false;
    }
    // Recorded for Sign, which needs it to choose the padding options.
    kind_ = kind;
    return base::ReadFileToString(base::FilePath(d_ + "/cert.der"), &der_);
  }

  // The signature of the older handshake over `server_config` and
  // `chlo_hash`: RSA-PSS with SHA-256, or ECDSA with SHA-256.
  std::string Sign(const std::string& server_config, const std::string& chlo_hash) {
    // The explicit length of 38 keeps the literal's terminating zero byte, as the text itself has
    // 37 characters. Built without a length, the string would stop before that byte and the
    // signature would cover different data.
    std::string data("QUIC CHLO and server config signature", 38);
    const uint32_t length = static_cast<uint32_t>(chlo_hash.size());
    // The hash length is written as four bytes, lowest first: a 32-byte hash gives 20 00 00 00 in
    // hex. The hash and then the config follow it.
    for (int i = 0; i < 4; ++i) data += static_cast<char>((length >> (8 * i)) & 255);
    data += chlo_hash + server_config;
    if (!base::WriteFile(base::FilePath(d_ + "/data"), data)) return "";
    // PSS with a salt as long as the digest is asked for explicitly for RSA. The EC key takes no
    // padding option.
    const std::string options =
        kind_ == "rsa" ? " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest"
                       : "";
    // Signing takes two steps: dgst writes the raw 32-byte SHA-256 digest, then pkeyutl signs that
    // digest and is told which hash made it. The bytes travel through files because they are
    // binary and cannot go on a command line.
    if (!Run("openssl dgst -sha256 -binary -out " + d_ + "/digest " + d_ + "/data") ||
        !Run("openssl pkeyutl -sign -inkey " + d_ + "/key.pem -pkeyopt digest:sha256" +
             options + " -in " + d_ + "/digest -out " + d_ + "/sig")) {
      return "";
    }
    // An empty string stands for failure, which the caller must check before using the signature.
    std::string signature;
    EXPECT_TRUE(
        base::ReadFileToString(base::FilePath(d_ + "/sig"), &signature));
    return signature;
  }

  const std::string& der() const { return der_; }

 private:
  static bool Run(const std::string& command) {
    // Success is exit status zero. Output is discarded, so a failing command shows up just as a
    // false result.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  base::ScopedTempDir dir_;
  std::string d_;
  std::string kind_;
  std::string der_;
};

class QuicProofVerifierTest : public testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running without a certificate when openssl
  // fails.
  void SetUp() override { ASSERT_TRUE(ec_.Make("ec")); }

  std::unique_ptr<QuicProofVerifier> Verifier(
      std::set<std::string> allowed = {}, FakeCertVerifier* cert_verifier = nullptr,
      FakeTransportSecurityState* security_state = nullptr) {
    // The verifier keeps raw pointers to the fakes, so whichever ones are passed must outlive it.
    // Null selects the fixture's own fake.
    return std::make_unique<QuicProofVerifier>(
        cert_verifier ? cert_verifier : &cert_verifier_,
        security_state ? security_state : &security_state_, std::move(allowed),
        NetworkAnonymizationKey());
  }
  // The fake CertVerifier's answer for the EC certificate.
  void Answer(bool known_root, int error, FakeCertVerifier* cert_verifier = nullptr) {
    if (!cert_verifier) cert_verifier = &cert_verifier_;
    CertVerifyResult result;
    // The chain is built from the same DER bytes the tests later present, so the certificate in
    // the fake's table matches the one the verifier parses.
    result.verified_cert = X509Certificate::CreateFromDERCertChain(
        std::vector<std::span<const uint8_t>>{std::span(
            reinterpret_cast<const uint8_t*>(ec_.der().data()), ec_.der().size())});
    result.is_issued_by_known_root = known_root;
    // A missing transparency proof is not a defect of the chain itself, so that error leaves the
    // status bits clear. Other errors are marked as an untrusted authority.
    if (error != OK && error != ERR_CERTIFICATE_TRANSPARENCY_REQUIRED)
      result.cert_status = CERT_STATUS_AUTHORITY_INVALID;
    cert_verifier->AddResultForCertAndHost(result.verified_cert, kHost, result,
                                           error);
  }
  QuicProofVerifierCallback Callback() {
    // The bound pointers lead into the fixture, which outlives the verifiers made in its tests.
    // Counting the runs lets a test tell a callback that ran with false from one that did not run.
    return base::BindSingleUse(
        [](int* runs, bool* ok, bool result, const std::string&,
           std::unique_ptr<QuicProofVerifyDetails>) {
          ++*runs;
          *ok = result;
        },
        &callback_runs_, &callback_ok_);
  }

  // Declared first so that it is built before the fakes and destroyed after them. The run loops in
  // the tests need an executor on this thread.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT};
  TestKey ec_;
  FakeCertVerifier cert_verifier_{OK};
  FakeTransportSecurityState security_state_;
  QuicProofVerifyContext context_;
  int callback_runs_ = 0;
  bool callback_ok_ = false;
};

TEST_F(QuicProofVerifierTest, MissingContextAndEmptyChainFail) {
  std::unique_ptr<QuicProofVerifier> verifier = Verifier();
  std::string error;
  std::unique_ptr<QuicProofVerifyDetails> details;
  EXPECT_EQ(QuicAsyncStatus::QUIC_FAILURE,
            verifier->VerifyCertChain(kHost, 443, {ec_.der()}, "", "", nullptr,
                                      &error, &details, nullptr, Callback()));
  // The context is checked before the chain is looked at, so no details are produced, unlike in
  // the two failures that follow.
  EXPECT_EQ("Missing context", error);
  EXPECT_FALSE(details);

  EXPECT_EQ(QuicAsyncStatus::QUIC_FAILURE,
            verifier->VerifyCertChain(kHost, 443, {}, "", "", &context_, &error,
                                      &details, nullptr, Callback()));
  EXPECT_EQ("Failed to create certificate chain. Certs are empty.", error);
  ASSERT_TRUE(details);
  EXPECT_EQ(CERT_STATUS_INVALID, details->cert_verify_result.cert_status);

  EXPECT_EQ(QuicAsyncStatus::QUIC_FAILURE,
            verifier->VerifyCertChain(kHost, 443, {"not a certificate"}, "", "",
                                      &context_, &error, &details, nullptr,
                                      Callback()));
  EXPECT_EQ("Failed to create certificate chain", error);
  // Turning the loop would let a wrongly posted callback run. Failures are answered through the
  // status alone.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(0, callback_runs_);
}

// The CertVerifier's answer, then pins, then the known-root rule.
TEST_F(QuicProofVerifierTest, ChainOutcomes) {
  // Each row gives the fake's answer, the hosts allowed an unknown root and the pin state, then
  // the net error the verifier should settle on. For example, an answer of OK with an unknown root
  // and "other.test" allowed ends as ERR_QUIC_CERT_ROOT_NOT_KNOWN, because kHost is not in the
  // set.
  struct Case {
    const char* name;
    bool known_root;
    int cert_error;
    std::set<std::string> allowed;
    bool pins_violated;
    int expected;
  } cases[] = {
      {"known root", true, OK, {}, false, OK},
      {"unknown root", false, OK, {}, false, ERR_QUIC_CERT_ROOT_NOT_KNOWN},
      {"unknown root, host allowed", false, OK, {kHost}, false, OK},
      {"unknown root, every host allowed", false, OK, {""}, false, OK},
      {"unknown root, another host allowed", false, OK, {"other.test"}, false,
       ERR_QUIC_CERT_ROOT_NOT_KNOWN},
      {"verifier error", true, ERR_CERT_AUTHORITY_INVALID, {}, false,
       ERR_CERT_AUTHORITY_INVALID},
      {"pins violated", true, OK, {}, true, ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN},
      {"pins violated after CT required", true,
       ERR_CERTIFICATE_TRANSPARENCY_REQUIRED, {}, true,
       ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN},
      {"CT required", true, ERR_CERTIFICATE_TRANSPARENCY_REQUIRED, {}, false,
       ERR_CERTIFICATE_TRANSPARENCY_REQUIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes per row keep one row's programmed answer and pins out of the next. They are
    // declared before the verifier, so they are destroyed after it.
    FakeCertVerifier cert_verifier(OK);
    FakeTransportSecurityState security_state;
    Answer(c.known_root, c.cert_error, &cert_verifier);
    if (c.pins_violated) security_state.SetPinValidity(kHost, PinValidity::kViolated);
    std::unique_ptr<QuicProofVerifier> verifier =
        Verifier(c.allowed, &cert_verifier, &security_state);
    std::string error;
    std::unique_ptr<QuicProofVerifyDetails> details;
    const QuicAsyncStatus status =
        verifier->VerifyCertChain(kHost, 443, {ec_.der()}, "", "", &context_,
                                  &error, &details, nullptr, Callback());
    EXPECT_EQ(c.expected == OK ? QuicAsyncStatus::QUIC_SUCCESS
                               : QuicAsyncStatus::QUIC_FAILURE,
              status);
    ASSERT_TRUE(details);
    // The details keep the CertVerifier's own answer even when a later rule changes the outcome:
    // in the "pins violated" row this stays OK while the error text names the pin error.
    EXPECT_EQ(c.cert_error, details->cert_verify_error);
    if (c.expected == OK) {
      EXPECT_EQ("", error);
    } else {
      EXPECT_EQ("Failed to verify certificate chain: " + NetErrorToName(c.expected),
                error);
    }
    EXPECT_EQ(c.pins_violated, (details->cert_verify_result.cert_status &
                                CERT_STATUS_PINNED_KEY_MISSING) != 0);
    // Errors on a pinned host are fatal, but only real certificate errors.
    EXPECT_EQ(c.cert_error == ERR_CERT_AUTHORITY_INVALID && c.pins_violated,
              details->is_fatal_cert_error);
  }
  EXPECT_EQ(0, callback_runs_);
}

// A verification the CertVerifier answers later completes through the
// callback; one still pending when the verifier goes never runs it.
TEST_F(QuicProofVerifierTest, PendingVerifications) {
  Answer(false, OK);
  // The fake now answers from a later task, which makes the verifier return QUIC_PENDING and hold
  // the job.
  cert_verifier_.set_async(true);
  std::unique_ptr<QuicProofVerifier> verifier = Verifier({kHost});
  std::string error;
  std::unique_ptr<QuicProofVerifyDetails> details;
  EXPECT_EQ(QuicAsyncStatus::QUIC_PENDING,
            verifier->VerifyCertChain(kHost, 443, {ec_.der()}, "", "", &context_,
                                      &error, &details, nullptr, Callback()));
  // The job must stay in the verifier's map until the answer arrives, and be gone once the
  // callback has run.
  EXPECT_EQ(1u, verifier->num_pending_jobs());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, callback_runs_);
  EXPECT_TRUE(callback_ok_);
  EXPECT_EQ(0u, verifier->num_pending_jobs());

  EXPECT_EQ(QuicAsyncStatus::QUIC_PENDING,
            verifier->VerifyCertChain(kHost, 443, {ec_.der()}, "", "", &context_,
                                      &error, &details, nullptr, Callback()));
  // Destroying the verifier drops the pending job, so the count stays at the one run from the
  // first verification.
  verifier.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, callback_runs_);
}

// The older handshake's server-config signature: RSA-PSS and ECDSA over
// SHA-256 verify; a changed config does not; an Ed25519 key is refused.
TEST_F(QuicProofVerifierTest, ServerConfigSignatures) {
  TestKey rsa, ed25519;
  ASSERT_TRUE(rsa.Make("rsa"));
  ASSERT_TRUE(ed25519.Make("ed25519"));
  const std::string config = "server config bytes";
  // A hash of 32 bytes, the length of a SHA-256 digest. Signer and verifier must be given the same
  // value, as it is part of the signed data.
  const std::string chlo_hash(32, '\x5a');
  struct Case {
    const char* name;
    TestKey* key;
    std::string signed_config;
    QuicAsyncStatus expected;
  } cases[] = {
      {"rsa-pss", &rsa, config, QuicAsyncStatus::QUIC_SUCCESS},
      {"ecdsa", &ec_, config, QuicAsyncStatus::QUIC_SUCCESS},
      {"ecdsa over another config", &ec_, config + "!", QuicAsyncStatus::QUIC_FAILURE},
      {"ed25519", &ed25519, config, QuicAsyncStatus::QUIC_FAILURE},
  };
  // Every host may use an unknown root: only the signature decides.
  std::unique_ptr<QuicProofVerifier> verifier = Verifier({""});
  // Verification uses the plain config in each row, so the row signed over config plus "!" fails
  // on the signature although its key and certificate match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key type is refused before any signature is looked at.
    const std::string signature = c.key == &ed25519
                                      ? std::string(64, 's')
                                      : c.key->Sign(c.signed_config, chlo_hash);
    ASSERT_FALSE(signature.empty());
    std::string error;
    std::unique_ptr<QuicProofVerifyDetails> details;
    EXPECT_EQ(c.expected,
              verifier->VerifyProof(kHost, 443, config, kQuicVersionRfcV1,
                                    chlo_hash, {c.key->der()}, "", signature,
                                    &context_, &error, &details, Callback()));
    // The changed config and the refused key type end in the same error text and status bit, so a
    // caller cannot tell them apart.
    if (c.expected == QuicAsyncStatus::QUIC_FAILURE) {
      EXPECT_EQ("Failed to verify signature of server config", error);
      ASSERT_TRUE(details);
      EXPECT_EQ(CERT_STATUS_INVALID, details->cert_verify_result.cert_status);
    }
  }
}

}  // namespace
}  // namespace net

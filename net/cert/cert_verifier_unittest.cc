/*
 * Checks how the fields of a request become its key, and how the fake verifier and the certificate
 * database behave. The key tests rebuild the hashed bytes by hand or change one thing at a time
 * against a base request. The fake's tests share one result and one handle slot through their
 * fixture, so a later asynchronous Verify replaces the earlier handle, and asynchronous answers
 * arrive only when the loop is run.
 */
#include "net/cert/cert_verifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_database.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/fake_cert_verifier_for_testing.h"

namespace net {
namespace {

using test::ReadTestBytes;

// Reads the files in the given order, leaf first. `views` only points into `ders`, so the bytes
// must stay alive until the certificate is made. ASSERT macros need a void function, so a failure
// is noted with EXPECT and null is returned.
X509CertificateRef Chain(const std::vector<std::string>& files) {
  std::vector<std::vector<uint8_t>> ders;
  for (const std::string& file : files) ders.push_back(ReadTestBytes(file));
  std::vector<std::span<const uint8_t>> views(ders.begin(), ders.end());
  X509CertificateRef cert = X509Certificate::CreateFromDERCertChain(views);
  EXPECT_TRUE(cert);
  return cert;
}

void AppendLength(std::string* out, uint64_t length) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(length >> (8 * i)));
}

// The length in front marks where a field ends, so bytes cannot move from one field to the next
// unnoticed.
void AppendField(std::string* out, std::string_view bytes) {
  AppendLength(out, bytes.size());
  out->append(bytes);
}

TEST(CertVerifyRequestParamsTest, KeyIsTheDigestOfTheLengthPrefixedFields) {
  const X509CertificateRef cert = Chain({"leaf.der", "intermediate.der"});
  const CertVerifyRequestParams params(cert, "www.example.test", 0x01020304,
                                       "ocsp", "scts");
  std::string input;
  for (const char* file : {"leaf.der", "intermediate.der"}) {
    const std::vector<uint8_t> der = ReadTestBytes(file);
    AppendField(&input, std::string_view(reinterpret_cast<const char*>(der.data()),
                                          der.size()));
  }
  AppendField(&input, "www.example.test");
  // The flags have a fixed width and so carry no length: four bytes, lowest first. 0x01020304 has
  // four different bytes, which makes a wrong order visible.
  input.append("\x04\x03\x02\x01", 4);
  AppendField(&input, "ocsp");
  AppendField(&input, "scts");
  EXPECT_EQ(params.key(), crypto::Sha256Digest(input));
}

TEST(CertVerifyRequestParamsTest, EveryFieldAndItsBoundaryCountsInTheKey) {
  const X509CertificateRef chain = Chain({"leaf.der", "intermediate.der"});
  // Shares the leaf with `chain`, so a key made from the leaf alone would not tell them apart.
  const X509CertificateRef other_chain = Chain({"leaf.der", "root.der"});
  const CertVerifyRequestParams base(chain, "example.test", 0, "ocsp", "");
  struct Case {
    CertVerifyRequestParams params;
    bool same;
    const char* what;
  };
  // The last row depends on the lengths: without them "ocsp" followed by nothing and nothing
  // followed by "ocsp" would hash the same bytes. With them one is 4, "ocsp", 0 and the other 0,
  // 4, "ocsp".
  const Case cases[] = {
      {{chain, "example.test", 0, "ocsp", ""}, true, "identical"},
      {{Chain({"leaf.der", "intermediate.der"}), "example.test", 0, "ocsp", ""},
       true, "an equal chain"},
      {{other_chain, "example.test", 0, "ocsp", ""}, false, "intermediates"},
      {{chain, "example.tesu", 0, "ocsp", ""}, false, "host"},
      {{chain, "example.test", VERIFY_DISABLE_NETWORK_FETCHES, "ocsp", ""},
       false, "flags"},
      {{chain, "example.test", 0, "ocsq", ""}, false, "one OCSP byte"},
      {{chain, "example.test", 0, "", ""}, false, "no OCSP"},
      {{chain, "example.test", 0, "ocsp", "x"}, false, "timestamps"},
      // The same bytes split differently between host and OCSP.
      {{chain, "example.testo", 0, "csp", ""}, false, "host/OCSP split"},
      {{chain, "example.test", 0, "", "ocsp"}, false, "OCSP/timestamps split"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.params == base, c.same) << c.what;
    EXPECT_EQ(c.params.key() == base.key(), c.same) << c.what;
    if (!c.same) {
      // Sorting must follow the keys, so that ordered containers and equality agree on which
      // requests are the same.
      EXPECT_EQ(c.params < base, c.params.key() < base.key()) << c.what;
    }
  }
  // A copy keeps every field and the same certificate.
  const CertVerifyRequestParams copy = base;
  EXPECT_EQ(copy.key(), base.key());
  EXPECT_EQ(copy.certificate().get(), chain.get());
  EXPECT_EQ(copy.ocsp_response(), "ocsp");
}

TEST(CertVerifyRequestParamsDeathTest, NullCertificateStops) {
  // The statement runs in a child process, so its abort does not end the test run.
  EXPECT_DEATH(CertVerifyRequestParams(nullptr, "example.test", 0, "", ""), "");
}

// The fake keeps the interface's rules, on which the layers above it are
// tested.
class FakeCertVerifierTest : public testing::Test {
 protected:
  FakeCertVerifierTest()
      : cert_(Chain({"leaf.der", "intermediate.der"})),
        params_(cert_, "www.example.test", 0, "", "") {}

  // `completed` stays empty until the callback runs, which tells no answer yet from the answer OK,
  // whose value is 0. It must outlive the pending request, as the callback holds its address.
  int Verify(CertVerifier* verifier, std::optional<int>* completed) {
    return verifier->Verify(
        params_, &result_,
        base::BindSingleUse([](std::optional<int>* out, int rv) { *out = rv; },
                            completed),
        &request_, SourcedNetLog());
  }

  // Members are destroyed in reverse order: the handle goes first and cancels a pending request
  // while the result and the executor still exist. params_ is built from cert_, so it has to stay
  // below it.
  base::ThreadTaskExecutor executor_;
  X509CertificateRef cert_;
  CertVerifyRequestParams params_;
  CertVerifyResult result_;
  std::unique_ptr<CertVerifierRequest> request_;
};

TEST_F(FakeCertVerifierTest, AnswersAtOnceOrThroughTheCallback) {
  FakeCertVerifier verifier(ERR_CERT_AUTHORITY_INVALID);
  CertVerifyResult revoked;
  revoked.cert_status = CERT_STATUS_REVOKED;
  // The entry for this certificate and host takes precedence over the default error given to the
  // constructor.
  verifier.AddResultForCertAndHost(cert_, "www.example.test", revoked,
                                   ERR_CERT_REVOKED);
  std::optional<int> completed;
  EXPECT_EQ(Verify(&verifier, &completed), ERR_CERT_REVOKED);
  EXPECT_EQ(result_.cert_status, CERT_STATUS_REVOKED);
  EXPECT_FALSE(request_);

  // `completed` is used again without a reset, so finding it empty after the second call also
  // shows that the synchronous answer left its callback alone.
  verifier.set_async(true);
  result_.Reset();
  EXPECT_EQ(Verify(&verifier, &completed), ERR_IO_PENDING);
  ASSERT_TRUE(request_);
  // Never from inside Verify, and the result is written only with the
  // callback.
  EXPECT_FALSE(completed);
  EXPECT_EQ(result_.cert_status, 0u);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(completed, ERR_CERT_REVOKED);
  EXPECT_EQ(result_.cert_status, CERT_STATUS_REVOKED);
}

TEST_F(FakeCertVerifierTest, DestroyedHandlesAndVerifiersCancel) {
  auto verifier = std::make_unique<FakeCertVerifier>(OK);
  verifier->set_async(true);
  std::optional<int> first, second, third;
  ASSERT_EQ(Verify(verifier.get(), &first), ERR_IO_PENDING);
  // A new Verify destroys the handle in the slot, cancelling the first.
  ASSERT_EQ(Verify(verifier.get(), &second), ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(first);
  EXPECT_EQ(second, OK);
  EXPECT_EQ(result_.verified_cert.get(), cert_.get());

  // Clears the certificate left by the second request; otherwise the check that a cancelled
  // request writes nothing would fail.
  result_.Reset();
  ASSERT_EQ(Verify(verifier.get(), &third), ERR_IO_PENDING);
  request_.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(third);
  EXPECT_FALSE(result_.verified_cert);

  // `third` is still empty and can serve again. This time the verifier goes first, and the handle
  // in request_ is destroyed later, with the fixture.
  ASSERT_EQ(Verify(verifier.get(), &third), ERR_IO_PENDING);
  verifier.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(third);
}

TEST_F(FakeCertVerifierTest, ConfigObserversAndQwacBindings) {
  FakeCertVerifier verifier(OK);
  verifier.SetConfig({.rev_checking_enabled = true});
  EXPECT_TRUE(verifier.config().rev_checking_enabled);
  EXPECT_FALSE(verifier.config().rev_checking_required_local_anchors);

  struct Observer : CertVerifierObserver {
    void OnCertVerifierChanged() override { ++changes; }
    int changes = 0;
  } observer;
  verifier.AddObserver(&observer);
  verifier.NotifyObservers();
  verifier.RemoveObserver(&observer);
  verifier.NotifyObservers();
  EXPECT_EQ(observer.changes, 1);

  verifier.set_qwac_result(cert_);
  X509CertificateRef qwac;
  // Kept apart from `qwac`, because a callback that was handed null would otherwise look like one
  // that never ran.
  bool called = false;
  verifier.Verify2QwacBinding(
      "binding", "www.example.test", cert_,
      base::BindSingleUse(
          [](bool* called, X509CertificateRef* out, X509CertificateRef got) {
            *called = true;
            *out = std::move(got);
          },
          &called, &qwac),
      SourcedNetLog());
  EXPECT_FALSE(called);
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(called);
  EXPECT_EQ(qwac.get(), cert_.get());
}

TEST(CertDatabaseTest, OneInstanceThatRegistersObservers) {
  base::ThreadTaskExecutor executor;
  CertDatabase* database = CertDatabase::GetInstance();
  EXPECT_EQ(database, CertDatabase::GetInstance());
  CertDatabaseObserver observer;
  database->AddObserver(&observer);
  // Registering the same observer twice is a programming error.
  EXPECT_DEATH(database->AddObserver(&observer), "");
  // The second registration died in a child process, so here the observer is still registered
  // once. It must be removed before the test ends, because the database outlives it.
  database->RemoveObserver(&observer);
  database->AddObserver(&observer);
  database->RemoveObserver(&observer);
}

}  // namespace
}  // namespace net

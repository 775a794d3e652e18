/*
 * Drives the memo with chains built from test certificates and tells reuse from fresh parsing by
 * comparing object addresses. Chain stands in for the library's buffer list, and CopyOf makes
 * equal bytes at a different address, which the memo must treat as a different chain. The table
 * tests start each case with a new memo, prime it with a base input, then change one thing and
 * check what comes back.
 */
#include "net/ssl/server_cert_memo.h"

#include <openssl/pool.h>
#include <openssl/stack.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

// A chain the way the TLS library hands it over: its buffers, leaf first.
class Chain {
 public:
  // Takes borrowed pointers, which must be alive during the call; afterwards the stack keeps the
  // buffers alive by itself.
  explicit Chain(std::vector<CRYPTO_BUFFER*> buffers)
      : stack_(sk_CRYPTO_BUFFER_new_null()) {
    for (CRYPTO_BUFFER* buffer : buffers) {
      // The stack's owner releases every element along with the stack, so each pushed buffer needs
      // a reference for it to release.
      CRYPTO_BUFFER_up_ref(buffer);
      sk_CRYPTO_BUFFER_push(stack_.get(), buffer);
    }
  }
  const STACK_OF(CRYPTO_BUFFER)* get() const { return stack_.get(); }

 private:
  bssl::UniquePtr<STACK_OF(CRYPTO_BUFFER)> stack_;
};

// A buffer of its own with `buffer`'s bytes, outside the shared pool.
CertBuffer CopyOf(const CRYPTO_BUFFER* buffer) {
  // The null pool argument prevents deduplication: a pool could return the existing buffer, and
  // the copy would then have the same address as the original.
  return CertBuffer(CRYPTO_BUFFER_new(CRYPTO_BUFFER_data(buffer),
                                      CRYPTO_BUFFER_len(buffer), nullptr));
}

class ServerCertMemoTest : public ::testing::Test {
 protected:
  X509CertificateRef leaf_ = test::TlsTestCertificate("ec-leaf.der");
  X509CertificateRef other_leaf_ = test::TlsTestCertificate("rsa-leaf.der");
  X509CertificateRef ca_ = test::TlsTestCertificate("ca.der");
  X509CertificateRef client_ = test::TlsTestCertificate("client.der");
};

TEST_F(ServerCertMemoTest, SameBuffersGiveTheSameCertificate) {
  // The tests dereference these certificates, so a file that failed to load has to stop the test
  // here.
  ASSERT_TRUE(leaf_ && ca_);
  ServerCertMemo memo;
  const Chain chain({leaf_->cert_buffer(), ca_->cert_buffer()});
  const X509CertificateRef first = memo.CertificateFor(chain.get());
  ASSERT_TRUE(first);
  // Compares addresses, not bytes: the certificate must hold the very buffers it was given, or the
  // next lookup could not match them.
  EXPECT_EQ(first->cert_buffer(), leaf_->cert_buffer());
  ASSERT_EQ(first->intermediate_buffers().size(), 1u);
  EXPECT_EQ(first->intermediate_buffers()[0].get(), ca_->cert_buffer());
  EXPECT_EQ(first->valid_expiry(), leaf_->valid_expiry());
  // Another list of the very same buffers, as a resumed session gives.
  const Chain again({leaf_->cert_buffer(), ca_->cert_buffer()});
  // `again` is a different stack object with equal contents, so a memo that compared the list
  // pointer would fail here.
  EXPECT_EQ(memo.CertificateFor(again.get()).get(), first.get());
}

TEST_F(ServerCertMemoTest, AnyOtherChainIsParsedAnewAndRemembered) {
  ASSERT_TRUE(leaf_ && other_leaf_ && ca_ && client_);
  // Declared outside the table because the cases store raw pointers; this owner must outlive the
  // loop.
  const CertBuffer leaf_copy = CopyOf(leaf_->cert_buffer());
  struct Case {
    const char* name;
    std::vector<CRYPTO_BUFFER*> next;
  } cases[] = {
      {"another leaf", {other_leaf_->cert_buffer(), ca_->cert_buffer()}},
      {"another intermediate", {leaf_->cert_buffer(), client_->cert_buffer()}},
      {"an intermediate more",
       {leaf_->cert_buffer(), ca_->cert_buffer(), client_->cert_buffer()}},
      {"an intermediate fewer", {leaf_->cert_buffer()}},
      {"intermediates reordered",
       {leaf_->cert_buffer(), client_->cert_buffer(), ca_->cert_buffer()}},
      {"the same bytes in another buffer",
       {leaf_copy.get(), ca_->cert_buffer()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new memo per case, since the chain remembered from the previous case would otherwise take
    // part.
    ServerCertMemo memo;
    const Chain first_chain({leaf_->cert_buffer(), ca_->cert_buffer()});
    const X509CertificateRef first = memo.CertificateFor(first_chain.get());
    ASSERT_TRUE(first);
    const Chain next_chain(c.next);
    const X509CertificateRef next = memo.CertificateFor(next_chain.get());
    ASSERT_TRUE(next);
    // `first` is still held, so its address cannot be reused for the new certificate and a
    // differing pointer really means a new object.
    EXPECT_NE(next.get(), first.get());
    ASSERT_EQ(next->buffers().size(), c.next.size());
    // The position matters as well as the set: in the reordered case the client buffer must come
    // at index 1 and the CA at index 2.
    for (size_t i = 0; i < c.next.size(); ++i)
      EXPECT_EQ(next->buffers()[i].get(), c.next[i]) << i;
    // The new chain is the one remembered now.
    EXPECT_EQ(memo.CertificateFor(next_chain.get()).get(), next.get());
  }
}

TEST_F(ServerCertMemoTest, NothingToParseLeavesTheMemoAsItWas) {
  ASSERT_TRUE(leaf_);
  ServerCertMemo memo;
  const Chain chain({leaf_->cert_buffer()});
  const X509CertificateRef first = memo.CertificateFor(chain.get());
  ASSERT_TRUE(first);
  static const uint8_t kGarbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  const CertBuffer garbage(CRYPTO_BUFFER_new(kGarbage, sizeof(kGarbage), nullptr));
  const Chain bad({garbage.get()});
  // The chain has a buffer, so it passes the empty check, misses the remembered one and fails only
  // in parsing; nothing may be stored on that path.
  EXPECT_FALSE(memo.CertificateFor(bad.get()));
  const Chain empty({});
  // An empty stack and a null pointer both return before the memo is consulted.
  EXPECT_FALSE(memo.CertificateFor(empty.get()));
  EXPECT_FALSE(memo.CertificateFor(nullptr));
  // Getting the first object back after three failed lookups shows that none of them displaced it.
  EXPECT_EQ(memo.CertificateFor(chain.get()).get(), first.get());
}

TEST_F(ServerCertMemoTest, RequestIsReusedOnlyWhenEveryInputMatches) {
  ASSERT_TRUE(leaf_ && other_leaf_);
  struct Inputs {
    X509CertificateRef certificate;
    std::string hostname;
    int32_t flags;
    std::string ocsp;
    std::string sct;
  };
  // Every case differs from this in exactly one field, so a comparison missing from RequestFor
  // makes the row for that field fail.
  const Inputs base{leaf_, "tls.test", 1, "ocsp", "sct"};
  struct Case {
    const char* name;
    Inputs next;
  } cases[] = {
      {"another certificate", {other_leaf_, "tls.test", 1, "ocsp", "sct"}},
      {"another hostname", {leaf_, "other.test", 1, "ocsp", "sct"}},
      {"other flags", {leaf_, "tls.test", 3, "ocsp", "sct"}},
      {"another OCSP response", {leaf_, "tls.test", 1, "ocsp2", "sct"}},
      {"no OCSP response", {leaf_, "tls.test", 1, "", "sct"}},
      {"another SCT list", {leaf_, "tls.test", 1, "ocsp", "sct2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerCertMemo memo;
    // Held by value, so `first` keeps its key when the memo replaces its stored request further
    // down.
    const CertVerifyRequestParams first = memo.RequestFor(
        base.certificate, base.hostname, base.flags, base.ocsp, base.sct);
    // The inputs are repeated unchanged, so this call takes the path that returns the remembered
    // request.
    const CertVerifyRequestParams same = memo.RequestFor(
        base.certificate, base.hostname, base.flags, base.ocsp, base.sct);
    EXPECT_EQ(same.key(), first.key());
    EXPECT_EQ(same.certificate().get(), base.certificate.get());
    const Inputs& n = c.next;
    const CertVerifyRequestParams next =
        memo.RequestFor(n.certificate, n.hostname, n.flags, n.ocsp, n.sct);
    // Built without the memo, as a reference: `next` must have the key of its own inputs, not
    // merely one that differs from the first.
    const CertVerifyRequestParams fresh(n.certificate, n.hostname, n.flags,
                                        n.ocsp, n.sct);
    EXPECT_NE(next.key(), first.key());
    EXPECT_EQ(next.key(), fresh.key());
    // The key comparison is followed by each input in turn, so a failure names the field that was
    // carried over from the old request.
    EXPECT_EQ(next.certificate().get(), n.certificate.get());
    EXPECT_EQ(next.hostname(), n.hostname);
    EXPECT_EQ(next.flags(), n.flags);
    EXPECT_EQ(next.ocsp_response(), n.ocsp);
    EXPECT_EQ(next.sct_list(), n.sct);
  }
}

}  // namespace
}  // namespace net

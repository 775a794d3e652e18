#include "net/spdy/multiplexed_session.h"

#include <stdint.h>

#include <memory>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "net/base/net_errors.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// A session whose TLS answer the test sets; a false answer still resets the
// record it is given, as a TLS socket does.
class FakeSession : public MultiplexedSession {
 public:
  bool GetSSLInfo(SSLInfo* ssl_info) const override {
    *ssl_info = SSLInfo();
    if (!has_info) return false;
    *ssl_info = info;
    return true;
  }
  int GetRemoteEndpoint(IPEndPoint*) const override { return OK; }
  std::string_view GetAcceptChViaAlps(
      const url::SchemeHostPortTuple&) const override {
    return {};
  }
  base::WeakHandle<MultiplexedSession> Handle() {
    return factory_.GetWeakHandle();
  }
  void Invalidate() { factory_.InvalidateAll(); }

  bool has_info = true;
  SSLInfo info;

 private:
  base::WeakHandleFactory<MultiplexedSession> factory_{this};
};

SSLInfo InfoWithStatus(uint32_t status, size_t hashes) {
  SSLInfo info;
  info.cert_status = status;
  const uint8_t digest[PublicKeyHash::kSha256Size] = {};
  info.public_key_hashes.assign(
      hashes, PublicKeyHash(PublicKeyHashTag::kSha256, digest));
  return info;
}

// Each read takes the session's answer of that moment, a later read a
// changed one; once the session is gone, or when it has nothing, the last
// answer saved is what is read; a record that was never saved leaves the
// caller's record as it was.
TEST(MultiplexedSessionHandleTest, RefreshAndGetReadsTheSessionOfThatMoment) {
  auto session = std::make_unique<FakeSession>();
  session->info = InfoWithStatus(1, 1);
  MultiplexedSessionHandle handle(session->Handle());

  SSLInfo read = InfoWithStatus(99, 5);
  session->info = InfoWithStatus(2, 3);
  handle.RefreshAndGetSSLInfo(&read);
  EXPECT_EQ(read.cert_status, 2u);
  EXPECT_EQ(read.public_key_hashes.size(), 3u);

  session->info = InfoWithStatus(3, 2);
  handle.RefreshAndGetSSLInfo(&read);
  EXPECT_EQ(read.cert_status, 3u);
  EXPECT_EQ(read.public_key_hashes.size(), 2u);

  // Nothing now: the saved answer stands.
  session->has_info = false;
  SSLInfo fresh;
  handle.RefreshAndGetSSLInfo(&fresh);
  EXPECT_EQ(fresh.cert_status, 3u);
  EXPECT_EQ(fresh.public_key_hashes.size(), 2u);

  session->has_info = true;
  session->info = InfoWithStatus(4, 1);
  session->Invalidate();
  SSLInfo after_close;
  handle.RefreshAndGetSSLInfo(&after_close);
  EXPECT_EQ(after_close.cert_status, 3u);
  SSLInfo saved;
  ASSERT_TRUE(handle.GetSSLInfo(&saved));
  EXPECT_EQ(saved.cert_status, 3u);
  EXPECT_EQ(saved.public_key_hashes.size(), 2u);
}

TEST(MultiplexedSessionHandleTest, RefreshAndGetWithoutTlsKeepsTheCallersRecord) {
  FakeSession session;
  session.has_info = false;
  MultiplexedSessionHandle handle(session.Handle());
  SSLInfo read = InfoWithStatus(7, 1);
  handle.RefreshAndGetSSLInfo(&read);
  EXPECT_EQ(read.cert_status, 7u);
  EXPECT_EQ(read.public_key_hashes.size(), 1u);
  SSLInfo saved;
  EXPECT_FALSE(handle.GetSSLInfo(&saved));

  // The first answer the session gives is saved and read.
  session.has_info = true;
  session.info = InfoWithStatus(5, 1);
  handle.RefreshAndGetSSLInfo(&read);
  EXPECT_EQ(read.cert_status, 5u);
  ASSERT_TRUE(handle.GetSSLInfo(&saved));
  EXPECT_EQ(saved.cert_status, 5u);
}

}  // namespace
}  // namespace net

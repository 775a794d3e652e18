#include "services/network/loader/ssl_private_key_proxy.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"

namespace network {
namespace {

// Signs by reversing the input, or holds the request when told to.
class FakeKey : public lumom::SSLPrivateKey {
 public:
  void Sign(uint16_t algorithm, const std::vector<uint8_t>& input,
            SignCallback callback) override {
    algorithms.push_back(algorithm);
    if (hold) {
      held.push_back(std::move(callback));
      return;
    }
    std::move(callback).Run(status, std::vector<uint8_t>(input.rbegin(), input.rend()));
  }
  bool hold = false;
  int32_t status = 0;
  std::vector<uint16_t> algorithms;
  std::vector<SignCallback> held;
};

struct Answer {
  std::optional<int> error;
  std::vector<uint8_t> signature;
};

net::SSLPrivateKey::SignCallback Record(Answer* answer) {
  return base::BindSingleUse(
      [](Answer* answer, int error, std::vector<uint8_t> signature) {
        answer->error = error;
        answer->signature = std::move(signature);
      },
      answer);
}

class SSLPrivateKeyProxyTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  std::shared_ptr<SSLPrivateKeyProxy> Bound(std::vector<uint16_t> algorithms) {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::SSLPrivateKeyReceiver>(
        &key_, std::move(ours), executor_.GetTaskRunner());
    return SSLPrivateKeyProxy::Create("provider", std::move(algorithms),
                                      lumo::PendingRemoteHandle(std::move(theirs), 0));
  }
  void Settle() { base::RunLoop().RunUntilIdle(); }

  base::ThreadTaskExecutor executor_;
  FakeKey key_;
  std::unique_ptr<lumom::SSLPrivateKeyReceiver> receiver_;
};

TEST_F(SSLPrivateKeyProxyTest, TheRemoteSignsAndItsAnswerPassesUnchanged) {
  auto proxy = Bound({0x0804, 0x0403});
  EXPECT_EQ(proxy->GetProviderName(), "provider");
  EXPECT_EQ(proxy->GetAlgorithmPreferences(),
            (std::vector<uint16_t>{0x0804, 0x0403}));
  const uint8_t input[] = {1, 2, 3};
  Answer answer;
  proxy->Sign(0x0403, input, Record(&answer));
  EXPECT_FALSE(answer.error);
  Settle();
  EXPECT_EQ(answer.error, net::OK);
  EXPECT_EQ(answer.signature, (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(key_.algorithms, std::vector<uint16_t>{0x0403});
  // A signer's error passes through.
  key_.status = net::ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED;
  Answer failed;
  proxy->Sign(0x0804, input, Record(&failed));
  Settle();
  EXPECT_EQ(failed.error, net::ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED);
}

TEST_F(SSLPrivateKeyProxyTest, WithoutAKeySigningFailsLaterWithNoPrivateKey) {
  auto unbound = SSLPrivateKeyProxy::Create("p", {}, lumo::PendingRemoteHandle());
  EXPECT_TRUE(unbound->GetAlgorithmPreferences().empty());
  const uint8_t input[] = {7};
  Answer answer;
  unbound->Sign(0x0804, input, Record(&answer));
  // Never inside Sign.
  EXPECT_FALSE(answer.error);
  Settle();
  EXPECT_EQ(answer.error, net::ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY);
  EXPECT_TRUE(answer.signature.empty());

  // A key whose pipe closed: the same, later.
  auto proxy = Bound({0x0804});
  receiver_.reset();
  Settle();
  Answer after;
  proxy->Sign(0x0804, input, Record(&after));
  EXPECT_FALSE(after.error);
  Settle();
  EXPECT_EQ(after.error, net::ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY);
}

TEST_F(SSLPrivateKeyProxyTest, ARequestWaitingWhenThePipeClosesStillHearsBack) {
  auto proxy = Bound({0x0804});
  key_.hold = true;
  const uint8_t input[] = {1};
  Answer answer;
  proxy->Sign(0x0804, input, Record(&answer));
  Settle();
  ASSERT_EQ(key_.held.size(), 1u);
  receiver_.reset();
  key_.held.clear();
  Settle();
  EXPECT_EQ(answer.error, net::ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY);
  EXPECT_TRUE(answer.signature.empty());
}

}  // namespace
}  // namespace network

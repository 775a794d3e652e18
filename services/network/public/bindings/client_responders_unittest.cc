/*
 * Drives the certificate, auth-challenge and private-key interfaces over real pipes. Shared row
 * tables cover the ordinary calls, ids and flags, and patched messages cover what a receiver must
 * refuse. The last two tests use a raw peer instead of a matching proxy or stub, so that they can
 * write single messages by hand and look at exactly what arrives.
 */
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/ssl_private_key.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/client_responders_rows.lumom-test.h"
#include "services/network/public/bindings/ssl_private_key_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

// The start of the expected log line; the case that uses it adds the field number.
constexpr char kInvalidHandle[] =
    "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE";

class ClientRespondersBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Runs the same three checks on whichever row table is given as the type, so an interface is
  // covered by naming its table.
  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(ClientRespondersBindingsTest, TheThreeInterfacesTravelOverPipes) {
  // Stops early if the test chain did not load, since the certificate rows depend on it.
  ASSERT_FALSE(test::TestCertificateChain().leaf_der.empty());
  CheckRows<test::ClientCertificateResponderRows>();
  CheckRows<test::AuthChallengeResponderRows>();
  CheckRows<test::SSLPrivateKeyRows>();
}

// Each row names a table row, the pointer offsets to follow, then the offset, value and width of
// the patch, and the expected log line. For the broken leaf, the pointer at 8 leads to the
// certificate and its pointer at 8 to the leaf's bytes; 8 more skips the array header, so one
// byte, the first of the DER, becomes 0x31. Handle index 5 is out of range because the message
// carries only the key's handle.
TEST_F(ClientRespondersBindingsTest, RefusedCertificateAnswers) {
  ASSERT_FALSE(test::TestCertificateChain().leaf_der.empty());
  test::CheckPatchedRows<test::ClientCertificateResponderRows>(
      executor_, "network.lumom.ClientCertificateResponder",
      {
          {"no certificate", 0, {}, 8, 0, 8, test::NullField(1)},
          {"no key name", 0, {}, 16, 0, 8, test::NullField(2)},
          {"no algorithms", 0, {}, 24, 0, 8, test::NullField(3)},
          {"no key", 0, {}, 32, 0xFFFFFFFF, 4,
           std::string(kInvalidHandle) + " (invalid field 4)"},
          {"key handle out of range", 0, {}, 32, 5, 4,
           "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
          // The leaf's outer SEQUENCE tag broken: the chain does not parse.
          {"leaf that does not parse", 0, {8, 8}, 8, 0x31, 1,
           test::kReadFailureLine},
      });
  // The empty log line in the first row means the message is accepted: credentials may be absent
  // as a whole, but when present they need both of their strings.
  test::CheckPatchedRows<test::AuthChallengeResponderRows>(
      executor_, "network.lumom.AuthChallengeResponder",
      {
          {"no credentials", 0, {}, 8, 0, 8, ""},
          {"credentials without user name", 0, {8}, 8, 0, 8,
           test::NullField(1)},
          {"credentials without password", 0, {8}, 16, 0, 8,
           test::NullField(2)},
      });
  test::CheckPatchedRows<test::SSLPrivateKeyRows>(
      executor_, "network.lumom.SSLPrivateKey",
      {
          {"no input", 0, {}, 16, 0, 8, test::NullField(2)},
      });
}

// A chain of the leaf alone (no intermediates) is a certificate; the stub
// hands it over with the key's name, its algorithms and the key's remote.
TEST_F(ClientRespondersBindingsTest, ALeafWithoutIntermediates) {
  // Works on a copy of the chain, so clearing the intermediates affects this test alone.
  X509CertificateRecord leaf_only = test::TestCertificateChain();
  ASSERT_FALSE(leaf_only.leaf_der.empty());
  leaf_only.intermediates_der.clear();
  test::ClientCertificateResponderRows::Echoing impl;
  test::RawPipePeer peer;
  ClientCertificateResponderReceiver receiver(&impl, peer.Open(),
                                              executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  // Built by hand with the id from the table and no flags, since this call has no reply.
  lumo::Message message(test::ClientCertificateResponderRows::kRows[0].id, 0,
                        0);
  SerializeClientCertificateResponderProceedWithCertificateParams(
      &message, leaf_only, "key-1", {0x0804, 0x0403},
      lumo::PendingRemoteHandle(test::NewPipeEnd(), 0));
  ASSERT_TRUE(peer.Write(std::move(message)));
  EXPECT_TRUE(log.lines().empty());
  ASSERT_EQ(impl.rows, std::vector<int>{0});
  ClientCertificateResponderProceedWithCertificateParams seen;
  // The implementation keeps what it was given as a message, so the values are read back out of
  // that message to be compared.
  ASSERT_TRUE(ReadClientCertificateResponderProceedWithCertificateParams(
      impl.seen.at(0).payload(), &impl.seen.at(0), &seen));
  EXPECT_EQ(seen.certificate, leaf_only);
  EXPECT_EQ(seen.provider_name, "key-1");
  EXPECT_EQ(seen.algorithm_preferences,
            (std::vector<uint16_t>{0x0804, 0x0403}));
}

// A reply with a failure and no signature reaches the callback as such; a
// reply to an unknown id closes the pipe without running it.
TEST_F(ClientRespondersBindingsTest, SignRepliesAsAPeerWritesThem) {
  test::RawPipePeer peer;
  SSLPrivateKeyRemote remote(peer.Open(), executor_.GetTaskRunner());
  // The starting values differ from the expected ones. The signature begins as one byte, so
  // finding it empty later proves that the callback stored the reply's empty signature.
  struct Seen {
    bool ran = false;
    int32_t error = 0;
    std::vector<uint8_t> signature{9};
  } seen;
  remote->Sign(0x0804, {1, 2, 3},
               base::BindSingleUse(
                   [](Seen* seen, int32_t error, const std::vector<uint8_t>& sig) {
                     seen->ran = true;
                     seen->error = error;
                     seen->signature = sig;
                   },
                   &seen));
  // The request has to be read first: its request id is needed to address the reply.
  std::optional<lumo::Message> request = peer.Read();
  ASSERT_TRUE(request);
  // The algorithm fills only the low 16 bits of this word, so the mask drops the padding above it.
  EXPECT_EQ(test::ParamsU32(*request, 8) & 0xFFFF, 0x0804u);
  lumo::Message reply(test::SSLPrivateKeyRows::kRows[0].id,
                      lumo::kMessageIsResponse, 0);
  SerializeSSLPrivateKeySignResponseParams(&reply, -107, {});
  // Ties the reply to the waiting callback.
  reply.set_request_id(request->request_id());
  ASSERT_TRUE(peer.Write(std::move(reply)));
  EXPECT_TRUE(seen.ran);
  EXPECT_EQ(seen.error, -107);
  EXPECT_TRUE(seen.signature.empty());

  bool ran = false;
  remote->Sign(0x0403, {4},
               base::BindSingleUse([](bool* ran, int32_t,
                                      const std::vector<uint8_t>&) { *ran = true; },
                                   &ran));
  request = peer.Read();
  ASSERT_TRUE(request);
  lumo::test::ErrorLogCapture log;
  // Only the method id is wrong. The request id below matches the pending call, so the refusal
  // comes from the unknown id and not from a reply nobody waits for.
  lumo::Message wrong(test::SSLPrivateKeyRows::kRows[0].id + 1,
                      lumo::kMessageIsResponse, 0);
  SerializeSSLPrivateKeySignResponseParams(&wrong, 0, {1});
  wrong.set_request_id(request->request_id());
  ASSERT_TRUE(peer.Write(std::move(wrong)));
  // The callback must not see the refused reply, although its params are well formed and its
  // request id is the right one.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(peer.SeesClosure());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace network::lumom

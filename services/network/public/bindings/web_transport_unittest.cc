/*
 * Runs the shared pipe checks over WebTransport, WebSocket, bundle handle and trust token row
 * tables, then patches single fields of valid messages and compares the refusal. The last test
 * needs no pipe: it serializes one struct and calls its validator directly. The fixture sets the
 * core thunks before each test and supplies the executor the pipe checks use.
 */
#include "services/network/public/bindings/web_transport.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "services/network/public/bindings/web_socket_rows.lumom-test.h"
#include "services/network/public/bindings/web_transport_rows.lumom-test.h"

namespace network::lumom {
namespace {

using test::kEnum;
using test::NullField;
using test::Write;

class WebTransportBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(WebTransportBindingsTest, EveryInterfaceTravelsOverPipes) {
  CheckRows<test::WebTransportRows>();
  CheckRows<test::WebTransportClientRows>();
  CheckRows<test::WebTransportHandshakeClientRows>();
  CheckRows<test::WebSocketRows>();
  CheckRows<test::WebBundleHandleRows>();
  CheckRows<test::TrustTokenQueryAnswererRows>();
}

TEST_F(WebTransportBindingsTest, SessionRefusals) {
  // Row numbers in WebTransportRows; the explicit 7 and 9 skip rows that have no case here.
  enum { kDatagram, kOpen, kLifetime = 7, kClose = 9 };
  // A handle of all ones is the invalid handle. At offset 12 it is accepted, as a stream may lack
  // that pipe, but at offset 8 it is refused. Likewise a null close record passes, while a record
  // that is present must have its reason: {8} steps into the record and zeroes its pointer at 16.
  test::CheckPatchedRows<test::WebTransportRows>(
      executor_, "network.lumom.WebTransport",
      {
          // An empty datagram: a byte array {8, 0}.
          {"an empty datagram", kDatagram, {8}, 0, 8, 8, ""},
          {"no datagram", kDatagram, {}, 8, 0, 8, NullField(1)},
          {"a unidirectional stream", kOpen, {}, 12, 0xFFFFFFFF, 4, ""},
          {"no sending pipe", kOpen, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
          {"no lifetime", kLifetime, {}, 8, 0, 8, NullField(1)},
          {"closed without a record", kClose, {}, 8, 0, 8, ""},
          {"a close record without reason", kClose, {8}, 16, 0, 8,
           NullField(2)},
      });
}

TEST_F(WebTransportBindingsTest, ClosingHandshakeAndQueryRefusals) {
  // Row 2 is the close request: its code is the 16-bit field at 8 and its reason the pointer at
  // 16.
  test::CheckPatchedRows<test::WebSocketRows>(
      executor_, "network.lumom.WebSocket",
      {
          {"an empty reason", 2, {16}, 0, 8, 8, ""},
          {"code 4999", 2, {}, 8, 4999, 2, ""},
          {"no reason", 2, {}, 16, 0, 8, NullField(2)},
      });
  // {8, 8} follows the issuer pointer, then the scheme pointer, and offset 8 is the first
  // character after the array header. Replacing that one byte leaves a well-formed message, so the
  // refusal comes from reading the record, not from its layout.
  test::CheckPatchedRows<test::TrustTokenQueryAnswererRows>(
      executor_, "network.lumom.TrustTokenQueryAnswerer",
      {
          {"no issuer", 0, {}, 8, 0, 8, NullField(1)},
          // The issuer's scheme "%ttps": its parts make no origin.
          {"an issuer that is no origin", 0, {8, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"a second issuer that is no origin", 1, {8, 8}, 8, '%', 1,
           test::kReadFailureLine},
          {"an issuer on another port", 1, {8}, 24, 8443, 2, ""},
      });
}

// The query result's status is checked on the reply: 12 passes, 13 fails
// (the writer refuses it; the peer might not).
TEST_F(WebTransportBindingsTest, QueryResultStatusIsChecked) {
  auto w = test::Write(TrustTokenQueryResult{12, true},
                       [](const TrustTokenQueryResult& v, lumo::Message* m) {
                         return SerializeTrustTokenQueryResult(v, m);
                       });
  EXPECT_EQ(w->U32(8), 12u);
  // The bool takes one bit of its word, so the other bits are masked off.
  EXPECT_EQ(w->U32(12) & 1, 1u);
  // The untouched bytes must pass first, so that the failure below can only come from the changed
  // status.
  EXPECT_EQ(test::Check(w->Tail(), &ValidateTrustTokenQueryResult), "");
  std::vector<uint64_t> words = w->Tail();
  test::SetU32(&words, 8, 13);
  EXPECT_EQ(test::Check(words, &ValidateTrustTokenQueryResult), kEnum);
}

}  // namespace
}  // namespace network::lumom

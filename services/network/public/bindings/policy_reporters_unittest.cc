/*
 * Checks the generated bindings of two violation reporter interfaces. Shared row tables drive the
 * general checks for both, and two further tests send through a remote and read the raw message at
 * the other end of the pipe. Those pin down the layout of a report and the id that tells one
 * interface's report from the other's.
 */
#include "services/network/public/bindings/policy_reporters.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/policy_reporters_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

class PolicyReportersBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // `Rows` is the table type of one interface, so a new reporter interface needs only its table
  // and one more call.
  template <typename Rows>
  void CheckRows() {
    test::CheckProxyWritesTheTableIds<Rows>(executor_);
    test::CheckRowsArriveAndAnswer<Rows>(executor_);
    test::CheckReplyFlagsBothWays<Rows>(executor_);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(PolicyReportersBindingsTest, BothReportersTravelOverPipes) {
  CheckRows<test::CrossOriginEmbedderPolicyReporterRows>();
  CheckRows<test::DocumentIsolationPolicyReporterRows>();
}

// A report-only violation and an enforced one go out in the order sent,
// each with its flag in bit 0 of byte 20.
TEST_F(PolicyReportersBindingsTest, ReportsKeepTheirOrderAndFlag) {
  test::RawPipePeer peer;
  CrossOriginEmbedderPolicyReporterRemote remote(peer.Open(),
                                                 executor_.GetTaskRunner());
  // The two calls differ only in the last argument, so the flag bit tells which message came
  // first.
  remote->ReportCorpViolation(URLRecord{"https://a.test/x.js"}, 5, true);
  remote->ReportCorpViolation(URLRecord{"https://a.test/x.js"}, 5, false);
  std::optional<lumo::Message> first = peer.Read();
  std::optional<lumo::Message> second = peer.Read();
  // Both reads must have succeeded before either message is dereferenced.
  ASSERT_TRUE(first && second);
  // The 24 bytes are an 8-byte header, 8 bytes for the URL pointer, the number 5 at 16 and the
  // flag at 20.
  EXPECT_EQ(test::ParamsU32(*first, 0), 24u);
  EXPECT_EQ(test::ParamsU32(*first, 16), 5u);
  // Only bit 0 is compared, because the rest of this word is not part of the flag.
  EXPECT_EQ(test::ParamsU32(*first, 20) & 1, 1u);
  EXPECT_EQ(test::ParamsU32(*second, 20) & 1, 0u);
  EXPECT_FALSE(first->has_flag(lumo::kMessageExpectsResponse));
  EXPECT_EQ(first->name(), 0x2B8891C2u) << "the embedder policy's report";
}

TEST_F(PolicyReportersBindingsTest, TheIsolationPolicysReportHasItsOwnId) {
  test::RawPipePeer peer;
  DocumentIsolationPolicyReporterRemote remote(peer.Open(),
                                               executor_.GetTaskRunner());
  // Same method name and arguments as for the embedder policy, so the message id is what sets the
  // two apart.
  remote->ReportCorpViolation(URLRecord{"https://a.test/x.js"}, 5, false);
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->name(), 0x0435AE8Du);
}

}  // namespace
}  // namespace network::lumom

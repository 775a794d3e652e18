/*
 * Runs the reporting observer's row table through the shared pipe checks, then serializes a report
 * and an endpoint directly, probes raw offsets, validates the bytes and reads them back. The tests
 * share a fixture that installs the thunks and owns the executor the pipe checks run on.
 * Validation comes before reading because the readers expect bytes that have already passed it.
 */
#include "services/network/public/bindings/reporting_api_observer.lumom.h"

#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/reporting_api_observer_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using Rows = test::ReportingApiObserverRows;

class ReportingApiObserverBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(ReportingApiObserverBindingsTest, TheObserverRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  // Offset 64 is the report's status, where the next test finds the 2 it wrote; 4 is not a known
  // value. Offset 56 is the eight-byte body pointer, zeroed here to make it null.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.ReportingApiObserver",
      {
          {"report status 4", 0, {8}, 64, 4, 4,
           "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
          {"report without body", 1, {8}, 56, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 8)"},
      });
}

TEST_F(ReportingApiObserverBindingsTest, ADoomedReportAndABareEndpoint) {
  ReportingReportRecord report;
  report.id = TokenRecord{1, 2};
  report.url.url = "https://a.test/";
  report.group = "group";
  report.type = "csp-violation";
  report.timestamp = TimeRecord{99};
  report.depth = 1;
  report.attempts = 2;
  report.body.SetInt("line", 7);
  report.status = 2;
  auto w = test::Write(report, [](const ReportingReportRecord& v,
                                  lumo::Message* m) {
    return SerializeReportingReportRecord(v, m);
  });
  // The fixed part is 72 bytes, with status at 64, depth at 48 and attempts at 52.
  EXPECT_EQ(w->U32(0), 72u);
  EXPECT_EQ(w->U32(64), 2u);
  EXPECT_EQ(w->U32(48), 1u);
  EXPECT_EQ(w->U32(52), 2u);
  ASSERT_EQ(test::Check(w->Tail(), &ValidateReportingReportRecord), "");
  ReportingReportRecord back;
  ASSERT_TRUE(ReadReportingReportRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back.status, 2);
  EXPECT_EQ(base::DictFindInt(back.body, "line"), std::optional<int32_t>(7));

  ReportingEndpointRecord endpoint;
  endpoint.url.url = "https://collector.test/";
  endpoint.priority = 3;
  endpoint.weight = 4;
  endpoint.group_name = "default";
  auto e = test::Write(endpoint, [](const ReportingEndpointRecord& v,
                                    lumo::Message* m) {
    return SerializeReportingEndpointRecord(v, m);
  });
  EXPECT_EQ(e->U32(0), 80u);
  // The words at 40 and 72 are zero, and the validator below still accepts the record, so neither
  // is a pointer an endpoint must have.
  EXPECT_EQ(e->U64(40), 0u);
  EXPECT_EQ(e->U64(72), 0u);
  EXPECT_EQ(e->U32(56), 16u);  // the anonymization key inline
  ASSERT_EQ(test::Check(e->Tail(), &ValidateReportingEndpointRecord), "");
  ReportingEndpointRecord endpoint_back;
  ASSERT_TRUE(
      ReadReportingEndpointRecord(e->data(), &e->message, &endpoint_back));
  EXPECT_EQ(endpoint_back, endpoint);
}

}  // namespace
}  // namespace network::lumom

#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "services/network/public/bindings/url_loader_network_service_observer_rows.lumom-test.h"

namespace network::lumom {
namespace {

using Rows = test::URLLoaderNetworkServiceObserverRows;

constexpr char kUnknownMethod[] =
    "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD";

class URLLoaderNetworkServiceObserverBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(URLLoaderNetworkServiceObserverBindingsTest,
       TheThirteenRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.URLLoaderNetworkServiceObserver",
      {
          {"no certificate error url", 0, {}, 8, 0, 8, test::NullField(1)},
          {"no ssl info", 0, {}, 24, 0, 8, test::NullField(4)},
          {"no window id", 1, {}, 8, 0, 8, ""},
          {"no certificate request", 1, {}, 16, 0, 8, test::NullField(2)},
          {"no certificate responder", 1, {}, 24, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 3)"},
          {"no challenge", 2, {}, 32, 0, 8, test::NullField(5)},
          {"no challenge headers", 2, {}, 40, 0, 8, ""},
          {"no auth responder", 2, {}, 48, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 7)"},
          {"no partition key", 5, {}, 32, 0, 8, ""},
          {"no timed record", 6, {}, 8, 0, 8, test::NullField(1)},
          {"timed record without text16", 6, {8}, 32, 0, 8,
           test::NullField(4)},
          {"no bytes received", 7, {}, 16, 0, 8, test::NullField(2)},
          {"no lock name", 8, {}, 24, 0, 8, ""},
          {"no storage methods", 8, {}, 16, 0, 8, test::NullField(2)},
          {"header without origins", 9, {8}, 24, 0, 8, test::NullField(3)},
          {"no receiver", 10, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
          {"web socket space 3", 11, {}, 16, 3, 4, ""},
          {"web socket space 4", 11, {}, 16, 4, 4, test::kEnum},
          {"private network check 4", 12, {}, 24, 4, 4, test::kEnum},
      });
}

// Replies as the observer writes them: the certificate answer, the three
// permission decisions (3 refused), the granted flag from bit 0 only.
TEST_F(URLLoaderNetworkServiceObserverBindingsTest, RepliesAsAPeerWritesThem) {
  test::RawPipePeer peer;
  URLLoaderNetworkServiceObserverRemote remote(peer.Open(),
                                               executor_.GetTaskRunner());
  std::optional<int32_t> answer;
  remote->ReportCertificateError(
      URLRecord{"https://a.test/"}, -202, true, SSLInfoRecord{},
      base::BindSingleUse([](std::optional<int32_t>* seen,
                             int32_t error) { *seen = error; },
                          &answer));
  std::optional<lumo::Message> request = peer.Read();
  ASSERT_TRUE(request);
  EXPECT_EQ(test::ParamsU32(*request, 16), static_cast<uint32_t>(-202));
  EXPECT_EQ(test::ParamsU32(*request, 20) & 1, 1u);
  lumo::Message reply(Rows::kRows[0].id, lumo::kMessageIsResponse, 0);
  SerializeURLLoaderNetworkServiceObserverReportCertificateErrorResponseParams(
      &reply, -3);
  reply.set_request_id(request->request_id());
  ASSERT_TRUE(peer.Write(std::move(reply)));
  EXPECT_EQ(answer, std::optional<int32_t>(-3));

  for (const uint32_t decision : {0u, 2u}) {
    std::optional<int32_t> seen;
    remote->AskPrivateNetworkPermission(
        1, 2,
        base::BindSingleUse(
            [](std::optional<int32_t>* seen, int32_t d) { *seen = d; },
            &seen));
    request = peer.Read();
    ASSERT_TRUE(request);
    lumo::Message answer_message(Rows::kRows[3].id, lumo::kMessageIsResponse,
                                 0);
    SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionResponseParams(
        &answer_message, static_cast<int32_t>(decision));
    answer_message.set_request_id(request->request_id());
    ASSERT_TRUE(peer.Write(std::move(answer_message)));
    EXPECT_EQ(seen, std::optional<int32_t>(decision));
  }

  std::optional<bool> granted;
  remote->AskLocalNetworkPermission(base::BindSingleUse(
      [](std::optional<bool>* seen, bool g) { *seen = g; }, &granted));
  request = peer.Read();
  ASSERT_TRUE(request);
  lumo::Message flag(Rows::kRows[4].id, lumo::kMessageIsResponse, 0);
  SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionResponseParams(
      &flag, true);
  flag.mutable_payload()[8] = 0xFE;
  flag.set_request_id(request->request_id());
  ASSERT_TRUE(peer.Write(std::move(flag)));
  EXPECT_EQ(granted, std::optional<bool>(false));
}

// Replies that close the pipe: decision 3, and a reply under the id of a
// method without one (rows 1, 2, 7, 9-12).
TEST_F(URLLoaderNetworkServiceObserverBindingsTest, RefusedReplies) {
  {
    test::RawPipePeer peer;
    URLLoaderNetworkServiceObserverRemote remote(peer.Open(),
                                                 executor_.GetTaskRunner());
    bool ran = false;
    remote->AskPrivateNetworkPermission(
        1, 2,
        base::BindSingleUse([](bool* ran, int32_t) { *ran = true; }, &ran));
    std::optional<lumo::Message> request = peer.Read();
    ASSERT_TRUE(request);
    lumo::test::ErrorLogCapture log;
    lumo::Message reply(Rows::kRows[3].id, lumo::kMessageIsResponse, 0);
    SerializeURLLoaderNetworkServiceObserverAskPrivateNetworkPermissionResponseParams(
        &reply, 0);
    reply.mutable_payload()[8] = 3;
    reply.set_request_id(request->request_id());
    ASSERT_TRUE(peer.Write(std::move(reply)));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(peer.SeesClosure());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], test::kEnum);
  }
  for (const int row : {1, 2, 7, 9, 10, 11, 12}) {
    SCOPED_TRACE(Rows::kRows[row].name);
    test::RawPipePeer peer;
    URLLoaderNetworkServiceObserverRemote remote(peer.Open(),
                                                 executor_.GetTaskRunner());
    bool ran = false;
    remote->AskLocalNetworkPermission(
        base::BindSingleUse([](bool* ran, bool) { *ran = true; }, &ran));
    std::optional<lumo::Message> request = peer.Read();
    ASSERT_TRUE(request);
    lumo::test::ErrorLogCapture log;
    lumo::Message reply(Rows::kRows[row].id, lumo::kMessageIsResponse, 0);
    SerializeURLLoaderNetworkServiceObserverAskLocalNetworkPermissionResponseParams(
        &reply, true);
    reply.set_request_id(request->request_id());
    ASSERT_TRUE(peer.Write(std::move(reply)));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(peer.SeesClosure());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], kUnknownMethod);
  }
}

// The records of methods 1, 6, 7 and 9 at their offsets, read back equal,
// with their null fields refused by ordinal.
TEST_F(URLLoaderNetworkServiceObserverBindingsTest, RecordsAndTheirFields) {
  const CertificateRequestRecord request{
      HostPortRecord{"a.test", 443}, true, {"authority"}, {0x0804, 0x0403}};
  auto c = test::Write(request, &SerializeCertificateRequestRecord);
  EXPECT_EQ(c->U32(0), 40u);
  EXPECT_EQ(c->U32(16) & 0xFF, 1u);
  const uint64_t algorithms = c->Target(32);
  ASSERT_NE(algorithms, 0u);
  EXPECT_EQ(c->U32(algorithms), 8u + 2 * 2);
  EXPECT_EQ(c->U32(algorithms + 8), 0x04030804u);
  CertificateRequestRecord request_back;
  ASSERT_TRUE(
      ReadCertificateRequestRecord(c->data(), &c->message, &request_back));
  EXPECT_EQ(request_back, request);

  const TimedReportRecord timed{TimeRecord{5}, "text", -2,
                                String16Record{{'h', 'i'}}, 40, -48};
  auto t = test::Write(timed, &SerializeTimedReportRecord);
  EXPECT_EQ(t->U32(0), 56u);
  EXPECT_EQ(t->U32(24), static_cast<uint32_t>(-2));
  EXPECT_EQ(t->U64(40), 40u);
  EXPECT_EQ(t->U64(48), static_cast<uint64_t>(-48));
  TimedReportRecord timed_back;
  ASSERT_TRUE(ReadTimedReportRecord(t->data(), &t->message, &timed_back));
  EXPECT_EQ(timed_back, timed);

  const EventHeaderRecord header{3, OriginRecord{"https", "a.test", 443,
                                                 std::nullopt},
                                 {OriginRecord{}}};
  auto h = test::Write(header, &SerializeEventHeaderRecord);
  EXPECT_EQ(h->U32(0), 32u);
  EXPECT_EQ(h->U32(8), 3u);
  EventHeaderRecord header_back;
  ASSERT_TRUE(ReadEventHeaderRecord(h->data(), &h->message, &header_back));
  EXPECT_EQ(header_back, header);

  struct Case {
    const char* name;
    const test::Written* written;
    test::Validator validate;
    size_t offset;
    std::string want;
  };
  const Case cases[] = {
      {"request without host", c.get(), &ValidateCertificateRequestRecord, 8,
       test::NullField(1)},
      {"request without authorities", c.get(),
       &ValidateCertificateRequestRecord, 24, test::NullField(3)},
      {"request without algorithms", c.get(),
       &ValidateCertificateRequestRecord, 32, test::NullField(4)},
      {"timed without time", t.get(), &ValidateTimedReportRecord, 8,
       test::NullField(1)},
      {"timed without text", t.get(), &ValidateTimedReportRecord, 16,
       test::NullField(2)},
      {"header without origin", h.get(), &ValidateEventHeaderRecord, 16,
       test::NullField(2)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint64_t> words = k.written->Tail();
    test::SetWord(&words, k.offset, 0);
    EXPECT_EQ(test::Check(words, k.validate), k.want);
  }
}

}  // namespace
}  // namespace network::lumom

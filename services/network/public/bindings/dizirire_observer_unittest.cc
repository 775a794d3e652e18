/*
 * Checks the generated bindings of an observer interface at two levels: messages sent through a
 * remote and examined raw at the other end of the pipe, and single records written, checked and
 * read without a pipe. A shared row table drives the checks common to the methods, while the other
 * tests look closely at empty lists, clamping, sending order and field layout. Raw offsets count
 * from the start of the parameters or of a record, with fields starting at 8, and a null pointer
 * reads as 0.
 */
#include "services/network/public/bindings/dizirire_observer.lumom.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/dizirire_observer_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using Rows = test::DizIrireObserverRows;

class DizIrireObserverBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Supplies the task runner that the remotes are bound to, so it has to outlive them; as a
  // fixture member it is destroyed after the locals of a test body.
  base::ThreadTaskExecutor executor_;
};

TEST_F(DizIrireObserverBindingsTest, TheFifteenRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  // Each entry gives a row, the pointers to follow from its parameters, then offset, value, width
  // and expected error. For example, {24} with offset 28 goes through the pointer at 24 of row 4
  // and overwrites four bytes at 28 of the record found there. An empty error marks a field whose
  // null must be accepted. Ordinals count fields, not words: offset 32 of the record in row 8 is
  // field 6. The last case writes 0xFFFFFFFF, the value that marks a missing handle.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.DizIrireObserver",
      {
          {"no request id", 0, {}, 8, 0, 8, test::NullField(1)},
          {"no cookie list", 0, {}, 16, 0, 8, test::NullField(2)},
          {"no time", 0, {}, 32, 0, 8, test::NullField(4)},
          {"no security state", 0, {}, 48, 0, 8, ""},
          {"no optional flag", 0, {}, 56, 0, 8, ""},
          {"no token", 0, {}, 64, 0, 8, ""},
          {"no header text", 1, {}, 32, 0, 8, ""},
          {"no partition key", 1, {}, 48, 0, 8, ""},
          {"violation without request id", 3, {}, 8, 0, 8, ""},
          {"no preflight headers", 4, {}, 16, 0, 8, test::NullField(2)},
          {"request kind 6", 4, {24}, 24, 6, 4, test::kEnum},
          {"priority 8", 4, {24}, 28, 8, 4, test::kEnum},
          {"no response info", 5, {}, 24, 0, 8, ""},
          {"no completion", 6, {}, 16, 0, 8, test::NullField(2)},
          {"no origin issue", 7, {}, 16, 0, 8, ""},
          {"no cors failure", 8, {}, 40, 0, 8, test::NullField(5)},
          {"cors failure without id", 8, {40}, 32, 0, 8, test::NullField(6)},
          {"no signature issues", 11, {}, 24, 0, 8, test::NullField(3)},
          {"no receiver", 14, {}, 8, 0xFFFFFFFF, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
           "(invalid field 1)"},
      });
}

// A request without cookies still carries a list: {8, 0} at the pointer at
// offset 16, never null.
TEST_F(DizIrireObserverBindingsTest, NoCookiesIsAnEmptyList) {
  test::RawPipePeer peer;
  DizIrireObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
  remote->ReportRequestSent("request-1", {}, {{"Accept", "*/*"}},
                            TimeRecord{}, {}, std::nullopt, std::nullopt,
                            std::nullopt);
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent);
  // Eight arguments take the 8-byte slots from 8 to 64, which gives 8 + 8 * 8 = 72 bytes.
  EXPECT_EQ(test::ParamsU32(*sent, 0), 72u);
  const uint64_t cookies = test::ParamsTarget(*sent, 16);
  ASSERT_NE(cookies, 0u);
  EXPECT_EQ(test::ParamsU32(*sent, cookies), 8u);
  EXPECT_EQ(test::ParamsU32(*sent, cookies + 4), 0u);
  // The header list has one entry and the same kind of array head, so its count of 1 shows that
  // the 0 above is a real count.
  const uint64_t headers = test::ParamsTarget(*sent, 24);
  ASSERT_NE(headers, 0u);
  EXPECT_EQ(test::ParamsU32(*sent, headers + 4), 1u);
  // The three std::nullopt arguments leave null pointers at 48, 56 and 64, the same offsets at
  // which the patched rows accept a null.
  EXPECT_EQ(test::ParamsU64(*sent, 48), 0u);
  EXPECT_EQ(test::ParamsU64(*sent, 56), 0u);
  EXPECT_EQ(test::ParamsU64(*sent, 64), 0u);
  // The method has no reply, so its message must not ask for one.
  EXPECT_FALSE(sent->has_flag(lumo::kMessageExpectsResponse));
}

// The response info: no header object leaves 0 at offset 16, and the
// enumeration at 80 is sent as at most 7.
TEST_F(DizIrireObserverBindingsTest, ResponseInfoHeadersAndClampedKind) {
  struct Case {
    int32_t kind;
    uint32_t sent;
  };
  // 7 is the edge that goes out unchanged; 8 and 9 show that larger values become 7 and are still
  // sent. A new pipe for each case keeps every read to its own message.
  for (const Case& c : {Case{0, 0}, Case{7, 7}, Case{8, 7}, Case{9, 7}}) {
    SCOPED_TRACE(c.kind);
    test::RawPipePeer peer;
    DizIrireObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
    DizIrireResponseInfo info;
    info.clamped_kind = c.kind;
    info.flag_2 = true;
    remote->ReportPreflightResponse(TokenRecord{1, 2},
                                    URLRecord{"https://a.test/"}, info);
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent);
    // The info is the third argument: token at 8, URL at 16, info at 24.
    const uint64_t record = test::ParamsTarget(*sent, 24);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(test::ParamsU32(*sent, record), 112u);
    EXPECT_EQ(test::ParamsU64(*sent, record + 16), 0u);
    // The flags are packed into one byte, flag_2 as bit 2: 1 << 2 = 4. The mask keeps only that
    // byte out of the four that are read.
    EXPECT_EQ(test::ParamsU32(*sent, record + 52) & 0xFF, 4u);
    EXPECT_EQ(test::ParamsU32(*sent, record + 80), c.sent);
    // The endpoint was left at its default, yet its pointer is filled: the field is not optional,
    // and the validator refuses a null at 104.
    EXPECT_NE(test::ParamsTarget(*sent, record + 104), 0u);
  }
}

// Each issue code is its own message, in the order sent: two codes of a
// first list and one of a second make three messages of method 13.
TEST_F(DizIrireObserverBindingsTest, IntegrityIssuesGoOutInOrder) {
  test::RawPipePeer peer;
  DizIrireObserverRemote remote(peer.Open(), executor_.GetTaskRunner());
  // The codes are out of numeric order, so that any sorting or reordering on the way would show.
  for (const int32_t code : {4, 1, 2})
    remote->ReportIntegrityPolicyIssue("r", URLRecord{"https://a.test/"},
                                       code);
  for (const uint32_t code : {4u, 1u, 2u}) {
    std::optional<lumo::Message> sent = peer.Read();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->name(), Rows::kRows[13].id);
    // The request id at 8 and the URL at 16 put the code at 24.
    EXPECT_EQ(test::ParamsU32(*sent, 24), code);
  }
  // Nothing may follow the third message, so a call that went out twice would fail here.
  EXPECT_FALSE(peer.Read());
}

// Sets the optional members headers, extra and ssl_info, so that their pointers are filled and the
// cases that clear them change something. The numbers and texts differ from each other, which lets
// a comparison catch two members that trade places.
DizIrireResponseInfo FullResponseInfo() {
  DizIrireResponseInfo info;
  info.response_time = TimeRecord{11};
  info.headers = ResponseHeadersRecord{};
  info.text_a = "a";
  info.text_b = "b";
  info.value_32 = 32;
  info.flag_0 = info.flag_3 = true;
  info.value_64 = 0x0102030405060708;
  info.text_c = "c";
  info.text_d = "d";
  info.clamped_kind = 5;
  info.value_b = 84;
  info.extra = ResponseExtraRecord{};
  info.ssl_info = SSLInfoRecord{};
  return info;
}

// Every field of the response and request info at the offset of its table,
// and what was written reads back equal.
TEST_F(DizIrireObserverBindingsTest, InfoRecordsAtTheirOffsetsAndBack) {
  const DizIrireResponseInfo info = FullResponseInfo();
  auto w = test::Write(info, &SerializeDizIrireResponseInfo);
  EXPECT_EQ(w->U32(0), 112u);
  // The list includes 40 and 104, which FullResponseInfo leaves at their defaults: nested records
  // that are not optional are written all the same.
  for (const size_t pointer : {8, 16, 24, 32, 40, 64, 72, 88, 96, 104})
    EXPECT_NE(w->Target(pointer), 0u) << pointer;
  EXPECT_EQ(w->U32(48), 32u);
  // flag_0 and flag_3 together: 1 + 8 = 9.
  EXPECT_EQ(w->U32(52) & 0xFF, 0x09u);
  EXPECT_EQ(w->U64(56), 0x0102030405060708u);
  EXPECT_EQ(w->U32(80), 5u);
  EXPECT_EQ(w->U32(84), 84u);
  EXPECT_EQ(test::Check(w->Tail(), &ValidateDizIrireResponseInfo), "");
  DizIrireResponseInfo back;
  ASSERT_TRUE(ReadDizIrireResponseInfo(w->data(), &w->message, &back));
  EXPECT_EQ(back, info);

  DizIrireRequestInfo request;
  request.method = "OPTIONS";
  request.url = URLRecord{"https://a.test/"};
  request.priority = 5;
  request.referrer_policy = 7;
  request.is_ad_request = true;
  request.resource_type = -9;
  auto r = test::Write(request, &SerializeDizIrireRequestInfo);
  EXPECT_EQ(r->U32(0), 48u);
  EXPECT_EQ(r->U32(24), 5u);
  EXPECT_EQ(r->U32(28), 7u);
  EXPECT_EQ(r->U64(32), 0u);
  // is_ad_request is the second bit of the flag byte at 40, hence 0x02 and not 0x01.
  EXPECT_EQ(r->U32(40) & 0xFF, 0x02u);
  // The sign survives as a bit pattern: -9 reads as 0xFFFFFFF7 when taken as unsigned.
  EXPECT_EQ(r->U32(44), static_cast<uint32_t>(-9));
  DizIrireRequestInfo request_back;
  ASSERT_TRUE(ReadDizIrireRequestInfo(r->data(), &r->message, &request_back));
  EXPECT_EQ(request_back, request);
}

// Null, enum and optional fields of the records, by their ordinals.
TEST_F(DizIrireObserverBindingsTest, RecordFieldChecks) {
  auto response = [] {
    return test::Write(FullResponseInfo(), &SerializeDizIrireResponseInfo);
  };
  auto request = [] {
    DizIrireRequestInfo info;
    info.url = URLRecord{"https://a.test/"};
    return test::Write(info, &SerializeDizIrireRequestInfo);
  };
  auto usage = [] {
    return test::Write(DeviceSessionUsage{}, &SerializeDeviceSessionUsage);
  };
  // The cookie may be absent, so it is set here; the case that clears the pointer at 8 then has
  // something to clear.
  auto line = [] {
    CookieLineWithAccessResultRecord record;
    record.cookie = StoredCookieRecord{};
    return test::Write(record, &SerializeCookieLineWithAccessResultRecord);
  };
  auto origin_issue = [] {
    return test::Write(OriginIssueRecord{1, 2, OriginRecord{}, OriginRecord{}, 3},
                       &SerializeOriginIssueRecord);
  };
  auto signature = [] {
    return test::Write(SignatureIssueRecord{1, "x", std::vector<std::string>{"y"}},
                       &SerializeSignatureIssueRecord);
  };
  struct Case {
    const char* name;
    std::unique_ptr<test::Written> (*write)();
    test::Validator validate;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  };
  // Small fields share a word but count separately in the ordinals: offset 40 is field 5, while 72
  // is field 13 and 104 is field 18. At offset 24 of the request 5 passes and 6 is refused, which
  // fixes the upper end of that enumeration. The value at 80 of the response is limited by the
  // sender alone, so 9 passes here.
  const Case cases[] = {
      {"response without time", +response, &ValidateDizIrireResponseInfo, 8, 0,
       8, test::NullField(1)},
      {"response without headers", +response, &ValidateDizIrireResponseInfo, 16,
       0, 8, ""},
      {"response without load timing", +response,
       &ValidateDizIrireResponseInfo, 40, 0, 8, test::NullField(5)},
      {"response without fourth text", +response,
       &ValidateDizIrireResponseInfo, 72, 0, 8, test::NullField(13)},
      {"clamped kind unchecked on arrival", +response,
       &ValidateDizIrireResponseInfo, 80, 9, 4, ""},
      {"response without extra", +response, &ValidateDizIrireResponseInfo, 88,
       0, 8, ""},
      {"response without tls details", +response,
       &ValidateDizIrireResponseInfo, 96, 0, 8, ""},
      {"response without endpoint", +response, &ValidateDizIrireResponseInfo,
       104, 0, 8, test::NullField(18)},
      {"request without method", +request, &ValidateDizIrireRequestInfo, 8, 0,
       8, test::NullField(1)},
      {"request kind 5", +request, &ValidateDizIrireRequestInfo, 24, 5, 4, ""},
      {"request kind 6", +request, &ValidateDizIrireRequestInfo, 24, 6, 4,
       test::kEnum},
      {"priority 8", +request, &ValidateDizIrireRequestInfo, 28, 8, 4,
       test::kEnum},
      {"usage without key", +usage, &ValidateDeviceSessionUsage, 8, 0, 8,
       test::NullField(1)},
      {"line without cookie", +line,
       &ValidateCookieLineWithAccessResultRecord, 8, 0, 8, ""},
      {"line without text", +line, &ValidateCookieLineWithAccessResultRecord,
       16, 0, 8, test::NullField(2)},
      {"line without result", +line, &ValidateCookieLineWithAccessResultRecord,
       24, 0, 8, test::NullField(3)},
      {"origin issue without origins", +origin_issue,
       &ValidateOriginIssueRecord, 16, 0, 8, ""},
      {"signature issue without detail", +signature,
       &ValidateSignatureIssueRecord, 16, 0, 8, ""},
      {"signature issue without list", +signature,
       &ValidateSignatureIssueRecord, 24, 0, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that one patch does not carry over to the next.
    auto w = c.write();
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) {
      test::SetWord(&words, c.offset, c.value);
    } else {
      // Four bytes only: the request's fields at 24 and 28 share a 64-bit word, and an 8-byte
      // write would overwrite the neighbour as well.
      test::SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(test::Check(words, c.validate), c.want);
  }
}

}  // namespace
}  // namespace network::lumom

#include "services/network/public/bindings/url_loader_factory_params.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Written;
using test::kEnum;
using test::kNull;

class URLLoaderFactoryParamsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The record the WebDriver server's factory starts from.
URLLoaderFactoryParams Default() {
  URLLoaderFactoryParams params;
  params.process_id = BrowserProcessMarker{};
  params.orb_enabled = params.ignore_isolated_world_origin = true;
  params.trust_token_issuance_policy = 1;
  params.trust_token_redemption_policy = 1;
  return params;
}

std::unique_ptr<Written> WriteParams(URLLoaderFactoryParams params) {
  auto written = std::make_unique<Written>();
  written->at = SerializeURLLoaderFactoryParams(params, &written->message);
  return written;
}

lumo::PendingRemoteHandle NewRemote(lumo::ScopedHandle* keep) {
  lumo::ScopedHandle a;
  CHECK_EQ(lumo::CreateMessagePipe(a, *keep), LUMO_RESULT_OK);
  return lumo::PendingRemoteHandle(std::move(a), 3);
}

TEST_F(URLLoaderFactoryParamsTest, FieldsLandAtTheirOffsets) {
  URLLoaderFactoryParams params = Default();
  params.orb_enabled = false;
  params.is_trusted = true;
  params.mark_main_frame_origin_accessed = true;
  params.trust_token_redemption_policy = 0;
  params.debug_tag = "fetch";
  params.dizirire_cookie_setting_overrides.bits = 0x0123456789ABCDEF;
  auto w = WriteParams(std::move(params));
  EXPECT_EQ(w->U32(0), 184u);
  EXPECT_EQ(w->U32(8), 16u);             // union size
  EXPECT_EQ(w->U32(12), 0u);             // tag: browser
  EXPECT_EQ(w->U64(w->Target(16)), 8u);  // {8, 0}
  EXPECT_EQ(w->U64(24), 0u);             // no initiator lock
  EXPECT_EQ(w->U32(32), 0x0222u);        // bits 1, 5 and 9
  EXPECT_EQ(w->U32(36), 0xFFFFFFFFu);    // no header client
  EXPECT_EQ(w->U32(40), 0u);
  EXPECT_EQ(w->U32(44), 1u);
  EXPECT_EQ(w->U32(w->Target(48)), 56u);  // the isolation record
  for (size_t remote = 80; remote <= 136; remote += 8) {
    EXPECT_EQ(w->U32(remote), 0xFFFFFFFFu) << remote;
  }
  EXPECT_EQ(w->U32(144), 0u);
  EXPECT_EQ(w->U32(w->Target(152) + 4), 5u);
  EXPECT_EQ(w->U64(w->Target(168) + 8), 0x0123456789ABCDEFu);
  EXPECT_EQ(w->U64(176), 0u);
}

TEST_F(URLLoaderFactoryParamsTest, TheDefaultRecordReadsBack) {
  auto w = WriteParams(Default());
  EXPECT_EQ(Check(w->Tail(), &ValidateURLLoaderFactoryParams), "");
  URLLoaderFactoryParams back;
  ASSERT_TRUE(ReadURLLoaderFactoryParams(w->data(), &w->message, &back));
  EXPECT_EQ(back.process_id.index(), 0u);
  EXPECT_TRUE(back.orb_enabled && back.ignore_isolated_world_origin && !back.is_trusted);
  EXPECT_EQ(back.trust_token_issuance_policy, 1);
  EXPECT_EQ(back.trust_token_redemption_policy, 1);
  EXPECT_EQ(back.isolation_info, Default().isolation_info);
  EXPECT_FALSE(back.top_frame_id.has_value());
  EXPECT_FALSE(back.header_client.is_valid());
  EXPECT_EQ(back.debug_tag, "");
}

TEST_F(URLLoaderFactoryParamsTest, FlagSetsKeepElevenBits) {
  URLLoaderFactoryParams params = Default();
  params.cookie_setting_overrides.bits = ~uint64_t{0};
  auto w = WriteParams(std::move(params));
  URLLoaderFactoryParams back;
  ASSERT_TRUE(ReadURLLoaderFactoryParams(w->data(), &w->message, &back));
  EXPECT_EQ(back.cookie_setting_overrides.bits, 0x7FFu);
}

// A lock that makes no origin would leave the factory with no lock at all.
TEST_F(URLLoaderFactoryParamsTest, AnInitiatorLockMustBeAnOrigin) {
  const struct {
    const char* name;
    std::optional<OriginRecord> lock;
    bool reads;
  } cases[] = {
      {"no lock", std::nullopt, true},
      {"a tuple origin", OriginRecord{"https", "a.test", 443, std::nullopt},
       true},
      {"an opaque origin", OriginRecord{"", "", 0, TokenRecord{1, 2}}, true},
      {"no host", OriginRecord{"https", "", 443, std::nullopt}, false},
      {"no scheme", OriginRecord{"", "a.test", 443, std::nullopt}, false},
      {"a host that is no host",
       OriginRecord{"https", "a b", 443, std::nullopt}, false},
      {"an all-zero nonce", OriginRecord{"", "", 0, TokenRecord{0, 0}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    URLLoaderFactoryParams params = Default();
    params.process_id = ChildProcessIdRecord{7};
    params.request_initiator_origin_lock = c.lock;
    auto w = WriteParams(std::move(params));
    EXPECT_EQ(Check(w->Tail(), &ValidateURLLoaderFactoryParams), "");
    URLLoaderFactoryParams back;
    const bool reads =
        ReadURLLoaderFactoryParams(w->data(), &w->message, &back);
    EXPECT_EQ(reads, c.reads);
    if (reads && c.reads) {
      EXPECT_EQ(back.request_initiator_origin_lock, c.lock);
    }
  }
}

TEST_F(URLLoaderFactoryParamsTest, ValidatorsRefuseBrokenRecords) {
  const struct {
    const char* name;
    size_t offset;  // 1000 + n: offset n inside the override record
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"as written", 0, 0, 0, ""},
      {"no isolation record", 48, 0, 8, std::string(kNull) + " (null field 8)"},
      {"no debug tag", 152, 0, 8, std::string(kNull) + " (null field 25)"},
      {"no first flag set", 160, 0, 8, std::string(kNull) + " (null field 26)"},
      {"no process id", 8, 0, 4, std::string(kNull) + " (null field 1)"},
      {"process id tag 2", 12, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "OriginatingProcessId)"},
      {"issuance permission 2", 44, 2, 4, kEnum},
      {"redemption permission 2", 144, 2, 4, kEnum},
      {"override without its factory", 1008, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"reporters out of order", 80, 1, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::ScopedHandle keep[3];
    URLLoaderFactoryParams params = Default();
    params.factory_override = URLLoaderFactoryOverride{};
    params.factory_override->overriding_factory = NewRemote(&keep[0]);
    params.coep_reporter = NewRemote(&keep[1]);
    params.dip_reporter = NewRemote(&keep[2]);
    auto w = WriteParams(std::move(params));
    std::vector<uint64_t> bytes = w->Tail();
    // Handle indices as written: the override's factory 0, then the
    // reporters 1 and 2; "out of order" puts 1 at 80 and 2 at 88 after 2.
    size_t offset = c.offset;
    if (offset >= 1000) offset = w->Target(64) + (offset - 1000);
    if (c.offset == 80) SetU32(&bytes, 88, 0);
    if (c.width == 8) SetWord(&bytes, offset, c.value);
    if (c.width == 4) SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(bytes, &ValidateURLLoaderFactoryParams, 3), c.want);
  }
}

}  // namespace
}  // namespace network::lumom

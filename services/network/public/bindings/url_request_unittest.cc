#include "services/network/public/bindings/url_request.lumom.h"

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
using test::NullField;

class URLRequestRecordTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

std::unique_ptr<Written> WriteRequest(ResourceRequest& request) {
  auto written = std::make_unique<Written>();
  written->at = SerializeURLRequestRecord(request, &written->message);
  return written;
}

// A GET as the WebDriver server's fetch sends it.
ResourceRequest Get(std::string url) {
  ResourceRequest request;
  request.url.url = std::move(url);
  request.priority = 4;
  request.mode = 1;
  return request;
}

// The 27 booleans and their bits, from the record's table: the uint16 at 32
// holds fields 4, 15, 17, 18, 26-34, 36, 38 and 39; byte 34 fields 44-46,
// 61-63 and 65.
struct FlagPlace {
  int field;
  bool ResourceRequest::* member;
  size_t offset;
  int bit;
};
const FlagPlace kFlags[] = {
    {4, &ResourceRequest::update_site_for_cookies_on_redirect, 32, 0},
    {15, &ResourceRequest::priority_incremental, 32, 1},
    {17, &ResourceRequest::aux_flag_3, 32, 2},
    {18, &ResourceRequest::aux_flag_4, 32, 3},
    {26, &ResourceRequest::keepalive, 32, 4},
    {27, &ResourceRequest::aux_flag_6, 32, 5},
    {28, &ResourceRequest::aux_flag_7, 32, 6},
    {29, &ResourceRequest::shared_storage_writable, 32, 7},
    {30, &ResourceRequest::aux_flag_9, 32, 8},
    {31, &ResourceRequest::report_load_timing, 32, 9},
    {32, &ResourceRequest::enable_upload_progress, 32, 10},
    {33, &ResourceRequest::do_not_prompt_for_login, 32, 11},
    {34, &ResourceRequest::aux_flag_13, 32, 12},
    {36, &ResourceRequest::aux_flag_14, 32, 13},
    {38, &ResourceRequest::upgrade_insecure_redirects, 32, 14},
    {39, &ResourceRequest::is_revalidating, 32, 15},
    {44, &ResourceRequest::aux_flag_16, 34, 0},
    {45, &ResourceRequest::aux_flag_17, 34, 1},
    {46, &ResourceRequest::aux_flag_18, 34, 2},
    {61, &ResourceRequest::is_ad_request, 34, 3},
    {62, &ResourceRequest::allow_dictionary_registration, 34, 4},
    {63, &ResourceRequest::client_side_content_decoding_enabled, 34, 5},
    {65, &ResourceRequest::allow_device_bound_sessions, 34, 6},
};

TEST_F(URLRequestRecordTest, DefaultRequestHasTheFetchDefaults) {
  const ResourceRequest request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.referrer_policy, 3);  // the full referrer
  EXPECT_EQ(request.priority, 1);         // IDLE
  EXPECT_TRUE(request.priority_incremental);
  EXPECT_EQ(request.mode, 1);              // no-cors
  EXPECT_EQ(request.credentials_mode, 2);  // include
  EXPECT_EQ(request.redirect_mode, 0);     // follow
  EXPECT_EQ(request.required_ip_address_space, 3);  // no requirement
  EXPECT_EQ(request.aux_value_4, 4);
  EXPECT_TRUE(request.allow_device_bound_sessions);
  EXPECT_FALSE(request.keepalive);
  EXPECT_FALSE(request.trusted_params.has_value());
}

TEST_F(URLRequestRecordTest, EachFlagTakesItsBit) {
  for (const FlagPlace& place : kFlags) {
    SCOPED_TRACE(place.field);
    ResourceRequest request = Get("http://127.0.0.1:9222/json/version");
    // Two flags start set; clear them so each case shows one bit alone.
    request.priority_incremental = false;
    request.allow_device_bound_sessions = false;
    request.*place.member = true;
    auto w = WriteRequest(request);
    const uint32_t flags = w->U32(32) & 0x7FFFFF;  // bytes 32-34
    EXPECT_EQ(flags, 1u << ((place.offset - 32) * 8 + place.bit));
    ResourceRequest back;
    ASSERT_TRUE(ReadURLRequestRecord(w->data(), &w->message, &back));
    EXPECT_TRUE(back.*place.member);
  }
}

TEST_F(URLRequestRecordTest, ValuesLandAtTheirOffsets) {
  ResourceRequest request = Get("http://127.0.0.1:9222/json/list");
  request.referrer_policy = 7;
  request.load_flags = 0x11223344;
  request.resource_type = 0x21222324;
  request.priority = 5;
  request.cors_preflight_policy = 1;
  request.mode = 4;
  request.credentials_mode = 3;
  request.redirect_mode = 2;
  request.destination = 28;
  request.aux_value_2 = 0x31323334;
  request.aux_value_3 = 0x41424344;
  request.original_destination = 27;
  request.required_ip_address_space = 3;
  request.aux_mode = 1;
  request.aux_value_4 = 4;
  request.attribution_eligibility = 5;
  request.throttling_profile = TokenRecord{0x4001, 0x4002};
  request.aux_token_5 = TokenRecord{0x6001, 0x6002};
  request.aux_text_2 = "forty-three";
  auto w = WriteRequest(request);
  EXPECT_EQ(w->U64(0), 304u);  // {304, 0}
  const struct {
    size_t offset;
    uint32_t value;
  } values[] = {{36, 7},           {88, 0x11223344}, {92, 0x21222324},
                {96, 5},           {100, 1},         {104, 4},
                {108, 3},          {112, 2},         {116, 28},
                {144, 0x31323334}, {148, 0x41424344}, {184, 27},
                {188, 3},          {248, 1},         {252, 4},
                {256, 5},          {260, 0}};
  for (const auto& v : values) EXPECT_EQ(w->U32(v.offset), v.value) << v.offset;
  EXPECT_EQ(w->U64(w->Target(152) + 8), 0x4001u);
  EXPECT_EQ(w->U64(w->Target(272) + 16), 0x6002u);
  EXPECT_EQ(w->U32(w->Target(176) + 4), 11u);
  // Absent optional records leave their pointers 0: no initiator, no body,
  // no trusted parameters among them.
  for (size_t offset : {40, 56, 136, 160, 168, 192, 200, 208, 216, 224, 232,
                        240, 264, 288, 296}) {
    EXPECT_EQ(w->U64(offset), 0u) << offset;
  }
  // Field 64 is always there, an 8-byte record.
  EXPECT_EQ(w->U64(w->Target(280)), 8u);
  // The method travels as "GET" by default.
  EXPECT_EQ(w->U32(w->Target(8) + 4), 3u);
  EXPECT_EQ(Check(w->Tail(), &ValidateURLRequestRecord), "");
}

TEST_F(URLRequestRecordTest, ReadBackInFull) {
  ResourceRequest request = Get("https://a.test/x?y");
  request.method = "POST";
  request.site_for_cookies.site.site = OriginRecord{"https", "a.test", 443, {}};
  request.site_for_cookies.schemefully_same = true;
  request.request_initiator = OriginRecord{"https", "b.test", 8443, {}};
  request.navigation_redirect_chain = {URLRecord{"https://c.test/"},
                                       URLRecord{"https://a.test/x?y"}};
  request.referrer.url = "https://b.test/";
  request.headers.headers = {{"Accept", SingleStringRecord{"*/*"}}};
  request.cors_exempt_headers.headers = {{"X-E", SingleStringRecord{"1"}}};
  request.aux_text_1 = "twenty-two";
  request.accept_signature_keys = {{1, 2}, {}};
  request.request_body = RequestBody{};
  request.request_body->elements.push_back(BytesElement{{'h', 'i'}});
  request.request_body->body_value = 77;
  request.accepted_encodings = std::vector<uint32_t>{0, 4, 5};
  request.net_log_create_info = NetLogSource{3, 9, TimeRecord{12}};
  request.aux_record = RequestTimingRecord{1, std::nullopt, 2.5, true,
                                               false, true, TimeRecord{5}};
  request.upgrade_insecure_redirects = true;
  auto w = WriteRequest(request);
  ASSERT_EQ(Check(w->Tail(), &ValidateURLRequestRecord), "");
  ResourceRequest back;
  ASSERT_TRUE(ReadURLRequestRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back.method, "POST");
  EXPECT_EQ(back.url, request.url);
  EXPECT_EQ(back.site_for_cookies, request.site_for_cookies);
  EXPECT_EQ(back.request_initiator, request.request_initiator);
  EXPECT_EQ(back.navigation_redirect_chain, request.navigation_redirect_chain);
  EXPECT_FALSE(back.isolated_world_origin.has_value());
  EXPECT_EQ(back.referrer, request.referrer);
  EXPECT_EQ(back.headers, request.headers);
  EXPECT_EQ(back.cors_exempt_headers, request.cors_exempt_headers);
  EXPECT_EQ(back.priority, 4);
  EXPECT_EQ(back.mode, 1);
  EXPECT_EQ(back.aux_text_1, "twenty-two");
  EXPECT_EQ(back.accept_signature_keys, request.accept_signature_keys);
  ASSERT_TRUE(back.request_body.has_value());
  EXPECT_EQ(back.request_body->body_value, 77);
  EXPECT_EQ(std::get<BytesElement>(back.request_body->elements[0]).bytes,
            (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(back.accepted_encodings, request.accepted_encodings);
  EXPECT_EQ(back.net_log_create_info, request.net_log_create_info);
  EXPECT_FALSE(back.net_log_reference_info.has_value());
  EXPECT_EQ(back.aux_record, request.aux_record);
  EXPECT_TRUE(back.upgrade_insecure_redirects);
  EXPECT_FALSE(back.trusted_params.has_value());
}

// The bytes of Get("http://127.0.0.1:9222/json/version") from the record's
// table, as 64-bit words from the record's start: the record, then what its
// pointers reach in the order they are written. `url` is the URL's text.
std::vector<uint64_t> FetchGetWords(const std::string& url) {
  std::vector<uint64_t> words = {
      304,                      // {304, 0}
      304 - 8,                  // method, at 304
      320 - 16,                 // url, at 320
      384 - 24,                 // site_for_cookies, at 384
      2 | 0x40 << 16 | uint64_t{3} << 32,  // the incremental and the
                                           // device-bound-session bits;
                                           // referrer policy 3
      0,                        // no initiator
      480 - 48,                 // navigation_redirect_chain, at 480
      0,                        // no isolated world origin
      488 - 64,                 // referrer, at 488
      512 - 72,                 // headers, at 512
      536 - 80,                 // cors_exempt_headers, at 536
      0,                        // load_flags, resource_type
      4,                        // priority 4, cors_preflight_policy 0
      1 | uint64_t{2} << 32,    // mode 1, credentials_mode 2
      0,                        // redirect_mode, destination
      560 - 120,                // aux_text_1, at 560
      568 - 128,                // accept_signature_keys, at 568
      0,                        // no body
      0,                        // aux_value_2, aux_value_3
      0, 0, 0, 0,               // 152-176: absent
      uint64_t{3} << 32,        // original_destination 0, address space 3
      0, 0, 0, 0, 0, 0, 0,      // 192-240: absent
      uint64_t{4} << 32,        // aux_mode 0, aux_value_4 4
      0,                        // attribution_eligibility
      0, 0,                     // 264, 272: absent
      576 - 280,                // socket tag, at 576
      0, 0,                     // 288, 296: absent
      11 | uint64_t{3} << 32,   // 304: "GET"
      'G' | 'E' << 8 | 'T' << 16,
      16, 8,                    // 320: URL record, its text at 336
      (8 + url.size()) | uint64_t{url.size()} << 32,
  };
  for (size_t i = 0; i < url.size(); i += 8) {
    uint64_t word = 0;
    for (size_t k = 0; k < 8 && i + k < url.size(); ++k) {
      word |= uint64_t{static_cast<uint8_t>(url[i + k])} << (8 * k);
    }
    words.push_back(word);
  }
  const uint64_t tail[] = {
      24, 408 - 392, 0,         // 384: site for cookies, its site at 408
      16, 424 - 416,            // 408: site, its origin at 424
      40, 464 - 432, 472 - 440, 0, 0,  // 424: origin, "" and "", no nonce
      8, 8,                     // 464, 472: the two empty texts
      8,                        // 480: the empty redirect chain
      16, 8, 8,                 // 488: referrer and its empty text
      16, 8, 8,                 // 512: headers and their empty list
      16, 8, 8,                 // 536: exempt headers and their list
      8,                        // 560: aux_text_1 ""
      8,                        // 568: no signature keys
      8,                        // 576: the socket tag, a header alone
  };
  words.insert(words.end(), std::begin(tail), std::end(tail));
  return words;
}

TEST_F(URLRequestRecordTest, TheInProcessTokenNeverTravels) {
  const std::string url = "http://127.0.0.1:9222/json/version";
  ASSERT_EQ(url.size(), 34u);  // the text fills 5 words
  ResourceRequest request = Get(url);
  request.aux_token_6 = TokenRecord{0x1111, 0x2222};
  auto w = WriteRequest(request);
  EXPECT_EQ(w->Tail(), FetchGetWords(url));
  EXPECT_EQ(Check(w->Tail(), &ValidateURLRequestRecord), "");

  // Read into a record that holds a token of its own: the wire has none, so
  // the read record has none either.
  ResourceRequest back;
  back.aux_token_6 = TokenRecord{0x3333, 0x4444};
  ASSERT_TRUE(ReadURLRequestRecord(w->data(), &w->message, &back));
  EXPECT_FALSE(back.aux_token_6.has_value());
  EXPECT_EQ(back.url, request.url);
  EXPECT_EQ(back.priority, 4);

  // Moving keeps it.
  ResourceRequest moved = std::move(request);
  EXPECT_EQ(moved.aux_token_6, (TokenRecord{0x1111, 0x2222}));
}

TEST_F(URLRequestRecordTest, SixValuedListSwapsFourAndFive) {
  ResourceRequest request = Get("https://a.test/");
  request.accepted_encodings = std::vector<uint32_t>{3, 4, 5};
  auto w = WriteRequest(request);
  const uint64_t list = w->Target(224);
  EXPECT_EQ(w->U32(list + 8), 3u);
  EXPECT_EQ(w->U32(list + 12), 5u);
  EXPECT_EQ(w->U32(list + 16), 4u);
  std::vector<uint64_t> words = w->Tail();
  SetU32(&words, list + 16, 6);
  EXPECT_EQ(Check(words, &ValidateURLRequestRecord), kEnum);
}

TEST_F(URLRequestRecordTest, BrokenRecordsRefused) {
  // Non-nullable pointers by field number and offset, from the table.
  const struct {
    int field;
    size_t offset;
  } required[] = {{1, 8},   {2, 16},  {3, 24},  {6, 48},  {8, 64},
                  {10, 72}, {11, 80}, {22, 120}, {23, 128}, {64, 280}};
  ResourceRequest request = Get("https://a.test/");
  auto w = WriteRequest(request);
  const std::vector<uint64_t> words = w->Tail();
  for (const auto& r : required) {
    SCOPED_TRACE(r.field);
    std::vector<uint64_t> broken = words;
    SetWord(&broken, r.offset, 0);
    EXPECT_EQ(Check(broken, &ValidateURLRequestRecord), NullField(r.field));
  }
  // Each enumeration at the top of its range passes, one above fails.
  const struct {
    size_t offset;
    uint32_t highest;
  } enums[] = {{36, 7},  {96, 5},   {100, 1},  {104, 4},  {108, 3},  {112, 2},
               {116, 28}, {184, 28}, {188, 3}, {248, 1}, {252, 4}, {256, 5}};
  for (const auto& e : enums) {
    SCOPED_TRACE(e.offset);
    std::vector<uint64_t> broken = words;
    SetU32(&broken, e.offset, e.highest);
    EXPECT_EQ(Check(broken, &ValidateURLRequestRecord), "");
    SetU32(&broken, e.offset, e.highest + 1);
    EXPECT_EQ(Check(broken, &ValidateURLRequestRecord), kEnum);
  }
  // A record of 296 bytes at version 0.
  std::vector<uint64_t> short_record = words;
  SetU32(&short_record, 0, 296);
  EXPECT_EQ(Check(short_record, &ValidateURLRequestRecord),
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER");
  // An empty redirect chain is a list header alone, and valid.
  EXPECT_EQ(w->U64(w->Target(48)), 8u);
}

TEST_F(URLRequestRecordTest, OverlongURLTravelsEmptyAndIsRefused) {
  const std::string prefix = "https://a.test/";
  std::string longest = prefix + std::string(2097152 - prefix.size(), 'a');
  ResourceRequest request = Get(longest);
  auto w = WriteRequest(request);
  EXPECT_EQ(w->U32(w->Target(w->Target(16) + 8) + 4), 2097152u);
  ResourceRequest back;
  ASSERT_TRUE(ReadURLRequestRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back.url.url, longest);

  ResourceRequest over = Get(longest + "a");
  auto o = WriteRequest(over);
  EXPECT_EQ(o->U32(o->Target(o->Target(16) + 8) + 4), 0u);
}

TEST_F(URLRequestRecordTest, WriterStopsOnValuesWithoutWireForm) {
  ResourceRequest priority = Get("https://a.test/");
  priority.priority = 6;
  EXPECT_DEATH(WriteRequest(priority), "enum value 6 outside its set");
  ResourceRequest listed = Get("https://a.test/");
  listed.accepted_encodings = std::vector<uint32_t>{6};
  EXPECT_DEATH(WriteRequest(listed), "value 6 has no wire form");
}

}  // namespace
}  // namespace network::lumom

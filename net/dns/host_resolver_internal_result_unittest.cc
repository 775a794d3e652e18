/*
 * Pins down the exact JSON of the results, their name normalisation, and what Clone keeps. Most
 * cases build a result, turn it into a dictionary with ToValue and compare either the whole text
 * or single keys found in it. The last case checks how a failure is combined with results saved
 * earlier.
 */
#include "net/dns/host_resolver_internal_result.h"

#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

using Source = HostResolverInternalResult::Source;

// Large enough to overflow 32 bits, so the expected JSON shows the expiry as a string and not as a
// number.
const base::WallTime kWall = base::WallTime::FromMicroseconds(13'000'000'123);
const base::MonotonicTime kTicks = base::MonotonicTime::FromMicroseconds(77);

// A failed write gives an empty string, which matches none of the literal JSON texts below, so the
// failure shows up as a mismatch.
std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, dict).value_or("");
}

TEST(HostResolverInternalResultTest, DataValueForm) {
  HostResolverInternalDataResult empty("Example.COM", DnsQueryType::A, kTicks,
                                       kWall, Source::DNS, {}, {}, {});
  EXPECT_EQ("example.com", empty.domain_name());
  // The expected keys stand in alphabetical order, not in the order ToValue sets them. The
  // monotonic expiry, 77, must not appear at all.
  EXPECT_EQ(
      R"({"domain_name":"example.com","endpoints":[],"hosts":[],)"
      R"("query_type":"A","source":"dns","strings":[],)"
      R"("timed_expiration":"13000000123","type":"data"})",
      Json(empty.ToValue()));

  // One entry in each list shows the form of the elements: endpoints and hosts become
  // dictionaries, strings stay plain text.
  HostResolverInternalDataResult full(
      "x.test", DnsQueryType::SRV, std::nullopt, kWall, Source::HOSTS,
      {IPEndPoint(IPAddress(1, 2, 3, 4), 80)}, {"t"},
      {HostAndPort("h.test", 443)});
  EXPECT_EQ(
      R"({"domain_name":"x.test","endpoints":[{"address":"1.2.3.4",)"
      R"("port":80}],"hosts":[{"host":"h.test","port":443}],)"
      R"("query_type":"SRV","source":"hosts","strings":["t"],)"
      R"("timed_expiration":"13000000123","type":"data"})",
      Json(full.ToValue()));
  auto clone = full.Clone();
  EXPECT_EQ(Json(full.ToValue()), Json(clone->ToValue()));
  // The JSON leaves out the monotonic expiry, so comparing texts cannot show whether Clone kept it
  // empty; it is tested separately.
  EXPECT_FALSE(clone->expiration());
}

TEST(HostResolverInternalResultTest, ErrorWithoutExpiries) {
  HostResolverInternalErrorResult error("e.test", DnsQueryType::AAAA,
                                        std::nullopt, std::nullopt,
                                        Source::UNKNOWN, ERR_NAME_NOT_RESOLVED);
  // Without a wall-clock expiry the key disappears instead of being written as null.
  EXPECT_EQ(
      R"({"domain_name":"e.test","error":-105,"query_type":"AAAA",)"
      R"("source":"unknown","type":"error"})",
      Json(error.ToValue()));
  // Cloning has to work here although there is no expiry, which would be fatal for the other
  // kinds.
  auto clone = error.Clone();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, clone->AsError().error());
  EXPECT_FALSE(clone->timed_expiration());
}

TEST(HostResolverInternalResultTest, MetadataKeepsWeightOrder) {
  HostResolverInternalMetadataResult::Metadatas metadatas;
  EndpointMetadata a, b, c;
  a.target_name = "a";
  b.target_name = "b";
  c.target_name = "c";
  // Inserted as 2, 1, 1 so that sorting is visible. Keys sort upwards and the equal keys keep
  // their order, b before c, which gives "1b1c2a".
  metadatas.emplace(2, a);
  metadatas.emplace(1, b);
  metadatas.emplace(1, c);
  HostResolverInternalMetadataResult result("m.test", DnsQueryType::HTTPS,
                                            kTicks, kWall, Source::DNS,
                                            std::move(metadatas));
  base::DictValue value = result.ToValue();
  const base::ListValue* list = base::DictFindList(value, "metadatas");
  ASSERT_TRUE(list);
  std::string order;
  for (const base::Value& entry : *list) {
    const base::DictValue& dict = base::ValueGetDict(entry);
    order += std::to_string(*base::DictFindInt(dict, "metadata_weight")) +
             *base::DictFindStringByPath(dict, "metadata_value.target_name");
  }
  EXPECT_EQ("1b1c2a", order);
  // Three entries under two distinct keys: a copy that merged equal weights would have only two.
  EXPECT_EQ(3u, result.Clone()->AsMetadata().metadatas().size());
}

TEST(HostResolverInternalResultTest, Names) {
  HostResolverInternalAliasResult alias("Alias.Test", DnsQueryType::A, kTicks,
                                        kWall, Source::DNS, "TARGET.test");
  EXPECT_EQ("alias.test", alias.domain_name());
  EXPECT_EQ("target.test", alias.alias_target());
  // Address literals keep their spelling, unlike CanonicalizeNameIfAble.
  HostResolverInternalAliasResult literal("0x7f.1", DnsQueryType::A, kTicks,
                                          kWall, Source::DNS, "[::1]");
  EXPECT_EQ("0x7f.1", literal.domain_name());
  EXPECT_EQ("[::1]", literal.alias_target());
  EXPECT_EQ(R"("alias")",
            "\"" + *base::DictFindString(alias.ToValue(), "type") + "\"");
  // The dictionary is a temporary that lives until the end of the full expression, so the pointer
  // into it may be used inside this statement but not kept.
  EXPECT_EQ("target.test",
            *base::DictFindString(alias.Clone()->ToValue(), "alias_target"));
}

TEST(HostResolverInternalResultTest, DnsTaskFailureParams) {
  HostResolverInternalErrorResult failure("f.test", DnsQueryType::A,
                                          std::nullopt, std::nullopt,
                                          Source::DNS, ERR_TIMED_OUT);
  HostResolverInternalResultSet saved;
  base::DictValue alone = DnsTaskFailureParams(failure, saved);
  EXPECT_TRUE(base::DictFindDict(alone, "failure_result"));
  EXPECT_FALSE(base::DictFindList(alone, "saved_results"));
  // The clone is a separate object owned by the set, so it counts as a saved result although its
  // content equals that of the failure.
  saved.insert(failure.Clone());
  base::DictValue with = DnsTaskFailureParams(failure, saved);
  ASSERT_TRUE(base::DictFindList(with, "saved_results"));
  EXPECT_EQ(1u, base::DictFindList(with, "saved_results")->size());
}

}  // namespace
}  // namespace net

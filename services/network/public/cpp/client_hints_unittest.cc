/*
 * Checks the hint list parser against a table of headers, then checks that the two lookup maps are
 * complete and sorted, which the parser's binary search relies on.
 */
#include "services/network/public/cpp/client_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace network {
namespace {

using T = ClientHintType;

TEST(ClientHintsTest, ParsesTokenLists) {
  struct Case {
    const char* header;
    std::optional<std::vector<ClientHintType>> expected;
  };
  // An empty vector and nullopt mean different things: "" and "foo" are valid lists that name no
  // known hint, while "dpr," and "()" are refused outright. Parameters such as v=1 are ignored.
  const Case cases[] = {
      {"Sec-CH-UA-Model, dpr", std::vector<T>{T::kUAModel, T::kDprDeprecated}},
      {"sec-ch-ua, foo, sec-ch-ua", std::vector<T>{T::kUA, T::kUA}},
      {"foo", std::vector<T>{}},
      {"", std::vector<T>{}},
      {"sec-ch-ua;v=1", std::vector<T>{T::kUA}},
      {"(sec-ch-ua)", std::vector<T>{T::kUA}},
      {"save-data, sec-ch-prefers-reduced-transparency",
       std::vector<T>{T::kSaveData, T::kPrefersReducedTransparency}},
      {"(sec-ch-ua dpr)", std::nullopt},
      {"()", std::nullopt},
      {"\"dpr\"", std::nullopt},
      {"dpr, 1", std::nullopt},
      {",,", std::nullopt},
      {"dpr,", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseClientHintsHeader(c.header), c.expected) << c.header;
  }
}

TEST(ClientHintsTest, TablesHoldEveryNamedHintOnce) {
  const ClientHintToNameMap& to_name = GetClientHintToNameMap();
  // The values 0 to 30 are 31 numbers, less the four retired ones.
  ASSERT_EQ(to_name.size(), 27u);
  EXPECT_EQ(to_name.back().first, T::kPrefersReducedTransparency);
  auto find = [&](int32_t value) {
    for (const auto& [type, name] : to_name) {
      if (static_cast<int32_t>(type) == value) return std::string(name);
    }
    return std::string("<none>");
  };
  EXPECT_EQ(find(25), "sec-ch-ua-wow64");
  for (int32_t retired : {7, 17, 24, 26}) EXPECT_EQ(find(retired), "<none>");
  // Strictly rising neighbours prove both the order and that no type occurs twice.
  for (size_t i = 1; i < to_name.size(); ++i)
    EXPECT_LT(to_name[i - 1].first, to_name[i].first);

  const ClientHintNameToTypeMap& to_type = GetClientHintNameToTypeMap();
  ASSERT_EQ(to_type.size(), 27u);
  // A plain comparison is enough, as the names in the table are all lower case.
  for (size_t i = 1; i < to_type.size(); ++i)
    EXPECT_LT(to_type[i - 1].first, to_type[i].first);
}

}  // namespace
}  // namespace network

#include "webdriver/common/session_utils.h"

#include <set>
#include <string>

#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

TEST(SessionUtilsTest, SessionIdsAreThirtyTwoHexDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = MakeSessionId();
    ASSERT_EQ(32u, id.size()) << id;
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"))
        << id;
    ids.insert(id);
  }
  EXPECT_EQ(50u, ids.size());
}

TEST(SessionUtilsTest, OptionalReaders) {
  std::optional<base::DictValue> dict = base::JsonReadDict(
      R"({"i": 3, "d": 3.0, "f": 3.5, "big": 2147483648.0, "s": "3",
          "safe": 9007199254740991.0, "unsafe": 9007199254740992.0,
          "n": {"b": true}})",
      base::JSON_READ_STRICT);
  ASSERT_TRUE(dict);
  struct IntCase {
    const char* path;
    bool ok;
    int32_t value;
  } int_cases[] = {{"i", true, 3},     {"d", true, 3},   {"f", false, -1},
                   {"big", false, -1}, {"s", false, -1}, {"absent", true, -1}};
  for (const IntCase& test : int_cases) {
    int32_t value = -1;
    bool present = false;
    EXPECT_EQ(test.ok, ReadOptionalInt(*dict, test.path, &value, &present))
        << test.path;
    EXPECT_EQ(test.value, value) << test.path;
    EXPECT_EQ(std::string(test.path) != "absent", present) << test.path;
  }
  int64_t safe = 0;
  EXPECT_TRUE(ReadOptionalSafeInt(*dict, "safe", &safe));
  EXPECT_EQ(9007199254740991, safe);
  EXPECT_FALSE(ReadOptionalSafeInt(*dict, "unsafe", &safe));
  bool flag = false;
  EXPECT_TRUE(ReadOptionalBool(*dict, "n.b", &flag));
  EXPECT_TRUE(flag);
  double number = 0;
  EXPECT_TRUE(ReadOptionalDouble(*dict, "i", &number));
  EXPECT_EQ(3.0, number);
  std::string text;
  EXPECT_FALSE(ReadOptionalString(*dict, "i", &text));
  const base::DictValue* nested = nullptr;
  EXPECT_TRUE(ReadOptionalDict(*dict, "n", &nested));
  EXPECT_NE(nullptr, nested);
  const base::ListValue* list = nullptr;
  EXPECT_FALSE(ReadOptionalList(*dict, "n", &list));

  base::DictValue out;
  ASSERT_TRUE(WriteSafeInt(out, "a.small", 2147483647));
  ASSERT_TRUE(WriteSafeInt(out, "a.large", 2147483648));
  EXPECT_EQ(base::ValueKind::kInt,
            base::DictFindByPath(out, "a.small")->kind());
  EXPECT_EQ(base::ValueKind::kDouble,
            base::DictFindByPath(out, "a.large")->kind());
  EXPECT_EQ(1.0, ConvertCentimetersToInches(2.54));
}

TEST(SessionUtilsTest, Base64IgnoresNewlines) {
  std::string bytes;
  EXPECT_TRUE(Base64DecodeIgnoringNewlines("aGVs\nbG8=\n", &bytes));
  EXPECT_EQ("hello", bytes);
  EXPECT_FALSE(Base64DecodeIgnoringNewlines("not base64!", &bytes));
}

TEST(SessionUtilsTest, RetryingTempDirRemovesItsDirectory) {
  base::FilePath path;
  {
    RetryingTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir("session_utils_test"));
    path = dir.GetPath();
    ASSERT_TRUE(base::WriteFile(path.Append("inner.txt"), "x"));
  }
  EXPECT_FALSE(base::PathExists(path));
}

TEST(SessionUtilsTest, RetryingTempDirDeletesBeforeItGoes) {
  RetryingTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("session_utils_test"));
  const base::FilePath path = dir.GetPath();
  ASSERT_TRUE(base::CreateDirectory(path.Append("a").Append("b")));
  ASSERT_TRUE(base::WriteFile(path.Append("a").Append("b").Append("c"), "x"));
  EXPECT_TRUE(dir.Delete());
  EXPECT_FALSE(base::PathExists(path));
  // The path is given up: a directory made there later is not the owner's.
  EXPECT_TRUE(dir.GetPath().empty());
  EXPECT_TRUE(dir.Delete());
}

}  // namespace
}  // namespace webdriver

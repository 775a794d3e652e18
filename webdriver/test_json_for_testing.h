// JSON in tests: documents written as text, and values compared as text.

#ifndef WEBDRIVER_TEST_JSON_FOR_TESTING_H_
#define WEBDRIVER_TEST_JSON_FOR_TESTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace webdriver::test_json {

// The dictionary `json` holds; a failed expectation and an empty
// dictionary when it is not one.
inline base::DictValue Dict(std::string_view json) {
  std::optional<base::DictValue> dict =
      base::JsonReadDict(json, base::JSON_READ_STRICT);
  EXPECT_TRUE(dict) << json;
  return dict ? std::move(*dict) : base::DictValue();
}

// The JSON text of `value` ("?" when it cannot be written).
inline std::string Json(base::ValueRef value) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, value).value_or("?");
}

// The canonical text of a JSON document (dictionaries sorted by key), so
// that expected documents can be written in any key order.
inline std::string Canonical(std::string_view json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT);
  EXPECT_TRUE(value) << json;
  return value ? Json(*value) : std::string();
}

}  // namespace webdriver::test_json

#endif  // WEBDRIVER_TEST_JSON_FOR_TESTING_H_

#include "webdriver/storage_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, StorageScriptsNameTheirStorage) {
  using StorageBody = CommandStatus (*)(const char*, Session*, WebView*,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*);
  struct Case {
    StorageBody body;
    const char* storage;
    const char* params;
    const char* script;
    const char* args;
  } cases[] = {
      {&ExecuteGetStorageKeys, "localStorage", "{}",
       "var keys = [];var storage = localStorage;for (var i = 0; i < "
       "storage.length; i++) {  keys.push(storage.key(i));}keys",
       ""},
      {&ExecuteSetStorageItem, "localStorage", R"({"key": "a", "value": "1"})",
       "function(key, value) { localStorage[key] = value; }", R"(["a","1"])"},
      {&ExecuteClearStorage, "sessionStorage", "{}", "sessionStorage.clear()",
       ""},
      {&ExecuteGetStorageItem, "sessionStorage", R"({"key": "a"})",
       "function(key) { return sessionStorage[key]; }", R"(["a"])"},
      {&ExecuteRemoveStorageItem, "localStorage", R"({"key": "a"})",
       "function(key) { localStorage.removeItem(key) }", R"(["a"])"},
      {&ExecuteGetStorageSize, "sessionStorage", "{}", "sessionStorage.length",
       ""},
  };
  session_.SwitchToSubFrame("frame-1", "m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Deadline deadline;
    page_->calls.clear();
    ASSERT_TRUE(c.body(c.storage, &session_, page_, ParseDict(c.params),
                       &value_, &deadline)
                    .IsOk());
    ASSERT_EQ(1u, page_->calls.size());
    EXPECT_EQ(c.script, page_->calls[0].script);
    EXPECT_EQ(c.args, page_->calls[0].args);
    EXPECT_EQ("frame-1", page_->calls[0].frame);
  }

  page_->calls.clear();
  Deadline deadline;
  EXPECT_EQ("invalid argument: 'key' must be a string",
            ExecuteSetStorageItem("localStorage", &session_, page_,
                                  ParseDict(R"({"value": 1})"), &value_,
                                  &deadline)
                .message());
  EXPECT_EQ("invalid argument: 'value' must be a string",
            ExecuteSetStorageItem("localStorage", &session_, page_,
                                  ParseDict(R"({"key": "a", "value": 1})"),
                                  &value_, &deadline)
                .message());
  EXPECT_TRUE(page_->calls.empty());
}

}  // namespace
}  // namespace webdriver

#include "webdriver/screenshot_commands.h"

#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

TEST_F(WindowCommandsTest, ScreenshotRetriesOnceExceptForDialogs) {
  struct Case {
    std::vector<CommandStatus> results;
    int32_t expected_code;
    int expected_captures;
  } cases[] = {
      {{}, kOk, 1},
      {{CommandStatus::UnknownError()}, kOk, 2},
      {{CommandStatus::UnknownError(), CommandStatus::UnexpectedAlertOpen()},
       kUnexpectedAlertOpen,
       2},
      {{CommandStatus::UnexpectedAlertOpen()}, 105, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_code);
    page_->screenshots = 0;
    page_->screenshot_results.assign(c.results.begin(), c.results.end());
    EXPECT_EQ(c.expected_code, Run(&ExecuteScreenshot).code());
    EXPECT_EQ(c.expected_captures, page_->screenshots);
    EXPECT_EQ(c.expected_code == kOk ? "\"iVBORw0KGgo=\"" : "<none>",
              ValueJson());
  }
  EXPECT_EQ("page", browser_->brought_to_front.back());
}

TEST_F(WindowCommandsTest, FullPageScreenshotResizesAndRestores) {
  auto owned = std::make_unique<MetricsPage>();
  MetricsPage* page = owned.get();
  page_ = browser_->AddView(std::move(owned));

  auto methods = [page] {
    std::string text;
    for (const FakeWebView::SentCommand& command : page->sent)
      text += command.method + " " + ToJson(command.params) + ";";
    return text;
  };
  ASSERT_TRUE(Run(&ExecuteFullPageScreenshot).IsOk());
  EXPECT_EQ(
      "Page.getLayoutMetrics {};"
      R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":1,"height":900,"mobile":false,"width":1281};)"
      "Emulation.clearDeviceMetricsOverride {};",
      methods());

  // A failed capture still puts the page's size back.
  page->sent.clear();
  page->screenshot_results = {CommandStatus::UnknownError("one"),
                              CommandStatus::UnknownError("two")};
  CommandStatus status = Run(&ExecuteFullPageScreenshot);
  EXPECT_EQ("unknown error: two", status.message());
  EXPECT_NE(std::string::npos,
            methods().find("Emulation.clearDeviceMetricsOverride"));

  struct Case {
    const char* metrics;
    const char* error;
  } cases[] = {
      {R"({"contentSize": {"width": "1", "height": 9}})", "invalid width type"},
      {R"({"contentSize": {"width": 0, "height": 9}})", "invalid width 0"},
      {R"({"contentSize": {"width": 9}})", "invalid height type"},
      {R"({"contentSize": {"width": 9, "height": 0.0}})", "invalid height 0"},
  };
  for (const Case& c : cases) {
    page->metrics = c.metrics;
    EXPECT_EQ(std::string("unknown error: ") + c.error,
              Run(&ExecuteFullPageScreenshot).message());
  }
}

TEST_F(WindowCommandsTest, PrintSendsTheCheckedOptions) {
  ASSERT_TRUE(Run(&ExecutePrint).IsOk());
  EXPECT_EQ("\"JVBERi0=\"", ValueJson());
  base::DictValue sent = ParseDict(page_->pdf_params);
  EXPECT_EQ(false, base::DictFindBool(sent, "landscape"));
  EXPECT_EQ(8.5, base::DictFindDouble(sent, "paperWidth"));
  EXPECT_EQ("", *base::DictFindString(sent, "pageRanges"));
  EXPECT_EQ("ReturnAsBase64", *base::DictFindString(sent, "transferMode"));

  page_->pdf_params.clear();
  EXPECT_EQ("invalid argument: 'scale' must not be < 0.1 or > 2",
            Run(&ExecutePrint, R"({"scale": 2.01})").message());
  EXPECT_EQ("", page_->pdf_params);
}

}  // namespace
}  // namespace webdriver

#include "webdriver/server/reply_encoding.h"

#include <memory>
#include <string>

#include "base/json/json_reader.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

std::string HeaderText(const net::ServerResponse& response) {
  std::string text;
  for (const auto& [name, value] : response.headers())
    text += name + ":" + value + "\n";
  return text;
}

base::DictValue ParseBody(const net::ServerResponse& response) {
  std::optional<base::DictValue> body =
      base::JsonReadDict(response.body(), base::JSON_READ_STRICT);
  EXPECT_TRUE(body.has_value()) << response.body();
  return body ? std::move(*body) : base::DictValue();
}

TEST(ReplyEncodingTest, W3cErrorNameAndHttpStatusOfEveryCode) {
  struct Case {
    int32_t code;
    const char* error;
    int http_status;
  } cases[] = {
      {6, "invalid session id", 404},
      {7, "no such element", 404},
      {8, "no such frame", 404},
      {9, "unknown command", 404},
      {10, "stale element reference", 404},
      {11, "element not interactable", 400},
      {12, "invalid element state", 400},
      {13, "unknown error", 500},
      {17, "javascript error", 500},
      {19, "invalid selector", 400},
      {21, "timeout", 500},
      {23, "no such window", 404},
      {24, "invalid cookie domain", 400},
      {25, "unable to set cookie", 500},
      {26, "unexpected alert open", 500},
      {27, "no such alert", 404},
      {28, "script timeout", 500},
      {32, "invalid selector", 400},
      {33, "session not created", 500},
      {34, "move target out of bounds", 500},
      {60, "element not interactable", 400},
      {61, "invalid argument", 400},
      {62, "no such cookie", 404},
      {64, "element click intercepted", 400},
      {65, "no such shadow root", 404},
      {66, "detached shadow root", 404},
      {100, "vellum not reachable", 500},
      {101, "no such execution context", 400},
      {102, "disconnected", 500},
      {103, "tab crashed", 500},
      {104, "target frame detached", 404},
      {106, "aborted by navigation", 500},
      {107, "test error", 500},
      {405, "unsupported operation", 500},
      {63, "<unknown>", 500},
      {105, "<unknown>", 500},
      {-5, "<unknown>", 500},
  };
  for (const Case& c : cases) {
    CommandStatus status(c.code, "details");
    auto response = BuildW3cReply(status, base::ValueNewOnHeap(
                                              base::ValueFromInt(1)));
    EXPECT_EQ(c.http_status, response->status_code()) << c.code;
    base::DictValue body = ParseBody(*response);
    const base::DictValue* value = base::DictFindDict(body, "value");
    ASSERT_TRUE(value) << c.code;
    // "data" joins for an open dialog.
    EXPECT_EQ(c.code == kUnexpectedAlertOpen ? 4u : 3u, base::DictSize(*value))
        << c.code;
    EXPECT_EQ(c.error, *base::DictFindString(*value, "error")) << c.code;
    EXPECT_EQ(std::string(c.error) + ": details",
              *base::DictFindString(*value, "message"));
    EXPECT_EQ(status.stack_trace(), *base::DictFindString(*value, "stacktrace"));
  }
}

TEST(ReplyEncodingTest, W3cSuccess) {
  auto response = BuildW3cReply(CommandStatus::Ok(), nullptr);
  EXPECT_EQ(200, response->status_code());
  EXPECT_EQ("{\"value\":null}", response->body());
  EXPECT_EQ(
      "Content-Length:14\n"
      "Content-Type:application/json; charset=utf-8\n"
      "cache-control:no-cache\n",
      HeaderText(*response));

  base::DictValue result;
  base::DictSetDouble(result, "whole", 3.0);
  base::DictSetDouble(result, "half", 3.5);
  response = BuildW3cReply(
      CommandStatus::Ok(),
      base::ValueNewOnHeap(base::ValueFromDict(std::move(result))));
  EXPECT_EQ("{\"value\":{\"half\":3.5,\"whole\":3}}", response->body());
}

TEST(ReplyEncodingTest, W3cUnexpectedAlertCarriesTheDialogText) {
  struct Case {
    const char* details;
    const char* text;
  } cases[] = {
      {"{Alert text : Are you sure?}", "Are you sure?"},
      {"no braces at all", ""},
      {"only {open", ""},
      {"{no colon}", "{no colon"},
      {"{x:}", "{x:"},
      {"close} before {Alert text : late", "late"},
  };
  for (const Case& c : cases) {
    auto response =
        BuildW3cReply(CommandStatus::UnexpectedAlertOpen(c.details), nullptr);
    base::DictValue body = ParseBody(*response);
    const std::string* text =
        base::DictFindStringByPath(body, "value.data.text");
    ASSERT_TRUE(text) << c.details;
    EXPECT_EQ(c.text, *text) << c.details;
  }
}

TEST(ReplyEncodingTest, LegacyForm) {
  auto response =
      BuildLegacyReply("session/abc/url", CommandStatus::Ok(), nullptr, "abc");
  EXPECT_EQ(200, response->status_code());
  EXPECT_EQ("{\"sessionId\":\"abc\",\"status\":0,\"value\":null}",
            response->body());
  EXPECT_EQ(
      "Content-Length:43\nContent-Type:application/json; charset=utf-8\n",
      HeaderText(*response));

  // Errors keep HTTP 200 and say which driver answered.
  response = BuildLegacyReply(
      "session/abc/element", CommandStatus::NoSuchElement("#x"),
      base::ValueNewOnHeap(base::ValueFromInt(5)), "abc");
  EXPECT_EQ(200, response->status_code());
  base::DictValue body = ParseBody(*response);
  EXPECT_EQ(7, base::DictFindInt(body, "status"));
  EXPECT_EQ("abc", *base::DictFindString(body, "sessionId"));
  EXPECT_EQ("no such element: #x\n  (" + DriverInfoText() + ")",
            *base::DictFindStringByPath(body, "value.message"));
  EXPECT_EQ(1u, base::DictSize(*base::DictFindDict(body, "value")));
  EXPECT_EQ(0u, DriverInfoText().find("Driver info: ziveziverovu="));

  // An unknown command is plain text with status 501.
  response = BuildLegacyReply(
      "session/abc/nosuch", CommandStatus::UnknownCommand("x"), nullptr, "abc");
  EXPECT_EQ(501, response->status_code());
  EXPECT_EQ("unimplemented command: session/abc/nosuch", response->body());
  EXPECT_EQ("Content-Length:41\nContent-Type:text/plain\n",
            HeaderText(*response));
}

}  // namespace
}  // namespace webdriver

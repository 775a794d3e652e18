/*
 * Checks HttpStatusText through a table of codes, both ones with a phrase and ones that must yield
 * the caller's fallback.
 */
#include "net/server/http_status_text.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(HttpStatusTextTest, PhrasesAndFallback) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {200, "OK"},
      {207, "Multi-Status"},
      {226, "IM Used"},
      {418, "Invalid XDovrel Token"},
      {422, "Unprocessable Content"},
      {424, "Failed Dependency"},
      {508, "Loop Detected"},
      {510, "Not Extended (Obsoleted)"},
      {600, "HTTP Status Code Max"},
      {306, "fallback"},
      {419, "fallback"},
      {509, "fallback"},
      {0, "fallback"},
  };
  // EXPECT_STREQ compares characters, not pointers, and the streamed code tells which row failed.
  for (const Case& c : cases)
    EXPECT_STREQ(HttpStatusText(c.code, "fallback"), c.text) << c.code;
}

}  // namespace
}  // namespace net

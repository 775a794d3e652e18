/*
 * Runs the MIME helpers over tables of inputs and expected results, streaming the input into the
 * message so that a failing row names itself. The tables also pin down leniency: a content type
 * with broken parameters still parses, while splitting a type into halves rejects stray
 * characters.
 */
#include "net/base/mime_util.h"

#include "gtest/gtest.h"

namespace net {
namespace {

struct ContentTypeCase {
  const char* text;
  bool ok;
  const char* type;
  MimeTypeParameters parameters;
};

TEST(MimeUtilTest, ParseContentTypeText) {
  const ContentTypeCase cases[] = {
      {"text/html", true, "text/html", {}},
      {"  \ttext/html ; charset=utf-8", true, "text/html",
       {{"charset", "utf-8"}}},
      {"text/html;charset=\"a\\\"b\" x", true, "text/html",
       {{"charset", "a\"b"}}},
      {"/", true, "/", {}},
      {"texthtml", false, "", {}},
      {"text (comment)/html", false, "", {}},  // '/' after the type ends
      {"text/html(comment)", true, "text/html", {}},
      {"a/b; x=1 ;y=2  ; z", true, "a/b", {{"x", "1"}, {"y", "2"}}},
      {"a/b;x=;y=2", true, "a/b", {{"y", "2"}}},
      {"a/b;novalue;k=v", true, "a/b", {{"k", "v"}}},
      {"a/b;K=1;K=2", true, "a/b", {{"K", "1"}, {"K", "2"}}},
      {"a/b;name =v", true, "a/b", {{"name ", "v"}}},
      {"a/b;q=\"unterminated", true, "a/b", {{"q", "unterminated"}}},
      {"a/b;q=\"end\\", true, "a/b", {{"q", "end\\"}}},
      {"a/b;q=\"x\" junk;r=s", true, "a/b", {{"q", "x"}, {"r", "s"}}},
      {"a/b;k=", true, "a/b", {}},
      {"a/b;", true, "a/b", {}},
  };
  for (const ContentTypeCase& c : cases) {
    // Both outputs start with junk so that the two outcomes can be told apart: a rejected text has
    // to leave them alone, while an accepted one has to replace them. For "a/b;" the list must end
    // up empty, with the old entry gone.
    std::string type = "untouched";
    MimeTypeParameters parameters = {{"old", "entry"}};
    EXPECT_EQ(c.ok, ParseContentTypeText(c.text, &type, &parameters))
        << c.text;
    if (c.ok) {
      EXPECT_EQ(c.type, type) << c.text;
      EXPECT_EQ(c.parameters, parameters) << c.text;
    } else {
      EXPECT_EQ("untouched", type) << c.text;
      EXPECT_EQ(1u, parameters.size()) << c.text;
    }
  }
  // Both outputs are optional; with null for each, the call still gives its verdict.
  EXPECT_TRUE(ParseContentTypeText("a/b;c=d", nullptr, nullptr));
}

TEST(MimeUtilTest, SplitMimeType) {
  struct Case {
    const char* text;
    bool ok;
    const char* top;
    const char* sub;
  } cases[] = {
      {"text/html", true, "text", "html"},
      {" \ttext/html\r\n", true, "text", "html"},
      {"text /html", false, "", ""},
      {"text/ html", false, "", ""},
      {"text/html/x", false, "", ""},
      {"/html", false, "", ""},
      {"text/", false, "", ""},
      {"te@xt/html", false, "", ""},
      {"vnd.a+b/x-c_d!", true, "vnd.a+b", "x-c_d!"},
  };
  for (const Case& c : cases) {
    // New for each row, so the empty strings expected of a rejected row also show that no half was
    // written: "text/" must not leave "text" in top.
    std::string top;
    std::string sub;
    EXPECT_EQ(c.ok, SplitMimeType(c.text, &top, &sub)) << c.text;
    EXPECT_EQ(c.top, top) << c.text;
    EXPECT_EQ(c.sub, sub) << c.text;
  }
}

TEST(MimeUtilTest, IsValidTopLevelType) {
  for (const char* name : {"application", "audio", "example", "font", "image",
                           "message", "model", "multipart", "text", "video",
                           "IMAGE", "x-a", "X-Custom"}) {
    EXPECT_TRUE(IsValidTopLevelType(name)) << name;
  }
  // The match covers the whole name, so "images" fails although "image" is accepted, and an "x-"
  // prefix needs something after it.
  for (const char* name : {"x-", "x", "", "images", "chemical"}) {
    EXPECT_FALSE(IsValidTopLevelType(name)) << name;
  }
}

TEST(MimeUtilTest, MediaTypeEssence) {
  EXPECT_EQ("text/html", MediaTypeEssence("text/html; charset=utf-8", false));
  EXPECT_EQ("Text/HTML", MediaTypeEssence("Text/HTML", false));
  // The flag decides about a comma list: refused when false, cut to its first entry when true.
  EXPECT_EQ(std::nullopt, MediaTypeEssence("text/html, text/plain", false));
  EXPECT_EQ("text/html", MediaTypeEssence("text/html, text/plain", true));
  EXPECT_EQ("a/b", MediaTypeEssence("a/b;x,y", true));
  EXPECT_EQ(std::nullopt, MediaTypeEssence("nonsense", false));
  EXPECT_EQ(std::nullopt, MediaTypeEssence(";text/html", false));
}

}  // namespace
}  // namespace net

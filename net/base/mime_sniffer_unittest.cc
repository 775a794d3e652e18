/*
 * Checks the sniffing tables and the functions that read them. The two long tables are spelled out
 * again in hex, decoded by FromHex and compared row by row in order, because the first matching
 * row wins. The later tests run lists of small inputs through the matcher, the sniffing gate and
 * the full sniffer, checking the chosen type and whether the answer is final. They share constant
 * rows and helpers but no mutable state, so their order does not matter.
 */
#include "net/base/mime_sniffer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace net {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A row as the tables are published: MIME type, pattern and mask in hex.
struct HexRow {
  const char* mime_type;
  const char* pattern_hex;
  const char* mask_hex;
};

// Expects two hex digits per byte and one separator between bytes, hence the step of three: "4D
// 5A" is read at offsets 0 and 3 and ends at 6, giving two bytes. Empty input gives an empty
// string, which is how a row without a mask compares equal to an empty view.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 3) {
    bytes.push_back(static_cast<char>(
        std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Order is part of the expectation: the long PostScript row starting "25 21" must stay above the
// two-byte "25 21" row for plain text, which would otherwise claim the same content.
constexpr HexRow kMainRows[] = {
    {"application/pdf", "25 50 44 46 2D", ""},
    {"application/postscript", "25 21 50 53 2D 41 64 6F 62 65 2D", ""},
    {"image/gif", "47 49 46 38 37 61", ""},
    {"image/gif", "47 49 46 38 39 61", ""},
    {"image/png", "89 50 4E 47 0D 0A 1A 0A", ""},
    {"image/jpeg", "FF D8 FF", ""},
    {"image/bmp", "42 4D", ""},
    {"text/plain", "23 21", ""},
    {"text/plain", "25 21", ""},
    {"text/plain", "46 72 6F 6D", ""},
    {"text/plain", "3E 46 72 6F 6D", ""},
    {"application/x-gzip", "1F 8B 08", ""},
    {"audio/x-pn-realaudio", "2E 52 4D 46", ""},
    {"video/x-ms-asf", "30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C", ""},
    {"image/tiff", "49 20 49", ""},
    {"image/tiff", "49 49 2A", ""},
    {"image/tiff", "4D 4D 00 2A", ""},
    {"audio/mpeg", "49 44 33", ""},
    {"image/webp", "52 49 46 46 2E 2E 2E 2E 57 45 42 50 56 50", ""},
    {"video/webm", "1A 45 DF A3", ""},
    {"application/zip", "50 4B 03 04", ""},
    {"application/x-rar-compressed", "52 61 72 21 1A 07 00", ""},
    {"application/x-msmetafile", "D7 CD C6 9A", ""},
    {"application/octet-stream", "4D 5A", ""},
};

// These rows are tried before the main ones, so a longer signature here wins over a shorter one
// there: "23 21 41 4D 52 0A" is AMR audio although the main table reads "23 21" as plain text.
// Within the table the two 3GPP rows must stay above the MP4 row, whose eight bytes are a prefix
// of both.
constexpr HexRow kLocalRows[] = {
    {"image/x-xbitmap", "23 64 65 66 69 6E 65", ""},
    {"image/x-icon", "00 00 01 00", ""},
    {"audio/wav", "52 49 46 46 2E 2E 2E 2E 57 41 56 45 66 6D 74 20", ""},
    {"video/avi", "52 49 46 46 2E 2E 2E 2E 41 56 49 20 4C 49 53 54", ""},
    {"audio/ogg", "4F 67 67 53 00", ""},
    {"video/mpeg", "00 00 01 B0", "FF FF FF F0"},
    {"audio/mpeg", "FF E0", "FF E0"},
    {"video/3gpp", "2E 2E 2E 2E 66 74 79 70 33 67", ""},
    {"video/3gpp", "2E 2E 2E 2E 66 74 79 70 61 76 63 6C", ""},
    {"video/mp4", "2E 2E 2E 2E 66 74 79 70", ""},
    {"video/quicktime", "2E 2E 2E 2E 6D 6F 6F 76", ""},
    {"application/x-shockwave-flash", "43 57 53", ""},
    {"application/x-shockwave-flash", "46 57 53", ""},
    {"video/x-flv", "46 4C 56", ""},
    {"audio/x-flac", "66 4C 61 43", ""},
    {"audio/amr", "23 21 41 4D 52 0A", ""},
    {"image/x-canon-cr2", "49 49 2A 00 10 00 00 0C 52", ""},
    {"image/x-canon-crw", "49 49 1A 00 00 00 48 45 41 50 43 43 44 52", ""},
    {"image/x-minolta-mrw", "00 4D 52 4D", ""},
    {"image/x-olympus-orf", "4D 4D 4F 52", ""},
    {"image/x-olympus-orf", "49 49 52 4F", ""},
    {"image/x-olympus-orf", "49 49 52 53", ""},
    {"image/x-fuji-raf", "46 55 4A 49 46 49 4C 4D 43 43 44 2D 52 41 57 20", ""},
    {"image/x-panasonic-raw", "49 49 55 00 08 00 00 00", ""},
    {"image/x-panasonic-raw", "49 49 55 00 18 00 00 00", ""},
    {"image/x-phaseone-raw", "4D 4D 4D 4D 52 61 77", ""},
    {"image/x-x3f", "46 4F 56 62", ""},
};

void ExpectTableIs(std::span<const MagicPattern> table,
                   std::span<const HexRow> rows) {
  // A length mismatch ends this helper before the loop can index past the shorter table; the
  // calling test carries on with its next check.
  ASSERT_EQ(rows.size(), table.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i + 1);
    EXPECT_STREQ(rows[i].mime_type, table[i].mime_type);
    // Both sides carry their length, so zero bytes count: "00 00 01 00" is compared as four bytes,
    // where a C string comparison would see an empty string.
    EXPECT_EQ(FromHex(rows[i].pattern_hex), table[i].pattern);
    EXPECT_EQ(FromHex(rows[i].mask_hex), table[i].mask);
    EXPECT_FALSE(table[i].is_text);
  }
}

TEST(MimeSnifferTablesTest, MagicTablesHoldThePublishedRows) {
  ExpectTableIs(mime_tables::MainTable(), kMainRows);
  ExpectTableIs(mime_tables::LocalDataTable(), kLocalRows);
  EXPECT_EQ(18u, mime_tables::MarkupTable().size());
  EXPECT_FALSE(mime_tables::MarkupTable()[0].is_text);
  for (size_t i = 1; i < 18; ++i) {
    EXPECT_TRUE(mime_tables::MarkupTable()[i].is_text);
    EXPECT_STREQ("text/html", mime_tables::MarkupTable()[i].mime_type);
  }
  EXPECT_EQ(3u, mime_tables::ByteOrderMarkTable().size());
  EXPECT_EQ(14u, mime_tables::OfficeMimeTypes().size());
  EXPECT_EQ(18u, mime_tables::SniffableTypes().size());
}

// Every row is reachable: content made of its pattern (wildcards filled
// with 'Z') sniffs as that row's type from local data.
TEST(MimeSnifferTablesTest, EachRowSniffsFromLocalData) {
  // Putting 'Z' in place of '.' shows that a wildcard accepts a byte other than '.' itself. Masked
  // rows need no special filling, because their pattern bits lie inside the mask: 0xB0 & 0xF0 is
  // 0xB0 again.
  auto fill = [](std::string_view pattern) {
    std::string content(pattern);
    for (char& c : content) {
      if (c == '.') c = 'Z';
    }
    return content + std::string(16, 'Z');
  };
  for (const MagicPattern& row : mime_tables::LocalDataTable()) {
    std::string type;
    ASSERT_TRUE(SniffContentTypeFromLocalData(fill(row.pattern), &type));
    EXPECT_EQ(row.mime_type, type) << row.mime_type;
  }
  // Main rows are looked up behind the local table, so this loop also shows that no local row
  // captures their content. JPEG's FF D8 gets past the masked FF E0 audio row because 0xD8 & 0xE0
  // is 0xC0, not 0xE0.
  for (const MagicPattern& row : mime_tables::MainTable()) {
    std::string type;
    ASSERT_TRUE(SniffContentTypeFromLocalData(fill(row.pattern), &type));
    EXPECT_EQ(row.mime_type, type) << row.mime_type;
  }
}

TEST(MimeSnifferTest, MatchMagicTableRules) {
  // The sv suffix keeps the zero bytes; a plain literal would convert to an empty pattern. The
  // mask drops the low four bits of the last byte: 0xBF & 0xF0 is 0xB0 and matches, while 0xC0 &
  // 0xF0 stays 0xC0 and does not.
  const MagicPattern table[] = {
      {"text/a", "ab"sv},
      {"masked/b", "\x00\x00\x01\xB0"sv, false, "\xFF\xFF\xFF\xF0"sv},
      {"wild/c", "R..F"sv},
  };
  struct Case {
    std::string content;
    const char* expected;  // null: no match
  } cases[] = {
      {"ab", "text/a"},
      {"AB", nullptr},  // byte rows are case-sensitive
      {"a", nullptr},   // shorter than the pattern
      {"\x00\x00\x01\xBF"s, "masked/b"},
      {"\x00\x00\x01\xC0"s, nullptr},
      {"RxyF", "wild/c"},
      {"R..G", nullptr},
  };
  for (const Case& c : cases) {
    // A marker value, so that a failed match that still writes to the output is caught.
    std::string result = "untouched";
    EXPECT_EQ(c.expected != nullptr, MatchMagicTable(c.content, table, &result))
        << c.content;
    EXPECT_EQ(c.expected ? c.expected : "untouched", result);
  }
  const MagicPattern text_table[] = {{"text/html", "<html"sv, true}};
  std::string result;
  EXPECT_TRUE(MatchMagicTable("<HtMl>", text_table, &result));
}

TEST(MimeSnifferTest, IsUnknownAndShouldSniff) {
  for (const char* type : {"", "*/*", "unknown/unknown",
                           "application/unknown", "texthtml"}) {
    EXPECT_TRUE(IsUnknownContentType(type)) << type;
  }
  EXPECT_FALSE(IsUnknownContentType("text/html"));
  // The slash keeps this out of the no-slash rule, and it equals none of the listed names, so it
  // counts as a known type.
  EXPECT_FALSE(IsUnknownContentType("Unknown/Unknown/"));

  url::CanonicalURL http("http://example.com/a");
  EXPECT_TRUE(ShouldSniffContent(http, "text/plain"));
  EXPECT_TRUE(ShouldSniffContent(http, ""));
  EXPECT_FALSE(ShouldSniffContent(http, "text/html"));
  EXPECT_FALSE(ShouldSniffContent(http, "TEXT/PLAIN"));  // exact comparison
  EXPECT_TRUE(ShouldSniffContent(url::CanonicalURL("file:///tmp/x"),
                                 "application/msword"));
  EXPECT_FALSE(ShouldSniffContent(url::CanonicalURL("ftp://example.com/x"),
                                  "text/plain"));
  EXPECT_TRUE(ShouldSniffContent(url::CanonicalURL(), "text/plain"));
}

struct SniffCase {
  const char* name;
  // A std::string so that bodies can hold zero bytes; such a literal needs the s suffix, or it is
  // cut at the first one.
  std::string content;
  const char* url;
  const char* hint;
  bool allow_file_markup;
  const char* expected_type;
  bool expected_final;
};

TEST(MimeSnifferTest, SniffContentTypeCases) {
  const std::string pdf_text = "%PDF-1.4 all printable text";
  const std::string kilobyte_text(1024, 'x');
  // Neighbouring rows often differ in one respect. The 27 printable bytes of pdf_text stay
  // text/plain under that hint, but one added zero byte sends the same body to the magic tables.
  // Three bytes under an Office hint are too few to decide, while eight that match no container
  // give a final answer. "REPORT.DOCX" shows the Office extension matched without regard to case,
  // "x.QVX" the package extension matched exactly.
  const SniffCase cases[] = {
      {"plain hint keeps text", pdf_text, "http://h/a", "text/plain", false,
       "text/plain", false},
      {"plain hint, long text is final", kilobyte_text, "http://h/a",
       "text/plain", false, "text/plain", true},
      {"plain hint, binary goes to magic", pdf_text + "\0"s, "http://h/a",
       "text/plain", false, "application/pdf", true},
      {"markup after blanks", "  <html><body>", "http://h/a", "", false,
       "text/html", true},
      {"no markup for file urls", "  <html><body>", "file:///tmp/a.htm", "",
       false, "text/plain", false},
      {"markup for file urls when allowed", "  <html><body>",
       "file:///tmp/a.htm", "", true, "text/html", true},
      {"xml declaration", "<?xml version='1.0'?>", "http://h/a", "", false,
       "text/xml", true},
      {"office hint, short", "PK\x03", "http://h/a.docx",
       "application/msword", false, "application/msword", false},
      {"office hint, not a container", "12345678", "http://h/a",
       "application/msword", false, "application/octet-stream", true},
      {"office hint, container", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "http://h/a",
       "application/msword", false, "application/msword", true},
      {"ooxml by extension", "PK\x03\x04zzzz", "http://h/REPORT.DOCX", "",
       false,
       "application/vnd.openxmlformats-officedocument.wordprocessingml."
       "document",
       true},
      {"cfb by extension", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "http://h/b.ppt",
       "", false, "application/vnd.ms-powerpoint", true},
      {"zip by magic", "PK\x03\x04zzzz", "http://h/a.zip", "", false,
       "application/zip", true},
      {"short unknown body", "0123456789", "http://h/a", "", false,
       "text/plain", false},
      {"binary unknown body", "\x01\x02\x03\x04\x05\x06\x07\x08zz", "http://h/a",
       "", false, "application/octet-stream", false},
      {"octet-stream hint", "GIF89a", "http://h/a", "application/octet-stream",
       false, "application/octet-stream", false},
      {"gif with vague hint", "GIF89a\x01\x00", "http://h/a", "*/*", false,
       "image/gif", true},
      // A byte-order mark settles it: no length is needed.
      {"byte-order mark is text", "\xEF\xBB\xBF\x01\x02", "http://h/a",
       "text/plain", false, "text/plain", true},
      {"extension package", "Qv24\x02\x00\x00\x00rest"s, "http://h/x.qvx", "",
       false, "application/x-vellum-extension", true},
      {"extension package needs exact suffix", "Qv24\x02\x00\x00\x00rest"s,
       "http://h/x.QVX", "", false, "application/octet-stream", false},
  };
  for (const SniffCase& c : cases) {
    // Fresh for this case, so a type left by the previous row cannot pass for a result.
    std::string type;
    bool final = SniffContentType(c.content, url::CanonicalURL(c.url), c.hint,
                                  c.allow_file_markup, &type);
    EXPECT_EQ(c.expected_type, type) << c.name;
    EXPECT_EQ(c.expected_final, final) << c.name;
  }
}

// Declarations are passed over until the first element, whose name picks the type in either letter
// case. The search is bounded: two declarations before <feed> are skipped, but after five the
// <rss> element no longer counts and text/xml is final. With no element in view text/xml stays
// open, since a feed tag could still arrive.
TEST(MimeSnifferTest, FeedsBehindDeclarations) {
  url::CanonicalURL url("http://h/feed");
  struct Case {
    std::string content;
    const char* expected_type;
    bool expected_final;
  } cases[] = {
      {"<?xml version='1.0'?><!DOCTYPE x><feed xmlns='a'>",
       "application/atom+xml", true},
      {"<?XML?>\n<RSS version='2.0'>", "application/rss+xml", true},
      {"<?xml?><note/>", "text/xml", true},  // first element decides
      {"no element at all", "text/xml", false},
      {"<?xml?><?xml?><?xml?><?xml?><?xml?><rss>", "text/xml", true},
  };
  for (const Case& c : cases) {
    std::string type;
    EXPECT_EQ(c.expected_final,
              SniffContentType(c.content, url, "text/xml", false, &type))
        << c.content;
    EXPECT_EQ(c.expected_type, type) << c.content;
  }
}

}  // namespace
}  // namespace net

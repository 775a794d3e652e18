/*
 * Decides whether a cross-origin no-cors response may reach its client, first from the response
 * head and then, if that settles nothing, from the start of the body. The head step stores the
 * declared type, URL, destination and status flags in the analyzer; the body step and the
 * blocked-response queries read them back, so the head step has to run first. The sniffers are
 * stateless and scan the prefix they are given from its beginning. The media URL set outlasts an
 * analyzer: the body step adds to it, and the head step for a later range request consults it.
 */
#include "services/network/loader/orb_response_analyzer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/strings/string_util.h"
#include "net/base/mime_sniffer.h"
#include "net/http/http_util.h"
#include "services/network/public/bindings/request_mode.h"

namespace network {

namespace {

constinit const base::Feature kOpaqueResponseBlockingErrorsForAllFetches{
    "OpaqueResponseBlockingErrorsForAllFetches",
    base::FEATURE_DISABLED_BY_DEFAULT};

using namespace std::string_view_literals;

// Bare prefixes matched without regard to ASCII case, so "<b" also covers "<body" and "<br", and
// "<p" covers "<pre".
constexpr std::array kHtmlSignatures = {
    "<!doctype html"sv, "<script"sv, "<html"sv,  "<head"sv, "<iframe"sv,
    "<h1"sv,            "<div"sv,    "<font"sv,  "<table"sv, "<a"sv,
    "<style"sv,         "<title"sv,  "<b"sv,     "<p"sv,
};

constexpr std::array kXmlSignatures = {"<?xml"sv};

// Run as a script, a body that starts this way fails to parse or loops forever, so a page has to
// fetch it as text and strip the prefix first. That rules it out as a script subresource. Matching
// is exact, hence the separate entries for spacing variants.
constexpr std::array kScriptBreakingPrefixes = {
    ")]}'"sv,      "{}&&"sv,      "{} &&"sv,      "for(;;);"sv,
    "while(1);"sv, "for (;;);"sv, "while (1);"sv,
};

// Sorted byte-wise for the binary search; all lower case.
constexpr std::array kNeverSniffedMimeTypes = {
    "application/gzip"sv,
    "application/msexcel"sv,
    "application/mspowerpoint"sv,
    "application/msword"sv,
    "application/msword-template"sv,
    "application/pdf"sv,
    "application/vnd.ces-quickpoint"sv,
    "application/vnd.ces-quicksheet"sv,
    "application/vnd.ces-quickword"sv,
    "application/vnd.ms-excel"sv,
    "application/vnd.ms-excel.sheet.macroenabled.12"sv,
    "application/vnd.ms-powerpoint"sv,
    "application/vnd.ms-powerpoint.presentation.macroenabled.12"sv,
    "application/vnd.ms-word"sv,
    "application/vnd.ms-word.document.12"sv,
    "application/vnd.ms-word.document.macroenabled.12"sv,
    "application/vnd.msword"sv,
    "application/vnd.openxmlformats-officedocument.presentationml."
    "presentation"sv,
    "application/vnd.openxmlformats-officedocument.presentationml."
    "template"sv,
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"sv,
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template"sv,
    "application/vnd.openxmlformats-officedocument.wordprocessingml."
    "document"sv,
    "application/vnd.openxmlformats-officedocument.wordprocessingml."
    "template"sv,
    "application/vnd.presentation-openxml"sv,
    "application/vnd.presentation-openxmlm"sv,
    "application/vnd.spreadsheet-openxml"sv,
    "application/vnd.wordprocessing-openxml"sv,
    "application/x-gzip"sv,
    "application/x-protobuf"sv,
    "application/zip"sv,
    "multipart/byteranges"sv,
    "multipart/signed"sv,
    "text/csv"sv,
    "text/event-stream"sv,
};
// Adjacent literals join into one entry, as in the "presentationml." lines, so a comma dropped or
// added there changes the count and fails here. The order, which the binary search also depends
// on, is not checked.
static_assert(kNeverSniffedMimeTypes.size() == 34);

constexpr std::array kAttributionHeaders = {
    "Attribution-Reporting-Register-Source"sv,
    "Attribution-Reporting-Register-Trigger"sv,
    "Attribution-Reporting-Register-OS-Source"sv,
    "Attribution-Reporting-Register-OS-Trigger"sv,
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes turn the prefix test into an equality test; without this, "text/html5" would equal
  // "text/html".
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

bool StartsWith(std::string_view data, std::string_view prefix,
                bool case_insensitive) {
  return base::HasPrefix(data, prefix,
                         case_insensitive
                             ? base::CaseSensitivity::kInsensitiveAscii
                             : base::CaseSensitivity::kSensitive);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return base::HasSuffix(text, suffix,
                         base::CaseSensitivity::kInsensitiveAscii);
}

void SkipBom(std::string_view* data) {
  if (data->size() >= 3 && data->substr(0, 3) == "\xEF\xBB\xBF") {
    data->remove_prefix(3);
  }
}

void SkipWhitespace(std::string_view* data) {
  // Data that is all whitespace gives npos, and the view then becomes empty rather than being cut
  // at an invalid offset.
  const size_t first = data->find_first_not_of(" \t\r\n");
  data->remove_prefix(first == std::string_view::npos ? data->size() : first);
}

// The position of the next LF, CR, U+2028 or U+2029 (in UTF-8), or npos.
size_t FindLineTerminator(std::string_view data) {
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\r') return i;
    // The bytes are compared with char literals, so the test holds whether char is signed or not.
    // A three-byte sequence cut off at the end of the data is not reported as a terminator.
    if (c == '\xE2' && i + 2 < data.size() && data[i + 1] == '\x80' &&
        (data[i + 2] == '\xA8' || data[i + 2] == '\xA9')) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string_view AsText(std::span<const uint8_t> data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()),
                          data.size());
}

// Types accepted on their declaration alone. EvaluateBodyPrefix checks the same predicate, so the
// head step has to return for everything listed here.
bool IsAllowedAtHeadTime(std::string_view type) {
  return EqualsIgnoringCase(type, "image/svg+xml") ||
         EqualsIgnoringCase(type, "text/css") || IsMediaMimeType(type);
}

}  // namespace

std::span<const std::string_view> OrbHtmlSignatures() {
  return kHtmlSignatures;
}

std::span<const std::string_view> OrbScriptBreakingPrefixes() {
  return kScriptBreakingPrefixes;
}

bool IsMediaMimeType(std::string_view type) {
  return StartsWith(type, "audio/", true) || StartsWith(type, "video/", true) ||
         EqualsIgnoringCase(type, "application/ogg") ||
         EqualsIgnoringCase(type, "text/vtt") ||
         EqualsIgnoringCase(type, "application/vnd.apple.mpegurl") ||
         EqualsIgnoringCase(type, "application/dash+xml");
}

// Expects a bare type: "text/html; charset=utf-8" would match nothing and come out as kOther. The
// named types are tested before the table lookup.
MimeClass ClassifyMimeType(std::string_view type) {
  // These two end in "+xml" and would otherwise be classed as kXml below, so this test must stay
  // first.
  if (EqualsIgnoringCase(type, "application/dash+xml") ||
      EqualsIgnoringCase(type, "image/svg+xml")) {
    return MimeClass::kOther;
  }
  if (EqualsIgnoringCase(type, "text/html")) return MimeClass::kHtml;
  if (EqualsIgnoringCase(type, "application/json") ||
      EqualsIgnoringCase(type, "text/json") ||
      EqualsIgnoringCase(type, "application/json+protobuf") ||
      EndsWithIgnoringCase(type, "+json")) {
    return MimeClass::kJson;
  }
  if (EqualsIgnoringCase(type, "text/xml") ||
      EqualsIgnoringCase(type, "application/xml") ||
      EndsWithIgnoringCase(type, "+xml")) {
    return MimeClass::kXml;
  }
  if (EqualsIgnoringCase(type, "text/plain")) return MimeClass::kPlainText;
  // The table is lower case and the search compares bytes, so "Application/PDF" is found only
  // after lowering.
  const std::string lower = base::LowercaseAscii(type);
  if (std::binary_search(kNeverSniffedMimeTypes.begin(),
                         kNeverSniffedMimeTypes.end(), std::string_view(lower))) {
    return MimeClass::kNeverSniffed;
  }
  return MimeClass::kOther;
}

SniffResult MatchSignatures(std::string_view* data,
                            std::span<const std::string_view> list,
                            bool case_insensitive) {
  for (std::string_view signature : list) {
    // The arguments are swapped on purpose: this asks whether the signature begins with the data.
    // "<scr" gives kMaybe through "<script", and empty data gives kMaybe for any non-empty
    // signature. The data is left unconsumed in that case.
    if (data->size() < signature.size() &&
        StartsWith(signature, *data, case_insensitive)) {
      return SniffResult::kMaybe;
    }
    if (StartsWith(*data, signature, case_insensitive)) {
      data->remove_prefix(signature.size());
      return SniffResult::kYes;
    }
  }
  return SniffResult::kNo;
}

// Looks for a known tag after any leading comments. Each pass either returns or drops one comment
// along with the rest of its line, so the loop always advances.
SniffResult LooksLikeHtml(std::string_view data) {
  SkipBom(&data);
  if (data.empty()) return SniffResult::kMaybe;
  while (!data.empty()) {
    SkipWhitespace(&data);
    const SniffResult html =
        MatchSignatures(&data, kHtmlSignatures, /*case_insensitive=*/true);
    if (html != SniffResult::kNo) return html;
    if (!StartsWith(data, "<!--", false)) {
      return StartsWith("<!--", data, false) ? SniffResult::kMaybe
                                             : SniffResult::kNo;
    }
    // The search starts after the four characters of "<!--", so the dashes of the opener cannot
    // also close it: "<!-->" is still an open comment.
    const size_t comment_end = data.find("-->", 4);
    if (comment_end == std::string_view::npos) return SniffResult::kMaybe;
    data.remove_prefix(comment_end + 3);
    // Scripts may also open with "<!--", which JavaScript treats as a comment up to the end of the
    // line, so whatever follows "-->" on that line is ignored. For "<!--x-->\n<html>", the comment
    // end is 5, 8 bytes are dropped, the terminator is at 0, and the next pass matches "<html".
    const size_t terminator = FindLineTerminator(data);
    if (terminator == std::string_view::npos) return SniffResult::kMaybe;
    data.remove_prefix(terminator);
  }
  return SniffResult::kMaybe;
}

// Only the lower-case XML declaration counts; a document that starts directly with its root
// element gives kNo.
SniffResult LooksLikeXml(std::string_view data) {
  SkipBom(&data);
  SkipWhitespace(&data);
  return MatchSignatures(&data, kXmlSignatures, /*case_insensitive=*/false);
}

// Answers kYes once it has seen a brace, a string and a colon, as in {"a": 1}. That start is a
// syntax error in a script, while {} or ["a"] could be valid script and gives kNo. Input that ends
// before the colon gives kMaybe.
SniffResult LooksLikeJsonObject(std::string_view data) {
  SkipBom(&data);
  if (data.empty()) return SniffResult::kMaybe;
  enum class State { kStart, kAfterBrace, kInString, kEscape, kAfterString };
  State state = State::kStart;
  for (const char c : data) {
    // Whitespace inside a string must go through the switch: after a backslash, a skipped space
    // would make the next quote look escaped and hide the end of the string.
    if (state != State::kInString && state != State::kEscape &&
        (c == '\t' || c == '\n' || c == '\r' || c == ' ')) {
      continue;
    }
    switch (state) {
      case State::kStart:
        if (c != '{') return SniffResult::kNo;
        state = State::kAfterBrace;
        break;
      case State::kAfterBrace:
        if (c != '"') return SniffResult::kNo;
        state = State::kInString;
        break;
      case State::kInString:
        if (c == '"') {
          state = State::kAfterString;
        } else if (c == '\\') {
          state = State::kEscape;
        }
        break;
      case State::kEscape:
        state = State::kInString;
        break;
      case State::kAfterString:
        return c == ':' ? SniffResult::kYes : SniffResult::kNo;
    }
  }
  return SniffResult::kMaybe;
}

SniffResult HasFetchOnlyPrefix(std::string_view data) {
  std::string_view rest = data;
  SkipBom(&rest);
  const SniffResult prefix = MatchSignatures(&rest, kScriptBreakingPrefixes,
                                             /*case_insensitive=*/false);
  if (prefix != SniffResult::kNo) return prefix;
  // Gets the original data because LooksLikeJsonObject strips the byte order mark itself; passing
  // `rest` would allow a second one to be skipped.
  return LooksLikeJsonObject(data);
}

void StripBlockedResponseHead(lumom::URLResponseInfo* head) {
  head->content_length = 0;
  if (!head->headers) return;
  const std::vector<uint8_t>& raw = head->headers->raw_headers;
  net::HttpResponseHeaders headers(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  std::set<std::string> names;
  size_t position = 0;
  std::string_view name, value;
  // Names are copied into the set first, so the walk is over before EraseAll changes the headers
  // being walked. Repeated names collapse into one entry.
  while (headers.NextLine(&position, &name, &value)) {
    names.insert(std::string(name));
  }
  headers.EraseAll(names);
  const std::string& stripped = headers.raw_headers();
  head->headers->raw_headers.assign(stripped.begin(), stripped.end());
}

std::unique_ptr<OrbResponseAnalyzer> OrbResponseAnalyzer::Create(
    OrbMediaUrlSet* media_urls) {
  return std::make_unique<OrbResponseAnalyzer>(media_urls);
}

OrbResponseAnalyzer::OrbResponseAnalyzer(OrbMediaUrlSet* media_urls)
    : media_urls(media_urls) {
  // In this body the name means the parameter, which hides the member. Later range and body checks
  // dereference the pointer without testing it.
  CHECK(media_urls) << "an ORB analyzer needs its factory's media URL set";
}

OrbResponseAnalyzer::~OrbResponseAnalyzer() = default;

OrbDecision OrbResponseAnalyzer::EvaluateResponseHead(
    const url::CanonicalURL& url, const std::optional<url::SecurityOrigin>& initiator,
    int32_t request_mode, int32_t destination, const OrbResponseHead& head) {
  // The exits down to the same-origin test return before anything is stored, so the members still
  // hold their defaults after them.
  if (request_mode != static_cast<int32_t>(lumom::RequestMode::kNoCors)) {
    return OrbDecision::kAllow;
  }
  if (!initiator) return OrbDecision::kAllow;
  if (head.fetched_through_service_worker && head.response_type < 4) {
    return OrbDecision::kAllow;
  }
  if (initiator->SameAsURLOrigin(url)) return OrbDecision::kAllow;

  const net::HttpResponseHeaders* headers = head.headers;
  const int32_t status = headers ? headers->response_code() : -1;
  // A missing header block counts as not OK. An error status does not decide the outcome here; it
  // only affects whether a block is reported.
  status_ok = headers && status >= 200 && status <= 299;
  // An unknown length is -1 and does not count as empty.
  if (head.content_length == 0) empty_response = true;
  if (headers && status == 204) empty_response = true;
  if (headers) {
    for (std::string_view name : kAttributionHeaders) {
      if (headers->Contains(name)) attribution_response = true;
    }
  }
  request_url = url;
  request_destination = destination;
  // A response that declares no type leaves the type empty, which the
  // checks below read as "none declared".
  if (headers) (void)headers->MediaType(&declared_mime_type);

  nosniff = false;
  if (headers) {
    if (const std::optional<std::string> options =
            headers->JoinedValue("x-content-type-options")) {
      net::HttpText::ValuesCursor cursor(*options, ',',
                                         /*skip_empty_values=*/false);
      // Only the first comma-separated value counts: "nosniff, x" turns this on, "x, nosniff" does
      // not.
      if (cursor.GetNext()) {
        nosniff = EqualsIgnoringCase(
            base::TrimAsciiWhitespace(cursor.value(), base::kTrimAll), "nosniff");
      }
    }
  }

  if (!declared_mime_type.empty()) {
    if (IsAllowedAtHeadTime(declared_mime_type)) return OrbDecision::kAllow;
    switch (ClassifyMimeType(declared_mime_type)) {
      case MimeClass::kNeverSniffed:
        return OrbDecision::kBlock;
      case MimeClass::kHtml:
      case MimeClass::kXml:
      case MimeClass::kJson:
      case MimeClass::kPlainText:
        // With nosniff the declared type is final. Without it the label may be wrong, so a script
        // served as text/html can still pass if its body matches none of the sniffers.
        if (nosniff) return OrbDecision::kBlock;
        break;
      case MimeClass::kOther:
        // Holds because IsAllowedAtHeadTime has already returned for media types.
        CHECK(!IsMediaMimeType(declared_mime_type));
        break;
    }
  }

  // A range from the middle of a resource lacks the leading bytes the sniffers need, so an earlier
  // media match for the same URL decides. "bytes 100-199/1000" gives first = 100 and needs that
  // match; "bytes 0-99/1000" goes on to body sniffing, as does a range that fails to parse.
  // Declared media types were allowed above and do not get here.
  if (headers && status == 206) {
    if (const std::optional<std::string> range =
            headers->JoinedValue("content-range")) {
      int64_t first = -1, last = -1, length = -1;
      if (net::HttpText::ParsePartialContentRange(*range, &first, &last,
                                                  &length) &&
          first > 0) {
        return media_urls->contains(request_url) ? OrbDecision::kAllow
                                                 : OrbDecision::kBlock;
      }
    }
  }
  return OrbDecision::kNeedMoreData;
}

// Call only after the head step returned kNeedMoreData; the CHECK below fails for a type that step
// allows. Media and image matches come first and override the declared type.
OrbDecision OrbResponseAnalyzer::EvaluateBodyPrefix(
    std::span<const uint8_t> bytes) {
  const std::string_view data = AsText(bytes);
  std::string sniffed;
  // No match leaves `sniffed` empty, which is no media type.
  (void)net::SniffContentTypeFromLocalData(data, &sniffed);
  if (IsMediaMimeType(sniffed)) {
    // Remembered so that later partial responses for this URL pass the range check in
    // EvaluateResponseHead.
    media_urls->insert(request_url);
    return OrbDecision::kAllow;
  }
  if (StartsWith(sniffed, "image/", true)) return OrbDecision::kAllow;

  CHECK(!IsAllowedAtHeadTime(declared_mime_type))
      << "a type the head evaluation allows reached the body evaluation";
  // With no declared type the text sniffers are not consulted.
  if (declared_mime_type.empty()) return OrbDecision::kAllow;

  // Only kYes blocks. kMaybe and kNo both ask for more data, since a longer prefix may still
  // complete a match.
  if (LooksLikeHtml(data) == SniffResult::kYes ||
      LooksLikeXml(data) == SniffResult::kYes ||
      HasFetchOnlyPrefix(data) == SniffResult::kYes) {
    return OrbDecision::kBlock;
  }
  return OrbDecision::kNeedMoreData;
}

// Reached when no sniffer gave a definite match, so a body that got no further than kMaybe is let
// through.
OrbDecision OrbResponseAnalyzer::EvaluateEndOfSniffing() {
  return OrbDecision::kAllow;
}

// An attribution header makes a block worth reporting whatever the status or length. Otherwise a
// 404, a 204 or a zero-length response is blocked without a report.
bool OrbResponseAnalyzer::ShouldReportBlock() const {
  return attribution_response || (status_ok && !empty_response);
}

OrbBlockedResponseHandling OrbResponseAnalyzer::GetBlockedResponseHandling()
    const {
  // Destination 0 gets the empty response unless the feature is on; every other destination gets
  // the network error either way.
  if (base::IsFeatureEnabled(kOpaqueResponseBlockingErrorsForAllFetches) ||
      request_destination != 0) {
    return OrbBlockedResponseHandling::kNetworkError;
  }
  return OrbBlockedResponseHandling::kEmptyResponse;
}

}  // namespace network

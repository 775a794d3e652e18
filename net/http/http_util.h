// HttpText: the text rules of HTTP/1.x shared by every HTTP layer.
// Character classes of names, tokens and values; trimming and quoting;
// cursors over comma lists, "name=value" lists and header lines; finding
// the status line and the end of a header block; the internal NUL-separated
// header block; the request line; and readings of Content-Type,
// Content-Range, Accept-Encoding and Content-Encoding values.
//
// Everything here is stateless and safe on any thread. Cursors hold views
// into their input, which must outlive them.

#ifndef NET_HTTP_HTTP_UTIL_H_
#define NET_HTTP_HTTP_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/string_tokenizer.h"
#include "base/time/time.h"

namespace url {
class CanonicalURL;
}

namespace net {

class HttpByteRange;

class HttpText {
 public:
  HttpText() = delete;

  // Character and text classes.
  static bool IsTokenChar(char c);  // Also `IsHttpTokenChar`, below.
  // Non-empty and made of token characters only.
  static bool IsTokenText(std::string_view text);
  static bool IsHeaderName(std::string_view name);
  // No NUL, CR or LF; empty is allowed.
  static bool IsHeaderValue(std::string_view value);
  // A token without '*', '\'' or '%' (those mark extended parameters).
  static bool IsParamName(std::string_view name);
  // GET, HEAD, TRACE and OPTIONS, exactly as written.
  static bool IsSafeMethod(std::string_view method);
  // Headers whose values carry commas that do not separate list items.
  static bool IsNonListHeader(std::string_view name);
  // Whether page script may set this request header to this value.
  static bool IsScriptSettableHeader(std::string_view name,
                                     std::string_view value);

  // Space and tab (LWS) trimming. The view form gives an empty view at the
  // end of the leading run when everything is LWS.
  static std::string_view TrimSpaceAndTabs(std::string_view text);
  static void TrimSpaceAndTabsInPlace(const char** begin, const char** end);
  static void TrimSpaceAndTabsInPlace(const std::string& text, size_t* begin,
                                      size_t* end);

  // `text` as a quoted string: backslashes and DQUOTEs escaped.
  static std::string Quote(std::string_view text);
  // Unescapes a DQUOTE-enclosed `text` into `*out`. False, with `*out`
  // untouched, when `text` is not enclosed; under `strict` also when an
  // inner DQUOTE is unescaped or a lone backslash ends the inner text.
  [[nodiscard]] static bool TryUnquote(std::string_view text, bool strict,
                                       std::string* out);
  // The lenient unquoted text, or `text` itself when it is not quoted.
  static std::string Unquote(std::string_view text);

  // A cursor over a list split at one delimiter, DQUOTE-quoted runs kept
  // whole. Values are trimmed of LWS.
  class ValuesCursor {
   public:
    ValuesCursor(std::string_view text, char delimiter,
                 bool skip_empty_values = true);

    bool GetNext();
    std::string_view value() const {
      return text_.substr(value_start_, value_end_ - value_start_);
    }
    size_t value_start() const { return value_start_; }
    size_t value_end() const { return value_end_; }

   private:
    std::string_view text_;
    base::TextTokenizer tokenizer_;
    bool skip_empty_values_;
    size_t value_start_ = 0;
    size_t value_end_ = 0;
  };

  // A cursor over "name=value" items separated by `delimiter`. After a bad
  // item GetNext returns false and valid() tells it from the list's end.
  class PairCursor {
   public:
    PairCursor(std::string_view text, char delimiter,
               bool values_optional = false, bool strict_quotes = false);

    bool GetNext();
    bool valid() const { return valid_; }
    std::string_view name() const { return name_; }
    std::string_view value() const {
      return unquoted_value_ ? std::string_view(*unquoted_value_) : value_;
    }
    bool value_is_quoted() const { return value_is_quoted_; }
    // Whether the current item had an "=" (with values optional, an item
    // without one is a name alone). A name alone leaves the value view
    // null; a value, even an empty one, views into the text.
    bool has_value() const {
      return value_.data() != nullptr || unquoted_value_.has_value();
    }

   private:
    [[nodiscard]] bool ParsePair(std::string_view item);
    void ClearPair();

    ValuesCursor values_;
    bool valid_ = true;
    std::string_view name_;
    std::string_view value_;
    bool value_is_quoted_ = false;
    std::optional<std::string> unquoted_value_;
    const bool values_optional_;
    const bool strict_quotes_;
  };

  // The name the response-header parsers use for PairCursor.
  using NameValueCursor = PairCursor;

  // A cursor over the lines of a header block split at `delimiters`.
  // Malformed lines (no name, no colon, a continuation line, a name that is
  // not a token) are stepped over.
  class HeaderLineCursor {
   public:
    HeaderLineCursor(std::string_view block, std::string_view delimiters);

    bool GetNext();
    std::string_view name() const {
      return block_.substr(name_begin_, name_end_ - name_begin_);
    }
    std::string_view value() const {
      return block_.substr(value_begin_, value_end_ - value_begin_);
    }

   private:
    // The next non-empty line into `line`; false at the end.
    bool NextLine(std::string_view* line);

    std::string_view block_;
    base::TextTokenizer lines_;
    // A single delimiter byte is looked for directly, not through `lines_`.
    bool single_delimiter_ = false;
    char delimiter_ = 0;
    size_t next_ = 0;
    size_t name_begin_ = 0;
    size_t name_end_ = 0;
    size_t value_begin_ = 0;
    size_t value_end_ = 0;
  };

  // Where "http" starts within the first five bytes (junk before a status
  // line is tolerated up to four bytes).
  static std::optional<size_t> FindStatusLineStart(std::string_view buffer);
  // The offset just after the blank line ending the header block, scanning
  // from `start`.
  static std::optional<size_t> FindHeaderBlockEnd(std::string_view buffer,
                                                  size_t start);
  // Another name for FindHeaderBlockEnd, as the WebSocket client uses it.
  static std::optional<size_t> FindEndOfHeaders(std::string_view buffer,
                                                size_t start) {
    return FindHeaderBlockEnd(buffer, start);
  }
  // The raw header block as the response headers keep it: status line and
  // header lines (continuations joined) each ended by NUL, then one NUL.
  static std::string JoinRawHeaderBlock(std::string_view text);
  // The internal block back as CRLF text, ended by an empty line.
  static std::string RawHeadersToText(std::string_view block);

  // "METHOD path HTTP/1.1\r\n"; the whole URL as the path when a proxy is
  // asked for it.
  static std::string BuildRequestLine(std::string_view method,
                                      const url::CanonicalURL& url,
                                      bool full_url);
  // The URL text without user name, password and fragment.
  static std::string SpecForRequest(const url::CanonicalURL& url);

  // Folds one Content-Type value into what earlier values set.
  static void ParseContentType(std::string_view value, std::string* mime_type,
                               std::string* charset, bool* had_charset,
                               std::string* boundary);
  // "bytes first-last/length" with all three known; -1s on failure.
  [[nodiscard]] static bool ParsePartialContentRange(std::string_view value,
                                                     int64_t* first,
                                                     int64_t* last,
                                                     int64_t* length);
  // `version` is major * 65536 + minor. Any of the texts may be absent.
  static bool HasStrongValidators(
      uint32_t version, std::optional<std::string_view> etag,
      std::optional<std::string_view> last_modified,
      std::optional<std::string_view> date);
  // With a null `encodings` only checks the text.
  [[nodiscard]] static bool ParseAcceptEncoding(
      std::string_view value, std::set<std::string>* encodings);
  [[nodiscard]] static bool ParseContentEncoding(
      std::string_view value, std::set<std::string>* encodings);
  // A "bytes=" Range value into its ranges, appended in order. False when
  // an item is malformed (earlier ranges stay appended) or the value gives
  // none, whatever the list held before.
  [[nodiscard]] static bool ParseRanges(std::string_view text,
                                        std::vector<HttpByteRange>* ranges);

  static constexpr uint32_t Version(uint16_t major, uint16_t minor) {
    return (uint32_t{major} << 16) | minor;
  }
};

// The RFC 7230 token characters, under the name the WebSocket layers use.
inline bool IsHttpTokenChar(char c) { return HttpText::IsTokenChar(c); }

}  // namespace net

#endif  // NET_HTTP_HTTP_UTIL_H_

/*
 * Guesses the MIME type of content from its first bytes, helped by the declared type and the URL.
 * ShouldSniffContent decides from scheme and declared type whether to look at all.
 * SniffContentType then goes through fixed steps: office hints, markup, text or binary, XML feeds,
 * extension packages, office documents, main table. MatchMagicTable scans a table for the first
 * matching row and leaves the result alone when none fits, so a later step inherits the type set
 * before it. SniffContentType returns true when the answer is final and false when more bytes
 * could change it.
 */
#include "net/base/mime_sniffer.h"

#include <algorithm>
#include <optional>

#include "base/strings/string_util.h"
#include "url/parsed_url.h"

namespace net {

using namespace std::string_view_literals;

namespace {

// The wildcard byte of byte patterns.
constexpr char kAnyByte = '.';

// How far into the content each step looks.
constexpr size_t kMarkupBytes = 512;
constexpr size_t kControlByteBytes = 1024;
constexpr size_t kFeedBytes = 300;
constexpr size_t kMagicBytes = 42;
// The length of the CFB signature, the longer of the two in the container table.
constexpr size_t kOfficeBytes = 8;
// At most this many "<?xml"/"<!DOCTYPE" declarations are skipped.
constexpr int kMaxFeedDeclarations = 5;

// The first match wins, so "%!PS-Adobe-" must stay above "%!". The sv suffix keeps embedded zero
// bytes: without it "MM\x00*" would end after two bytes. Literals are split after some hex escapes
// because a following letter such as f would be read as another hex digit.
constexpr MagicPattern kMainTable[] = {
    {"application/pdf", "%PDF-"sv},
    {"application/postscript", "%!PS-Adobe-"sv},
    {"image/gif", "GIF87a"sv},
    {"image/gif", "GIF89a"sv},
    {"image/png", "\x89PNG\x0D\x0A\x1A\x0A"sv},
    {"image/jpeg", "\xFF\xD8\xFF"sv},
    {"image/bmp", "BM"sv},
    {"text/plain", "#!"sv},
    {"text/plain", "%!"sv},
    {"text/plain", "From"sv},
    {"text/plain", ">From"sv},
    {"application/x-gzip", "\x1F\x8B\x08"sv},
    {"audio/x-pn-realaudio", ".RMF"sv},
    {"video/x-ms-asf", "0&\xB2u\x8E" "f\xCF\x11\xA6\xD9\x00\xAA\x00" "b\xCEl"sv},
    {"image/tiff", "I I"sv},
    {"image/tiff", "II*"sv},
    {"image/tiff", "MM\x00*"sv},
    {"audio/mpeg", "ID3"sv},
    {"image/webp", "RIFF....WEBPVP"sv},
    {"video/webm", "\x1A" "E\xDF\xA3"sv},
    {"application/zip", "PK\x03\x04"sv},
    {"application/x-rar-compressed", "Rar!\x1A\x07\x00"sv},
    {"application/x-msmetafile", "\xD7\xCD\xC6\x9A"sv},
    {"application/octet-stream", "MZ"sv},
};
// Tried before the main table, which has shorter rows for the same starts: "#!AMR\x0A" would
// otherwise be taken as text/plain by "#!". Within this table "....ftyp3g" must likewise stay
// above "....ftyp".
constexpr MagicPattern kLocalDataTable[] = {
    {"image/x-xbitmap", "#define"sv},
    {"image/x-icon", "\x00\x00\x01\x00"sv},
    {"audio/wav", "RIFF....WAVEfmt "sv},
    {"video/avi", "RIFF....AVI LIST"sv},
    {"audio/ogg", "OggS\x00"sv},
    {"video/mpeg", "\x00\x00\x01\xB0"sv, false, "\xFF\xFF\xFF\xF0"sv},
    {"audio/mpeg", "\xFF\xE0"sv, false, "\xFF\xE0"sv},
    {"video/3gpp", "....ftyp3g"sv},
    {"video/3gpp", "....ftypavcl"sv},
    {"video/mp4", "....ftyp"sv},
    {"video/quicktime", "....moov"sv},
    {"application/x-shockwave-flash", "CWS"sv},
    {"application/x-shockwave-flash", "FWS"sv},
    {"video/x-flv", "FLV"sv},
    {"audio/x-flac", "fLaC"sv},
    {"audio/amr", "#!AMR\x0A"sv},
    {"image/x-canon-cr2", "II*\x00\x10\x00\x00\x0CR"sv},
    {"image/x-canon-crw", "II\x1A\x00\x00\x00HEAPCCDR"sv},
    {"image/x-minolta-mrw", "\x00MRM"sv},
    {"image/x-olympus-orf", "MMOR"sv},
    {"image/x-olympus-orf", "IIRO"sv},
    {"image/x-olympus-orf", "IIRS"sv},
    {"image/x-fuji-raf", "FUJIFILMCCD-RAW "sv},
    {"image/x-panasonic-raw", "IIU\x00\x08\x00\x00\x00"sv},
    {"image/x-panasonic-raw", "IIU\x00\x18\x00\x00\x00"sv},
    {"image/x-phaseone-raw", "MMMMRaw"sv},
    {"image/x-x3f", "FOVb"sv},
};

// The HTML rows ignore case, the XML row does not. These are plain prefixes with no check of what
// follows, so "<b" already covers "<body" and "<br".
constexpr MagicPattern kMarkupTable[] = {
    {"text/xml", "<?xml"sv},
    {"text/html", "<!DOCTYPE html"sv, true},
    {"text/html", "<script"sv, true},
    {"text/html", "<html"sv, true},
    {"text/html", "<!--"sv, true},
    {"text/html", "<head"sv, true},
    {"text/html", "<iframe"sv, true},
    {"text/html", "<h1"sv, true},
    {"text/html", "<div"sv, true},
    {"text/html", "<font"sv, true},
    {"text/html", "<table"sv, true},
    {"text/html", "<a"sv, true},
    {"text/html", "<style"sv, true},
    {"text/html", "<title"sv, true},
    {"text/html", "<b"sv, true},
    {"text/html", "<body"sv, true},
    {"text/html", "<br"sv, true},
    {"text/html", "<p"sv, true},
};

constexpr MagicPattern kByteOrderMarkTable[] = {
    {"text/plain", "\xFE\xFF"sv},
    {"text/plain", "\xFF\xFE"sv},
    {"text/plain", "\xEF\xBB\xBF"sv},
};

constexpr MagicPattern kFeedTable[] = {
    {"application/atom+xml", "<feed"sv, true},
    {"application/rss+xml", "<rss"sv, true},
};

constexpr MagicPattern kExtensionPackageTable[] = {
    {"application/x-vellum-extension", "Qv24\x02\x00\x00\x00"sv},
    {"application/x-vellum-extension", "Qv24\x03\x00\x00\x00"sv},
};

// These are tags, not MIME types. They sit in the mime_type field so that MatchMagicTable can
// report which container it found.
constexpr char kContainerCfb[] = "CFB";
constexpr char kContainerOoxml[] = "OOXML";
constexpr MagicPattern kOfficeContainerTable[] = {
    {kContainerCfb, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {kContainerOoxml, "PK\x03\x04"sv},
};

enum class OfficeDocumentKind { kWord, kSpreadsheet, kPresentation };

struct OfficeExtension {
  std::string_view suffix;
  OfficeDocumentKind kind;
};

// The extension gives only the kind; the container found in the bytes decides between the old and
// the new format. No suffix is the end of another, so the order does not matter.
constexpr OfficeExtension kOfficeExtensions[] = {
    {".doc", OfficeDocumentKind::kWord},
    {".xls", OfficeDocumentKind::kSpreadsheet},
    {".ppt", OfficeDocumentKind::kPresentation},
    {".docx", OfficeDocumentKind::kWord},
    {".xlsx", OfficeDocumentKind::kSpreadsheet},
    {".pptx", OfficeDocumentKind::kPresentation},
};

constexpr std::string_view kOfficeMimeTypes[] = {
    "application/msword",
    "application/vnd.ms-excel",
    "application/mspowerpoint",
    "application/vnd.ms-powerpoint",
    "application/vnd.ms-excel.sheet.macroenabled.12",
    "application/vnd.ms-word.document.macroenabled.12",
    "application/vnd.ms-powerpoint.presentation.macroenabled.12",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.presentationml."
    "presentation",
    "application/msexcel",
    "application/vnd.ms-word.document.12",
    "application/vnd.ms-word",
    "application/vnd.msword",
};

// Includes every entry of kOfficeMimeTypes. An office type listed only there would be turned away
// by ShouldSniffContent before its container is checked.
constexpr std::string_view kSniffableTypes[] = {
    "text/plain",
    "application/octet-stream",
    "text/xml",
    "application/xml",
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml."
    "presentation",
    "application/vnd.ms-excel.sheet.macroenabled.12",
    "application/vnd.ms-word.document.macroenabled.12",
    "application/vnd.ms-powerpoint.presentation.macroenabled.12",
    "application/mspowerpoint",
    "application/msexcel",
    "application/vnd.ms-word",
    "application/vnd.ms-word.document.12",
    "application/vnd.msword",
};

bool Contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Compares from the first byte on; content shorter than the pattern never matches. Text rows
// ignore ASCII case and treat a dot as a plain dot. A mask must be at least as long as its
// pattern, since both are read at the same index.
bool MatchesPattern(std::string_view content, const MagicPattern& row) {
  const std::string_view pattern = row.pattern;
  if (content.size() < pattern.size()) return false;
  if (row.is_text) {
    return base::HasPrefix(content, pattern,
                           base::CaseSensitivity::kInsensitiveAscii);
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == kAnyByte) continue;
    char byte = content[i];
    // Only the content byte is masked, so pattern bits outside the mask must be zero. For the
    // pattern "\xFF\xE0", a second byte 0xFB gives 0xFB & 0xE0 = 0xE0 and matches, while 0xC0
    // stays 0xC0 and does not.
    if (!row.mask.empty()) byte = static_cast<char>(byte & row.mask[i]);
    if (byte != pattern[i]) return false;
  }
  return true;
}

std::string_view Head(std::string_view content, size_t count) {
  return content.substr(0, std::min(content.size(), count));
}

// Bytes that do not occur in text: 0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F.
bool IsBinaryByte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape pass, as does everything from 0x20 up,
  // so UTF-8 text is not binary. The parameter is unsigned because a signed 0xE9 would be negative
  // and fall under 0x08.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) ||
         (c >= 0x1C && c <= 0x1F);
}

bool LooksBinary(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    return IsBinaryByte(static_cast<unsigned char>(c));
  });
}

// The step for the XML types: atom and RSS feeds declare themselves in the
// first element after any XML declarations. Returns whether the answer is
// final.
bool SniffXmlFeed(std::string_view content, bool have_enough,
                  std::string* result) {
  const std::string_view window = Head(content, kFeedBytes);
  // Finding no element is a final answer only once the whole window has been seen.
  const bool enough = have_enough && content.size() >= kFeedBytes;
  size_t pos = 0;
  for (int i = 0; i < kMaxFeedDeclarations; ++i) {
    pos = window.find('<', pos);
    if (pos == std::string_view::npos) return enough;
    const std::string_view rest = window.substr(pos);
    if (base::HasPrefix(rest, "<?xml", base::CaseSensitivity::kInsensitiveAscii) ||
        base::HasPrefix(rest, "<!DOCTYPE",
                        base::CaseSensitivity::kInsensitiveAscii)) {
      // Steps past this '<' so that the next find reaches the following one. In <?xml
      // version="1.0"?><rss> the search goes from 0 to 21, where the feed table matches "<rss".
      ++pos;
      continue;
    }
    // A feed that matches no feed signature keeps the type already chosen.
    (void)MatchMagicTable(rest, kFeedTable, result);
    return true;
  }
  // Reached after the last permitted declaration. That declaration left at least its own name
  // after pos, so pos lies inside the window and the answer is final with the type unchanged.
  return enough || pos < window.size();
}

// The type of an office document by its container magic and the URL's file
// extension.
std::optional<std::string_view> SniffOfficeByExtension(
    std::string_view content, std::string_view path) {
  std::string container;
  if (!MatchMagicTable(Head(content, kOfficeBytes), kOfficeContainerTable,
                       &container)) {
    return std::nullopt;
  }
  for (const OfficeExtension& extension : kOfficeExtensions) {
    // The whole ending is compared, so "a.docx" does not match ".doc". The path's case is ignored.
    if (!base::HasSuffix(path, extension.suffix,
                         base::CaseSensitivity::kInsensitiveAscii)) {
      continue;
    }
    const bool cfb = container == kContainerCfb;
    switch (extension.kind) {
      case OfficeDocumentKind::kWord:
        // The bytes outrank the extension: a CFB container named "a.docx" gives
        // application/msword. The returned views point at string literals and stay valid.
        return cfb ? "application/msword"
                   : "application/vnd.openxmlformats-officedocument."
                     "wordprocessingml.document";
      case OfficeDocumentKind::kSpreadsheet:
        return cfb ? "application/vnd.ms-excel"
                   : "application/vnd.openxmlformats-officedocument."
                     "spreadsheetml.sheet";
      case OfficeDocumentKind::kPresentation:
        return cfb ? "application/vnd.ms-powerpoint"
                   : "application/vnd.openxmlformats-officedocument."
                     "presentationml.presentation";
    }
  }
  return std::nullopt;
}

}  // namespace

// On failure *result keeps its old value. Callers rely on this to set a fallback first and let a
// match replace it.
bool MatchMagicTable(std::string_view content,
                     std::span<const MagicPattern> table, std::string* result) {
  for (const MagicPattern& row : table) {
    if (MatchesPattern(content, row)) {
      *result = row.mime_type;
      return true;
    }
  }
  return false;
}

// A type without a slash, such as "text", counts as unknown too. The comparisons are
// case-sensitive.
bool IsUnknownContentType(std::string_view type) {
  return type.empty() || type == "*/*" || type == "unknown/unknown" ||
         type == "application/unknown" ||
         type.find('/') == std::string_view::npos;
}

bool ShouldSniffContent(const url::CanonicalURL& url,
                        std::string_view mime_type) {
  // An empty URL passes this check; a non-empty one must be in the HTTP family, file or
  // filesystem. A data URL is therefore never sniffed, whatever its type.
  if (!url.spec().empty() && !url.IsHttpFamily() && !url.HasScheme("file") &&
      !url.HasScheme("filesystem")) {
    return false;
  }
  return Contains(kSniffableTypes, mime_type) ||
         IsUnknownContentType(mime_type);
}

// type_hint is read again after *result is assigned, so it must not be a view of *result. The
// output is set even when false is returned, so a caller with no more bytes has a best guess.
bool SniffContentType(std::string_view content, const url::CanonicalURL& url,
                      std::string_view type_hint,
                      bool allow_markup_for_file_urls, std::string* result) {
  *result = std::string(type_hint);
  // Steps that fall short of bytes clear this flag, and later steps keep it cleared. With no hint,
  // 600 bytes of plain text pass the 512 of the markup step but not the 1024 of the text step:
  // text/plain, not final. A signature match returns true regardless.
  bool enough = true;

  // Office types: trust the hint only when the bytes are an office
  // container.
  if (Contains(kOfficeMimeTypes, type_hint)) {
    if (content.size() < kOfficeBytes) return false;
    std::string container;
    if (!MatchMagicTable(Head(content, kOfficeBytes), kOfficeContainerTable,
                         &container)) {
      *result = "application/octet-stream";
    }
    return true;
  }

  const bool vague = IsUnknownContentType(type_hint);

  // For a file URL, markup is recognised only if the caller allows it; otherwise an untyped local
  // file starting with "<html" is left to the text step below.
  if (vague && (!url.HasScheme("file") || allow_markup_for_file_urls)) {
    enough = content.size() >= kMarkupBytes;
    // The window is cut before trimming, so leading whitespace uses up part of the 512 bytes.
    std::string_view markup =
        base::TrimAsciiWhitespace(Head(content, kMarkupBytes),
                                  base::kTrimLeading);
    if (MatchMagicTable(markup, kMarkupTable, result)) return true;
  }

  // A text/plain hint skipped the markup step, so it can become binary or a type from the tables
  // below, but not HTML.
  if (vague || type_hint == "text/plain") {
    const std::string_view head = Head(content, kControlByteBytes);
    bool binary = false;
    std::string ignored;
    // Must come before the binary test: UTF-16 text is full of zero bytes, and its byte order mark
    // is what saves it from being called binary. A mark also settles the text question without
    // 1024 bytes.
    if (MatchMagicTable(head, kByteOrderMarkTable, &ignored)) {
      *result = "text/plain";
    } else if (LooksBinary(head)) {
      *result = "application/octet-stream";
      binary = true;
    } else {
      *result = "text/plain";
      enough = enough && content.size() >= kControlByteBytes;
    }
    // Text declared as text is done. Binary bytes under that hint go on to the signature tables,
    // with application/octet-stream as the fallback.
    if (type_hint == "text/plain" && !binary) return enough;
  }

  // These hints passed through neither step above, so enough is still true and SniffXmlFeed's own
  // window decides whether the answer is final.
  if (type_hint == "application/xml" || type_hint == "text/xml") {
    return SniffXmlFeed(content, enough, result);
  }

  const std::string_view path = url.ComponentView(url::PATH);
  if (base::HasSuffix(path, ".qvx")) {
    if (MatchMagicTable(Head(content, kMagicBytes), kExtensionPackageTable,
                        result)) {
      return true;
    }
    // No package signature matched, so the later steps may still find a type, but a fallback is
    // not final below 42 bytes.
    enough = enough && content.size() >= kMagicBytes;
  }

  // Comes before the main table, whose "PK\x03\x04" row would report a .docx file as
  // application/zip.
  if (std::optional<std::string_view> office =
          SniffOfficeByExtension(content, path)) {
    *result = std::string(*office);
    return true;
  }

  // This hint is refined only by the package and office steps. It never reaches the main table, so
  // a PDF sent as application/octet-stream keeps that type.
  if (type_hint == "application/octet-stream") {
    return enough && content.size() >= kOfficeBytes;
  }

  if (MatchMagicTable(Head(content, kMagicBytes), kMainTable, result)) {
    return true;
  }
  // No signature fits: *result is still the hint or the text or binary verdict from above, final
  // only if each step taken had enough bytes.
  return enough && content.size() >= kMagicBytes;
}

bool SniffContentTypeFromLocalData(std::string_view content,
                                   std::string* result) {
  // Here the return value means that a row matched, not that the answer is final. The local table
  // goes first so that its longer signatures beat the main table's short ones.
  return MatchMagicTable(content, kLocalDataTable, result) ||
         MatchMagicTable(content, kMainTable, result);
}

namespace mime_tables {
// The spans in this namespace view the constexpr arrays above, which last for the whole program,
// so callers may keep them.
std::span<const MagicPattern> MainTable() { return kMainTable; }
std::span<const MagicPattern> LocalDataTable() { return kLocalDataTable; }
std::span<const MagicPattern> MarkupTable() { return kMarkupTable; }
std::span<const MagicPattern> ByteOrderMarkTable() {
  return kByteOrderMarkTable;
}
std::span<const MagicPattern> FeedTable() { return kFeedTable; }
std::span<const MagicPattern> ExtensionPackageTable() {
  return kExtensionPackageTable;
}
std::span<const MagicPattern> OfficeContainerTable() {
  return kOfficeContainerTable;
}
std::span<const std::string_view> OfficeMimeTypes() { return kOfficeMimeTypes; }
std::span<const std::string_view> SniffableTypes() { return kSniffableTypes; }
}  // namespace mime_tables

}  // namespace net

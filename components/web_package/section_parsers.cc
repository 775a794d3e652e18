/*
 * Turns bytes read on demand from a BundleDataSource into three kinds of result: bundle metadata,
 * the head of one response, or an integrity block. A factory function at the end builds the
 * parser, StartParsing stores the completion callback and issues the first request, and control
 * then passes from callback to callback until Succeed or Fail. Those two give the completion
 * callback a closure holding the answer, and since the parser is gone afterwards, handlers return
 * straight after calling them. The response locations produced by the metadata parser are absolute
 * offsets in the data source, which is the form the response parser takes.
 */
#include "components/web_package/section_parsers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_validation.h"
#include "components/cbor/reader.h"
#include "components/cbor/writer.h"
#include "components/web_package/input_reader.h"
#include "components/web_package/signed_web_bundles/signed_web_bundle_id.h"
#include "net/http/http_util.h"

namespace web_package {

namespace {

using Bytes = std::vector<uint8_t>;

// Matched against raw input in OnBundleHead, before any CBOR decoding, so it has to hold the bytes
// exactly as they stand in the bundle.
constexpr uint8_t kBundleMagic[] = {0x48, 0xf0, 0x9f, 0x8c, 0x90,
                                    0xf0, 0x9f, 0x93, 0xa6};
constexpr uint8_t kVersionB2[] = {0x44, 0x62, 0x32, 0x00, 0x00};
// Recognised so that the error can name the version; a bundle carrying it is still refused.
constexpr uint8_t kVersionB1[] = {0x44, 0x62, 0x31, 0x00, 0x00};
// The array header, magic, version and the longest byte string header.
constexpr uint64_t kBundleHeadLength = 24;
// Exclusive limit: 8191 is the largest length accepted.
constexpr uint64_t kMaxSectionLengthsLength = 8192;
// Inclusive limit: a section of exactly 1048576 bytes is still read.
constexpr uint64_t kMaxMetadataSectionLength = 1 << 20;
// Size of the first read of a response. Longer headers cost one further read, sized in
// ResponseParser::OnRead.
constexpr uint64_t kMaxResponseHeaderReadLength = 4096;
// Exclusive limit: 524287 is the largest length accepted.
constexpr uint64_t kMaxResponseHeaderLength = 512 * 1024;
// Room for the longest CBOR header after a run of bytes.
constexpr uint64_t kMaxCborHeaderLength = 9;
// The integrity block is fetched with a single read of this size and no longer one follows, so the
// whole block has to fit in it.
constexpr uint64_t kIntegrityBlockReadLength = 1 << 20;

// Compared with the contents of an already decoded byte string, unlike kBundleMagic, which is
// compared with raw input.
constexpr uint8_t kIntegrityMagic[] = {0xf0, 0x9f, 0x96, 0x8b,
                                       0xf0, 0x9f, 0x93, 0xa6};
constexpr uint8_t kIntegrityVersion[] = {0x32, 0x62, 0x00, 0x00};

// The sizes are compared first because this form of std::equal takes no end for the second range
// and would run past a shorter b.
bool SpanEquals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

BundleParseError FormatError(std::string message) {
  return {BundleParseErrorKind::kFormatError, std::move(message)};
}

// A separate kind from FormatError, so callers can tell an unsupported version from malformed
// data.
BundleParseError VersionError(std::string message) {
  return {BundleParseErrorKind::kVersionError, std::move(message)};
}

// The answer given when a parser is destroyed while its answer is still pending.
BundleParseError DisconnectedError() {
  return {BundleParseErrorKind::kInternalError, kDataSourceDisconnected};
}

// Shared by the three kinds: one pending answer, sent once through the
// completion callback or, failing that, from the destructor.
template <typename Result>
class SectionParserBase : public WebBundleSectionParser {
 public:
  using AnswerCallback = base::SingleUseCallback<void(
      std::optional<Result>, std::optional<BundleParseError>)>;

  explicit SectionParserBase(AnswerCallback answer)
      : answer_(std::move(answer)) {}
  // A non-null answer_ means Finish has not run, for instance because the owner dropped the parser
  // in the middle of a read. The caller then still gets an answer, with an internal error in place
  // of a result.
  ~SectionParserBase() override {
    if (answer_) std::move(answer_).Run(std::nullopt, DisconnectedError());
  }

 protected:
  // Takes the result by value, so it has left the parser's own members before the completion
  // callback can destroy them.
  void Succeed(Result result) {
    Finish(std::optional<Result>(std::move(result)), std::nullopt);
  }
  // Callers must return at once and touch no member afterwards, as this ends in the completion
  // callback.
  void Fail(BundleParseError error) { Finish(std::nullopt, std::move(error)); }

  // Set by StartParsing, and has to be set before Succeed or Fail runs, since Finish calls it
  // without a check.
  ParsingCompleteCallback complete_;

 private:
  // The completion callback destroys this object: nothing runs after it.
  void Finish(std::optional<Result> result,
              std::optional<BundleParseError> error) {
    // The answer is packed up before complete_ runs, because answer_ would otherwise die with the
    // parser. Moving answer_ out also leaves it null, which keeps the destructor from sending a
    // second answer.
    base::SingleUseClosure send = base::BindSingleUse(
        std::move(answer_), std::move(result), std::move(error));
    // The answer is not sent here: whoever receives the closure decides when to run it, which may
    // be after the parser is gone.
    std::move(complete_).Run(std::move(send));
  }

  AnswerCallback answer_;
};

// An exchange URL: valid UTF-8 text that parses (against the base URL when
// there is one) with no fragment, user name or password.
std::optional<url::CanonicalURL> ParseExchangeUrl(
    std::string_view text, const url::CanonicalURL& base_url) {
  // Malformed UTF-8 is refused before the URL parser sees the text.
  if (!base::ValidateUtf8(text)) return std::nullopt;
  // An invalid base URL means there is no base, and then text has to be an absolute URL by itself.
  url::CanonicalURL parsed =
      base_url.is_valid() ? base_url.ResolveRelative(text)
                          : url::CanonicalURL(text);
  if (!parsed.is_valid() || parsed.parsed().ref.is_valid() ||
      parsed.parsed().username.is_nonempty() ||
      parsed.parsed().password.is_nonempty()) {
    return std::nullopt;
  }
  return parsed;
}

// Locates the bundle, checks its head, works out where the sections lie, then reads the metadata
// sections one at a time. The steps run in a fixed order, each started by the callback of the one
// before, and state needed by a later step is kept in members. The responses section is located
// but its contents are not read.
class MetadataParser : public SectionParserBase<BundleMetadata> {
 public:
  // The data source is not owned and has to stay valid while this parser can still issue reads. An
  // offset, if given, is where the bundle starts, and the search for the start is skipped.
  MetadataParser(BundleDataSource* data_source, url::CanonicalURL base_url,
                 std::optional<uint64_t> offset, AnswerCallback answer)
      : SectionParserBase(std::move(answer)),
        data_source_(data_source),
        base_url_(std::move(base_url)),
        offset_(offset) {}

  void StartParsing(ParsingCompleteCallback callback) override {
    complete_ = std::move(callback);
    if (offset_) {
      ReadBundleHead(*offset_);
      return;
    }
    // Callbacks are bound to a weak handle, so a reply that arrives after the parser was destroyed
    // is dropped.
    data_source_->IsRandomAccess(base::BindSingleUse(
        &MetadataParser::OnIsRandomAccess, weak_factory_.GetWeakHandle()));
  }

 private:
  // Without random access the end of the data can't be consulted, so the bundle is taken to start
  // at offset 0. Otherwise the start is computed from the length stored in the last 8 bytes.
  void OnIsRandomAccess(bool random_access) {
    if (!random_access) {
      ReadBundleHead(0);
      return;
    }
    data_source_->Length(base::BindSingleUse(&MetadataParser::OnLength,
                                             weak_factory_.GetWeakHandle()));
  }

  void OnLength(int64_t length) {
    // Covers a negative length as well as data too short to hold the 8 trailing length bytes. It
    // also makes the cast to unsigned and the subtraction of 8 below well defined.
    if (length < 8) {
      Fail(FormatError("Error reading bundle length."));
      return;
    }
    data_length_ = static_cast<uint64_t>(length);
    data_source_->Read(data_length_ - 8, 8,
                       base::BindSingleUse(&MetadataParser::OnBundleLength,
                                           weak_factory_.GetWeakHandle()));
  }

  void OnBundleLength(std::optional<Bytes> bytes) {
    if (!bytes || bytes->size() < 8) {
      Fail(FormatError("Error reading bundle length."));
      return;
    }
    // The length is big-endian: the first byte ends up in the highest position. Bytes 0, 0, 0, 0,
    // 0, 0, 3, 0x84 give 3 * 256 + 132 = 900.
    uint64_t bundle_length = 0;
    for (size_t i = 0; i < 8; ++i)
      bundle_length = (bundle_length << 8) | (*bytes)[i];
    // Keeps the subtraction below from wrapping around.
    if (bundle_length > data_length_) {
      Fail(FormatError("Invalid bundle length."));
      return;
    }
    // The bundle ends where the data ends, so anything in front of it is skipped: with 1000 bytes
    // of data and a bundle length of 900, the head is read at offset 100.
    ReadBundleHead(data_length_ - bundle_length);
  }

  void ReadBundleHead(uint64_t offset) {
    // Kept because OnBundleHead turns positions within its buffer into absolute offsets by adding
    // it.
    offset_ = offset;
    data_source_->Read(offset, kBundleHeadLength,
                       base::BindSingleUse(&MetadataParser::OnBundleHead,
                                           weak_factory_.GetWeakHandle()));
  }

  void OnBundleHead(std::optional<Bytes> bytes) {
    // Only a missing reply is refused here. A reply shorter than asked for fails at whichever read
    // below runs out of bytes.
    if (!bytes) {
      Fail(FormatError("Error reading bundle magic bytes."));
      return;
    }
    InputReader input(*bytes);
    std::optional<uint8_t> array_header = input.ReadByte();
    if (!array_header) {
      Fail(FormatError("Missing CBOR array size byte."));
      return;
    }
    // 0x86 is let through for now so that a b1 bundle with that header gets the version error
    // below instead of a format error. Together with version b2 it is refused further down.
    if (*array_header != 0x85 && *array_header != 0x86) {
      Fail(FormatError("Wrong magic bytes."));
      return;
    }
    std::optional<std::span<const uint8_t>> magic =
        input.ReadBytes(sizeof(kBundleMagic));
    if (!magic || !SpanEquals(*magic, kBundleMagic)) {
      Fail(FormatError("Wrong magic bytes."));
      return;
    }
    std::optional<std::span<const uint8_t>> version =
        input.ReadBytes(sizeof(kVersionB2));
    if (!version) {
      Fail(FormatError("Cannot read version bytes."));
      return;
    }
    if (SpanEquals(*version, kVersionB2)) {
      if (*array_header != 0x85) {
        Fail(FormatError("Wrong CBOR array size of the top-level structure"));
        return;
      }
    } else if (SpanEquals(*version, kVersionB1)) {
      Fail(VersionError(
          "Bundle format version is 'b1' which is no longer supported. "
          "Currently supported version is: 'b2'"));
      return;
    } else {
      Fail(VersionError(
          "Version error: bundle format does not correspond to the specifed "
          "version. Currently supported version is: 'b2'"));
      return;
    }
    // Reads just the header of the byte string; its contents are fetched by the next read, once
    // their length is known and within the limit.
    std::optional<uint64_t> lengths_length =
        input.ReadCborHeader(CborMajorType::kByteString);
    if (!lengths_length) {
      Fail(FormatError("Cannot parse the size of section-lengths."));
      return;
    }
    if (*lengths_length >= kMaxSectionLengthsLength) {
      Fail(FormatError(
          "The section-lengths CBOR must be smaller than 8192 bytes."));
      return;
    }
    section_lengths_length_ = *lengths_length;
    // Absolute offset of the first content byte of section-lengths. With the bundle at 0 and a
    // one-byte string header it is 1 + 9 + 5 + 1 = 16.
    section_lengths_offset_ = *offset_ + input.CurrentOffset();
    // The extra bytes take in the header of the sections array, which follows directly and gives
    // the number of sections.
    data_source_->Read(
        section_lengths_offset_, *lengths_length + kMaxCborHeaderLength,
        base::BindSingleUse(&MetadataParser::OnSectionLengths,
                            weak_factory_.GetWeakHandle()));
  }

  // Builds the table of absolute section ranges from the list of names and lengths, then starts on
  // the metadata sections.
  void OnSectionLengths(std::optional<Bytes> bytes) {
    if (!bytes) {
      Fail(FormatError("Error reading bundle header."));
      return;
    }
    InputReader input(*bytes);
    std::optional<std::span<const uint8_t>> lengths_bytes =
        input.ReadBytes(section_lengths_length_);
    if (!lengths_bytes) {
      Fail(FormatError("Cannot read section-lengths."));
      return;
    }
    std::optional<cbor::CborValue> lengths =
        cbor::CborReader::Read(*lengths_bytes);
    // Keeps the order of the bundle, which sections_ loses by sorting on names. Both the offset
    // sums and the check for the last section depend on that order.
    std::vector<std::pair<std::string, uint64_t>> pairs;
    // Names and lengths alternate in one flat array, such as "index", 50, "responses", 300, so an
    // odd number of items can't be valid.
    bool lengths_ok = lengths && lengths->is_array() &&
                      lengths->GetArray().size() % 2 == 0;
    if (lengths_ok) {
      const auto& items = lengths->GetArray();
      for (size_t i = 0; i < items.size(); i += 2) {
        if (!items[i].is_string() || !items[i + 1].is_unsigned()) {
          lengths_ok = false;
          break;
        }
        pairs.emplace_back(items[i].GetString(),
                           static_cast<uint64_t>(items[i + 1].GetUnsigned()));
      }
    }
    if (!lengths_ok) {
      Fail(FormatError("Cannot parse section-lengths."));
      return;
    }
    // The reader now stands just behind the section-lengths contents, at the header of the
    // sections array.
    std::optional<uint64_t> section_count =
        input.ReadCborHeader(CborMajorType::kArray);
    if (!section_count) {
      Fail(FormatError("Cannot parse the number of sections."));
      return;
    }
    if (*section_count != pairs.size()) {
      Fail(FormatError("Unexpected number of sections."));
      return;
    }
    // Has to come before pairs.back() below, which is undefined on an empty vector. Two empty
    // lists agree in count and get this far.
    if (pairs.empty()) {
      Fail(FormatError(
          "Responses section is not the last in section-lengths."));
      return;
    }
    // The first section begins right after the array header. With section-lengths at 16, 20 bytes
    // long, and a one-byte array header, that is 16 + 21 = 37; an index of 50 bytes then puts the
    // next section at 87.
    uint64_t start = section_lengths_offset_ + input.CurrentOffset();
    for (const auto& [name, length] : pairs) {
      if (!sections_.emplace(name, std::make_pair(start, length)).second) {
        Fail(FormatError("Duplicated section."));
        return;
      }
      // Unsigned addition wraps, so a sum smaller than start shows an overflow. ParseIndex relies
      // on this check when it adds an offset to the start of the responses.
      if (start + length < start) {
        Fail(FormatError("Integer overflow calculating section offsets."));
        return;
      }
      start += length;
    }
    // Besides fixing the order, this guarantees that sections_ has a "responses" entry, which
    // ParseIndex dereferences without a check.
    if (pairs.back().first != "responses") {
      Fail(FormatError(
          "Responses section is not the last in section-lengths."));
      return;
    }
    // The iterator stays valid across the reads because sections_ is not changed after this point.
    next_section_ = sections_.begin();
    ReadNextMetadataSection();
  }

  // The sections whose contents are parsed here. ParseCritical accepts these names plus
  // "responses".
  static bool IsMetadataSection(const std::string& name) {
    return name == "index" || name == "primary" || name == "critical";
  }

  // One turn of the loop over sections_: skips sections that aren't parsed, then either finishes
  // or issues a read whose callback comes back here. Names sort as critical, index, primary, so
  // that is the order of parsing, whatever the order in the bundle.
  void ReadNextMetadataSection() {
    // A section with an unknown name is passed over without an error, unless the critical section
    // lists it.
    while (next_section_ != sections_.end() &&
           !IsMetadataSection(next_section_->first)) {
      ++next_section_;
    }
    if (next_section_ == sections_.end()) {
      // An index that is an empty map ends here too, since it leaves no requests.
      if (metadata_.requests.empty()) {
        Fail(FormatError("Bundle must have an index section."));
        return;
      }
      Succeed(std::move(metadata_));
      return;
    }
    const auto [offset, length] = next_section_->second;
    // Checked before the read, as the length comes from the bundle and sets how much is requested.
    if (length > kMaxMetadataSectionLength) {
      Fail(FormatError(
          "Metadata sections larger than 1MB are not supported."));
      return;
    }
    data_source_->Read(offset, length,
                       base::BindSingleUse(&MetadataParser::OnMetadataSection,
                                           weak_factory_.GetWeakHandle()));
  }

  void OnMetadataSection(std::optional<Bytes> bytes) {
    const std::string& name = next_section_->first;
    // The reply must have the exact length: a short one would hand a truncated section to the
    // decoder.
    if (!bytes || bytes->size() != next_section_->second.second) {
      Fail(FormatError("Error reading section content."));
      return;
    }
    cbor::CborError error = cbor::CborError::kOk;
    std::optional<cbor::CborValue> value =
        cbor::CborReader::Read(*bytes, &error);
    if (!value) {
      Fail(FormatError(std::string("Error parsing section contents as CBOR: ") +
                       cbor::CborErrorText(error)));
      return;
    }
    // The section parsers return an error text, or nullopt on success, and leave the call to Fail
    // to this method. That way they never run code after the parser was destroyed.
    std::optional<std::string> failure;
    if (name == "index") failure = ParseIndex(*value);
    else if (name == "primary") failure = ParsePrimary(*value);
    else failure = ParseCritical(*value);
    if (failure) {
      Fail(FormatError(std::move(*failure)));
      return;
    }
    // Advance first, or the same section would be read again.
    ++next_section_;
    ReadNextMetadataSection();
  }

  // Turns the map of URL to [offset, length] into absolute response locations. Offsets in the
  // index count from the start of the responses section.
  std::optional<std::string> ParseIndex(const cbor::CborValue& value) {
    if (!value.is_map()) return "Index section must be a map.";
    const auto [responses_start, responses_length] =
        sections_.find("responses")->second;
    // Filled locally and moved into metadata_ at the end, so a failure halfway leaves no partial
    // index behind.
    decltype(metadata_.requests) requests;
    for (const auto& [key, item] : value.GetMap()) {
      if (!key.is_string()) return "Index section: key must be a string.";
      if (!item.is_array()) return "Index section: value must be an array.";
      std::optional<url::CanonicalURL> url =
          ParseExchangeUrl(key.GetString(), base_url_);
      if (!url) {
        std::string message =
            "Index section: exchange URL \"" + key.GetString() +
            "\" is not valid.";
        // Without a base URL a relative key is a likely cause, so the message gets a hint.
        if (!base_url_.is_valid())
          message += " (Relative URLs are not allowed in this context.)";
        return message;
      }
      const auto& location = item.GetArray();
      if (location.size() != 2) {
        return "Index section: the size of a response array per URL should "
               "be exactly 2.";
      }
      if (!location[0].is_unsigned() || !location[1].is_unsigned())
        return "Index section: offset and length values must be unsigned.";
      const uint64_t offset = static_cast<uint64_t>(location[0].GetUnsigned());
      const uint64_t length = static_cast<uint64_t>(location[1].GetUnsigned());
      // The first test catches a sum that wrapped, the second a range that leaves the section.
      // With 300 bytes of responses starting at 87, offset 100 and length 200 just fit and are
      // stored as 187 and 200; length 201 is refused.
      if (offset + length < offset || offset + length > responses_length)
        return "Index section: response out of range.";
      // The first key in key order wins when two resolve to one URL.
      requests.emplace(std::move(*url),
                       BundleResponseLocation{responses_start + offset, length});
    }
    metadata_.requests = std::move(requests);
    return std::nullopt;
  }

  // The URL goes through the same rules as the index keys, but it is not looked up in the index.
  std::optional<std::string> ParsePrimary(const cbor::CborValue& value) {
    if (!value.is_string()) return "Primary section must be a string.";
    std::optional<url::CanonicalURL> url =
        ParseExchangeUrl(value.GetString(), base_url_);
    if (!url) return "Primary URL is not a valid exchange URL.";
    metadata_.primary_url = std::move(*url);
    return std::nullopt;
  }

  // Checks that the listed names are ones this parser knows. Nothing is stored, and a listed
  // section need not be present in the bundle.
  static std::optional<std::string> ParseCritical(
      const cbor::CborValue& value) {
    if (!value.is_array()) return "Critical section must be an array.";
    for (const cbor::CborValue& item : value.GetArray()) {
      if (!item.is_string()) return "Non-string element in the critical section.";
      const std::string& name = item.GetString();
      if (!IsMetadataSection(name) && name != "responses")
        return "Unknown critical section.";
    }
    return std::nullopt;
  }

  // Not owned.
  BundleDataSource* const data_source_;
  const url::CanonicalURL base_url_;
  // Where the bundle starts. Empty until known, either from the constructor or once ReadBundleHead
  // is called.
  std::optional<uint64_t> offset_;
  // Set and used only when the start is computed from the end of the data.
  uint64_t data_length_ = 0;
  // Carried from OnBundleHead to OnSectionLengths, which needs it to split the contents from the
  // array header read along with them.
  uint64_t section_lengths_length_ = 0;
  uint64_t section_lengths_offset_ = 0;
  // Name -> (absolute offset, length), in name order.
  std::map<std::string, std::pair<uint64_t, uint64_t>> sections_;
  std::map<std::string, std::pair<uint64_t, uint64_t>>::const_iterator
      next_section_;
  BundleMetadata metadata_;
  // Declared last so that it is destroyed first, which invalidates the handles before the other
  // members go.
  base::WeakHandleFactory<MetadataParser> weak_factory_{this};
};

// Splits a CBOR header map into headers and pseudo-headers.
bool ConvertHeaders(const cbor::CborValue& value,
                    std::map<std::string, std::string>* headers,
                    std::map<std::string, std::string>* pseudo_headers) {
  // On false the output maps may already hold some entries, so the caller has to discard them.
  if (!value.is_map()) return false;
  for (const auto& [key, item] : value.GetMap()) {
    if (!key.is_bytestring() || !item.is_bytestring()) return false;
    const std::string_view name = key.GetBytestringAsString();
    const std::string_view text = item.GetBytestringAsString();
    // Upper case is refused, not converted. Stored names are therefore lower case, which lets
    // OnRead look up "content-type" with a plain find.
    if (!base::IsAllAscii(name) ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return false;
    }
    // Pseudo-headers skip the HTTP name and value checks below; the caller judges them. An empty
    // name goes on to the header name check.
    if (!name.empty() && name[0] == ':') {
      pseudo_headers->emplace(name, text);
      continue;
    }
    if (!net::HttpText::IsHeaderName(name) ||
        !net::HttpText::IsHeaderValue(text)) {
      return false;
    }
    headers->emplace(name, text);
  }
  return true;
}

// Parses the head of one response, a two-element array of header bytes and payload, in one or two
// reads. The payload is located and its length verified, but it is not passed on: the result says
// where to find it.
class ResponseParser : public SectionParserBase<BundleResponse> {
 public:
  // The range is that of the whole response, headers and payload together, with an absolute
  // offset.
  ResponseParser(BundleDataSource* data_source, uint64_t offset,
                 uint64_t length, AnswerCallback answer)
      : SectionParserBase(std::move(answer)),
        data_source_(data_source),
        offset_(offset),
        length_(length) {}

  void StartParsing(ParsingCompleteCallback callback) override {
    complete_ = std::move(callback);
    // Capped at the response's own length, so a small response is read whole and nothing beyond it
    // is requested.
    Read(std::min(kMaxResponseHeaderReadLength, length_));
  }

 private:
  void Read(uint64_t length) {
    // Remembered so that OnRead can tell a short reply from a complete one.
    asked_ = length;
    data_source_->Read(offset_, length,
                       base::BindSingleUse(&ResponseParser::OnRead,
                                           weak_factory_.GetWeakHandle()));
  }

  // May run twice. The second read starts again at offset_ with a larger size, so parsing begins
  // afresh and needs no state from the first pass except read_again_.
  void OnRead(std::optional<Bytes> bytes) {
    if (!bytes || bytes->size() != asked_) {
      Fail(FormatError("Error reading response header."));
      return;
    }
    InputReader input(*bytes);
    std::optional<uint64_t> items = input.ReadCborHeader(CborMajorType::kArray);
    if (!items || *items != 2) {
      Fail(FormatError("Array size of response must be 2."));
      return;
    }
    std::optional<uint64_t> header_length =
        input.ReadCborHeader(CborMajorType::kByteString);
    if (!header_length) {
      Fail(FormatError("Cannot parse response header length."));
      return;
    }
    // Bounds the size of the second read, and keeps the sum below from overflowing.
    if (*header_length >= kMaxResponseHeaderLength) {
      Fail(FormatError("Response header is too big."));
      return;
    }
    // Enough for the headers and the payload's own header. For 5000 header bytes the two CBOR
    // headers take 1 + 3 bytes, so 4 + 5000 + 9 = 5013 bytes are needed, or length_ if that is
    // less.
    const uint64_t needed =
        std::min(input.CurrentOffset() + *header_length + kMaxCborHeaderLength,
                 length_);
    // The flag limits this to one repeat. Should the second reply declare an even longer header,
    // ReadBytes below fails instead of starting another round.
    if (bytes->size() < needed && !read_again_) {
      read_again_ = true;
      Read(needed);
      return;
    }
    std::optional<std::span<const uint8_t>> header_bytes =
        input.ReadBytes(*header_length);
    if (!header_bytes) {
      Fail(FormatError("Cannot read response headers."));
      return;
    }
    std::optional<cbor::CborValue> value = cbor::CborReader::Read(*header_bytes);
    BundleResponse response;
    std::map<std::string, std::string> pseudo;
    if (!value || !ConvertHeaders(*value, &response.response_headers, &pseudo)) {
      Fail(FormatError("Cannot parse response headers."));
      return;
    }
    // The size test comes first, as begin() must not be dereferenced on an empty map.
    if (pseudo.size() != 1 || pseudo.begin()->first != ":status") {
      Fail(FormatError("Response headers map must have exactly one "
                       "pseudo-header, :status."));
      return;
    }
    const std::string& status = pseudo.begin()->second;
    int32_t code = 0;
    // The digit test shuts out signed text such as -20, which also has three characters. Leading
    // zeros pass: 099 becomes 99.
    if (status.size() != 3 ||
        !std::all_of(status.begin(), status.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        !base::ParseDecimalInt32(status, &code)) {
      Fail(FormatError(":status must be 3 ASCII decimal digits."));
      return;
    }
    std::optional<uint64_t> payload_length =
        input.ReadCborHeader(CborMajorType::kByteString);
    if (!payload_length) {
      Fail(FormatError("Cannot parse response payload length."));
      return;
    }
    // An empty payload needs no content type.
    if (*payload_length > 0 &&
        response.response_headers.find("content-type") ==
            response.response_headers.end()) {
      Fail(FormatError("Non-empty response must have a content-type header."));
      return;
    }
    // Everything up to the first payload byte, counted from the start of the response.
    const uint64_t consumed = input.CurrentOffset();
    // The payload must fill the rest of the response exactly: with a length_ of 500 and 60 bytes
    // consumed, it has to be 440. The first test catches a declared length so large that the sum
    // wraps.
    if (consumed + *payload_length < consumed ||
        consumed + *payload_length != length_) {
      Fail(FormatError("Unexpected payload length."));
      return;
    }
    response.response_code = code;
    // Absolute in the data source, not relative to the response.
    response.payload_offset = offset_ + consumed;
    response.payload_length = *payload_length;
    Succeed(std::move(response));
  }

  BundleDataSource* const data_source_;
  const uint64_t offset_;
  const uint64_t length_;
  uint64_t asked_ = 0;
  // Set once the larger read has been issued.
  bool read_again_ = false;
  base::WeakHandleFactory<ResponseParser> weak_factory_{this};
};

// Encodes a decoded map again, since results carry attributes as CBOR bytes and the decoded value
// doesn't outlive the parsing.
std::vector<uint8_t> Rewrite(const cbor::CborValue& map) {
  std::optional<std::vector<uint8_t>> bytes = cbor::CborWriter::Write(map);
  // The reader produced the map under the same nesting limit.
  CHECK(bytes.has_value());
  return std::move(*bytes);
}

// Parses the integrity block at the very start of the data: an array of magic, version, attributes
// and signature stack. It collects keys and signatures without checking a signature against its
// key or the bundle.
class IntegrityBlockParser : public SectionParserBase<BundleIntegrityBlock> {
 public:
  IntegrityBlockParser(BundleDataSource* data_source, AnswerCallback answer)
      : SectionParserBase(std::move(answer)), data_source_(data_source) {}

  void StartParsing(ParsingCompleteCallback callback) override {
    complete_ = std::move(callback);
    data_source_->Read(0, kIntegrityBlockReadLength,
                       base::BindSingleUse(&IntegrityBlockParser::OnRead,
                                           weak_factory_.GetWeakHandle()));
  }

 private:
  void OnRead(std::optional<Bytes> bytes) {
    if (!bytes) {
      Fail(FormatError("Error reading the integrity block."));
      return;
    }
    size_t consumed = 0;
    cbor::CborError error = cbor::CborError::kOk;
    cbor::CborReaderConfig config;
    // The read may run on past the block into whatever follows it, so the decoder reports how many
    // bytes the block itself took.
    config.consumed_bytes_out = &consumed;
    config.error_out = &error;
    std::optional<cbor::CborValue> block = cbor::CborReader::Read(*bytes, config);
    if (!block) {
      Fail(FormatError(std::string("Error parsing integrity block as CBOR: ") +
                       cbor::CborErrorText(error)));
      return;
    }
    BundleIntegrityBlock result;
    // As the block starts at offset 0, its size is also the offset of the first byte after it.
    result.size = consumed;
    if (!block->is_array()) {
      Fail(FormatError("Integrity block is not a CBOR array."));
      return;
    }
    const auto& items = block->GetArray();
    // Checked before the elements are indexed below.
    if (items.size() != 4) {
      Fail(FormatError("Invalid integrity block array length: expected 4, "
                       "got " + std::to_string(items.size()) + "."));
      return;
    }
    if (!items[0].is_bytestring() ||
        !SpanEquals(items[0].GetBytestring(), kIntegrityMagic)) {
      Fail(FormatError("Unexpected magic bytes."));
      return;
    }
    if (!items[1].is_bytestring() ||
        !SpanEquals(items[1].GetBytestring(), kIntegrityVersion)) {
      Fail(VersionError("Unexpected version bytes."));
      return;
    }
    if (!items[2].is_map()) {
      Fail(FormatError("Integrity block attributes must be a map."));
      return;
    }
    const cbor::CborMap& attributes = items[2].GetMap();
    auto id_entry = attributes.find(cbor::CborValue("webBundleId"));
    if (id_entry == attributes.end() || !id_entry->second.is_string()) {
      Fail(FormatError(
          "`webBundleId` integrity block attribute is missing or malformed."));
      return;
    }
    // Create serves as a check of the ID here: its error text is passed on, while the result keeps
    // the string as it was given.
    ValueOrError<SignedWebBundleId> id =
        SignedWebBundleId::Create(id_entry->second.GetString());
    if (!id) {
      Fail(FormatError(id.error()));
      return;
    }
    result.attributes.web_bundle_id = id_entry->second.GetString();
    result.attributes.cbor = Rewrite(items[2]);
    if (!items[3].is_array()) {
      Fail(FormatError("Signature stack must be an array."));
      return;
    }
    // Needed as a check of its own, because the loop below would accept an empty stack without
    // complaint.
    if (items[3].GetArray().empty()) {
      Fail(FormatError(
          "The signature stack must contain at least one signature."));
      return;
    }
    for (const cbor::CborValue& entry : items[3].GetArray()) {
      // The stack is empty just for the first entry, as an entry that succeeds is pushed before
      // the next one is handled.
      std::optional<std::string> failure =
          AddEntry(entry, result.signature_stack.empty(), &result);
      if (failure) {
        Fail(FormatError(std::move(*failure)));
        return;
      }
    }
    Succeed(std::move(result));
  }

  // Checks one [attributes, signature] pair and appends it to the stack. It returns an error text,
  // or nullopt on success, and pushes nothing on failure.
  static std::optional<std::string> AddEntry(const cbor::CborValue& entry,
                                             bool first,
                                             BundleIntegrityBlock* result) {
    if (!entry.is_array() || entry.GetArray().size() != 2)
      return "Each signature stack entry must contain exactly two elements.";
    const cbor::CborValue& attributes = entry.GetArray()[0];
    const cbor::CborValue& signature = entry.GetArray()[1];
    if (!attributes.is_map() || !signature.is_bytestring())
      return "Malformed signature stack entry.";
    BundleSignatureStackEntry stack_entry;
    // Done for each well-formed entry, so the attributes are kept even where the key type is not
    // recognised.
    stack_entry.attributes_cbor = Rewrite(attributes);
    const cbor::CborMap& map = attributes.GetMap();
    auto ed25519 = map.find(cbor::CborValue("ed25519PublicKey"));
    auto ecdsa = map.find(cbor::CborValue("ecdsaP256SHA256PublicKey"));
    // With both keys present it would be unclear which one the signature belongs to.
    if (ed25519 != map.end() && ecdsa != map.end())
      return "Multiple key types for one signature.";
    if (ed25519 != map.end() && !ed25519->second.is_bytestring())
      return "Invalid ED25519 key.";
    if (ecdsa != map.end() && !ecdsa->second.is_bytestring())
      return "Invalid ECDSA key.";
    // The key is built before the signature, so if both are malformed the error is the key's.
    if (ed25519 != map.end()) {
      ValueOrError<Ed25519PublicKey> key =
          Ed25519PublicKey::Create(ed25519->second.GetBytestring());
      if (!key) return key.error();
      ValueOrError<Ed25519Signature> sig =
          Ed25519Signature::Create(signature.GetBytestring());
      if (!sig) return sig.error();
      stack_entry.signature_info = SignatureInfoEd25519{
          std::move(key).value(), std::move(sig).value()};
    } else if (ecdsa != map.end()) {
      ValueOrError<EcdsaP256PublicKey> key =
          EcdsaP256PublicKey::Create(ecdsa->second.GetBytestring());
      if (!key) return key.error();
      ValueOrError<EcdsaP256Sha256Signature> sig =
          EcdsaP256Sha256Signature::Create(signature.GetBytestring());
      if (!sig) return sig.error();
      stack_entry.signature_info = SignatureInfoEcdsaP256Sha256{
          std::move(key).value(), std::move(sig).value()};
    } else if (first) {
      return "Unknown cipher type of the first signature.";
    }
    result->signature_stack.push_back(std::move(stack_entry));
    return std::nullopt;
  }

  BundleDataSource* const data_source_;
  // Last member, so its handles are invalidated before the rest is destroyed.
  base::WeakHandleFactory<IntegrityBlockParser> weak_factory_{this};
};

}  // namespace

// Nothing is read until StartParsing is called. If the returned parser is destroyed before it
// finishes, callback gets the disconnected error, which holds for the other two factories as well.
std::unique_ptr<WebBundleSectionParser> CreateMetadataParser(
    BundleDataSource* data_source, url::CanonicalURL base_url,
    std::optional<uint64_t> offset,
    WebBundleParser::ParseMetadataCallback callback) {
  return std::make_unique<MetadataParser>(data_source, std::move(base_url),
                                          offset, std::move(callback));
}

// Takes offset and length as stored in a BundleResponseLocation by ParseIndex. The length has to
// be exact, since a payload that doesn't end there is an error.
std::unique_ptr<WebBundleSectionParser> CreateResponseParser(
    BundleDataSource* data_source, uint64_t response_offset,
    uint64_t response_length, WebBundleParser::ParseResponseCallback callback) {
  return std::make_unique<ResponseParser>(data_source, response_offset,
                                          response_length, std::move(callback));
}

// Takes no offset: the block is expected at the start of the data source.
std::unique_ptr<WebBundleSectionParser> CreateIntegrityBlockParser(
    BundleDataSource* data_source,
    WebBundleParser::ParseIntegrityBlockCallback callback) {
  return std::make_unique<IntegrityBlockParser>(data_source,
                                                std::move(callback));
}

}  // namespace web_package

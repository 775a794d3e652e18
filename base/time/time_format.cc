/*
 * Turns a wall-clock time into text by handing an ICU date pattern to a formatter, piece by piece.
 * A run of 'S' longer than three is cut after its third letter: ICU formats everything up to the
 * cut, and the remaining digits are added by hand. The pieces collect in pattern order in one
 * UTF-16 buffer, which is converted to UTF-8 at the end.
 */
#include "base/time/time_format.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <limits>

#include "base/strings/utf_string_conversions.h"

namespace base {

namespace {

// ICU's own pattern letters stop at milliseconds; longer runs of 'S' are
// cut here and the sub-millisecond digits appended by hand.
constexpr size_t kIcuFractionDigits = 3;

// Milliseconds since the Unix epoch as ICU takes them. The null time maps
// to 0 and the infinite times to the infinities.
UDate ToIcuDate(WallTime time) {
  if (time.IsNull()) return 0;
  if (time.IsMax()) return std::numeric_limits<double>::infinity();
  if (time.IsMin()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(time.ToMicroseconds() -
                             WallTime::kUnixEpochMicroseconds) /
         1000.0;
}

class PatternFormatter {
 public:
  PatternFormatter(WallTime time, const icu::TimeZone* zone)
      : date_(ToIcuDate(time)),
        formatter_(icu::UnicodeString(), icu::Locale("en_US"), status_) {
    if (zone) formatter_.setTimeZone(*zone);
  }

  // Formats `pattern` (UTF-16) as ICU does and appends the result.
  void Append(const std::u16string& pattern) {
    if (U_FAILURE(status_)) return;
    formatter_.applyPattern(icu::UnicodeString(
        pattern.data(), static_cast<int32_t>(pattern.size())));
    icu::UnicodeString piece;
    formatter_.format(date_, piece);
    output_.append(piece.getBuffer(), static_cast<size_t>(piece.length()));
  }

  void AppendDigit(char16_t digit) { output_.push_back(digit); }

  std::string Result() const { return ConvertUtf16ToUtf8(output_); }

 private:
  UDate date_;
  // Must stay declared before formatter_: members are initialised in declaration order, and the
  // formatter's constructor takes this status by reference.
  UErrorCode status_ = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter_;
  std::u16string output_;
};

}  // namespace

std::string FormatTimeWithPattern(WallTime time, std::string_view pattern,
                                  const icu::TimeZone* zone) {
  PatternFormatter formatter(time, zone);
  const std::u16string pattern16 = ConvertUtf8ToUtf16(pattern);
  int64_t sub_millis = time.ToMicroseconds() % 1000;
  // The remainder is negative for times before the WallTime origin. Adding 1000 makes the digits
  // count up from the millisecond below, so -1 becomes 999.
  if (sub_millis < 0) sub_millis += 1000;
  if (sub_millis == 0 || pattern16.empty()) {
    formatter.Append(pattern16);
    return formatter.Result();
  }

  const char16_t sub_milli_digits[3] = {
      static_cast<char16_t>(u'0' + sub_millis / 100),
      static_cast<char16_t>(u'0' + sub_millis / 10 % 10),
      static_cast<char16_t>(u'0' + sub_millis % 10)};
  bool quoted = false;
  size_t piece_start = 0;
  size_t i = 0;
  while (i < pattern16.size()) {
    // A doubled quote flips the flag twice and so leaves the state as it was.
    if (pattern16[i] == u'\'') quoted = !quoted;
    if (quoted || pattern16[i] != u'S') {
      ++i;
      continue;
    }
    size_t run_end = i;
    while (run_end < pattern16.size() && pattern16[run_end] == u'S') ++run_end;
    if (run_end - i <= kIcuFractionDigits) {
      i = run_end;
      continue;
    }
    // In "ss.SSSS" the run spans 3 to 7, so ICU gets "ss.SSS" and one digit follows by hand. Cuts
    // fall outside quotes, so quoted text is not split between pieces.
    formatter.Append(
        pattern16.substr(piece_start, i + kIcuFractionDigits - piece_start));
    for (size_t extra = 0; extra < run_end - i - kIcuFractionDigits; ++extra) {
      formatter.AppendDigit(extra < 3 ? sub_milli_digits[extra] : u'0');
    }
    piece_start = i = run_end;
  }
  // When the pattern ends in a long run, piece_start equals its size; substr accepts that and
  // gives an empty piece.
  formatter.Append(pattern16.substr(piece_start));
  return formatter.Result();
}

std::string FormatHttpDate(WallTime time) {
  // GMT is quoted text here, not a zone field, so it is true only because the GMT zone is passed
  // along with it.
  return FormatTimeWithPattern(time, "E, dd MMM yyyy HH:mm:ss 'GMT'",
                               icu::TimeZone::getGMT());
}

}  // namespace base

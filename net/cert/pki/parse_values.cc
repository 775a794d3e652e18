/*
 * Turns the content octets of DER values, with tag and length already stripped, into C++ values,
 * and writes times back as text. The public parsers signal malformed input through their return
 * value and write their output only after the checks have passed. Both time forms meet in
 * GeneralizedTime: the parsers fill it through ReadDigits and ParseMonthToZulu, IsValidTime guards
 * it before conversion or encoding, and DaysFromCivil and CivilFromDays link it to seconds since
 * the epoch. The string parsers end in UTF-8, either built by AppendUtf8 or copied from bytes
 * already checked.
 */
#include "net/cert/pki/parse_values.h"

#include <openssl/mem.h>

#include <limits>

namespace net::pki::der {

namespace {

// Does no bounds check: callers first compare the input size with the fixed length of the time
// form. A sign or space fails like any other non-digit. The callers here ask for at most four
// digits, so `value` cannot overflow.
bool ReadDigits(Input in, size_t offset, size_t count, unsigned* out) {
  unsigned value = 0;
  for (size_t i = offset; i < offset + count; ++i) {
    const uint8_t c = in[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1-12 because it indexes the table. February 2000 gives 29, as 2000 divides by
// 400; February 2100 gives 28.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30,
                                      31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Leap seconds are refused: the seconds since the epoch have none.
bool IsValidTime(const GeneralizedTime& t) {
  // The month tests must precede the DaysInMonth call, which would otherwise read outside its
  // table. The year cap keeps years within the four digits that EncodeGeneralizedTime writes.
  return t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hours <= 23 &&
         t.minutes <= 59 && t.seconds <= 59;
}

// Reads "MMDDHHMMSSZ" at `offset`, the part both time forms share.
bool ParseMonthToZulu(Input in, size_t offset, GeneralizedTime* out) {
  unsigned month, day, hours, minutes, seconds;
  // Touches 11 octets from `offset`. The callers' length checks cover that: 2 + 11 = 13 for
  // UTCTime and 4 + 11 = 15 for GeneralizedTime.
  if (!ReadDigits(in, offset, 2, &month) ||
      !ReadDigits(in, offset + 2, 2, &day) ||
      !ReadDigits(in, offset + 4, 2, &hours) ||
      !ReadDigits(in, offset + 6, 2, &minutes) ||
      !ReadDigits(in, offset + 8, 2, &seconds) || in[offset + 10] != 'Z') {
    return false;
  }
  out->month = month;
  out->day = day;
  out->hours = hours;
  out->minutes = minutes;
  out->seconds = seconds;
  // The caller must have set the year already, since whether February 29 is valid depends on it.
  return IsValidTime(*out);
}

// Days since 1970-01-01 of a proleptic Gregorian date, computed in eras of
// 400 years so that every year 0-9999 is exact.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April (m
  // = 1), 61 for May (m = 2).
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years hold 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01 the year becomes 1969, era 4, day of era 135080, and 4 * 146097 + 135080 - 719468 =
  // 0.
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, unsigned* month,
                   unsigned* day) {
  days += 719468;
  // Division truncates toward zero, so negative day counts are shifted first to get the floor. Day
  // -60, which is 0000-01-01, lands in era -1.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // The corrections remove the leap days before dividing by 365. For 2000-02-29 the day of era is
  // 146096, the last one: (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give
  // 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 -
       day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of DaysFromCivil. Results 10 and 11 are January and February, which
  // the last step moves back into the following calendar year.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (*month <= 2);
}

// Fills from the right, so short values get leading zeros: 812 in four places becomes "0812".
// Digits beyond `count` are dropped, so callers must pass a value that fits.
void WriteDigits(unsigned value, size_t count, uint8_t* out) {
  for (size_t i = count; i > 0; --i) {
    out[i - 1] = '0' + value % 10;
    value /= 10;
  }
}

void WriteMonthToZulu(const GeneralizedTime& t, uint8_t* out) {
  WriteDigits(t.month, 2, out);
  WriteDigits(t.day, 2, out + 2);
  WriteDigits(t.hours, 2, out + 4);
  WriteDigits(t.minutes, 2, out + 6);
  WriteDigits(t.seconds, 2, out + 8);
  out[10] = 'Z';
}

bool IsPrintableStringChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == ' ' || c == '\'' || c == '(' ||
         c == ')' || c == '+' || c == ',' || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '=' || c == '?';
}

// Copies bytes that all satisfy `allowed`.
template <typename Predicate>
bool CopyIfAll(Input in, Predicate allowed, std::string* out) {
  // The predicates used here admit ASCII only, which is why the bytes can be copied unchanged as
  // UTF-8. Empty input succeeds with an empty string.
  for (uint8_t c : in) {
    if (!allowed(c)) return false;
  }
  *out = in.AsString();
  return true;
}

}  // namespace

bool ParseBool(Input in, bool* out) {
  if (in.size() != 1 || (in[0] != 0x00 && in[0] != 0xFF)) return false;
  *out = in[0] == 0xFF;
  return true;
}

bool IsValidInteger(Input in, bool* negative) {
  CBS cbs = in.AsCBS();
  // This also refuses empty content, so reading in[0] afterwards is in bounds.
  if (!CBS_is_valid_asn1_integer(&cbs, nullptr)) return false;
  *negative = (in[0] & 0x80) != 0;
  return true;
}

bool ParseUint64(Input in, uint64_t* out) {
  bool negative;
  if (!IsValidInteger(in, &negative) || negative) return false;
  // A leading zero octet only carries the sign.
  size_t start = in[0] == 0 ? 1 : 0;
  // Up to nine octets can pass, if the first is the zero sign octet: 00 followed by eight FF is
  // UINT64_MAX, while 01 followed by eight 00 is 2^64 and fails.
  if (in.size() - start > sizeof(uint64_t)) return false;
  uint64_t value = 0;
  for (size_t i = start; i < in.size(); ++i) value = (value << 8) | in[i];
  *out = value;
  return true;
}

bool ParseUint8(Input in, uint8_t* out) {
  uint64_t value;
  if (!ParseUint64(in, &value) || value > 0xFF) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

bool IsValidOid(Input in) {
  // A set high bit means another octet of the arc follows, so a last octet with it set is a
  // truncated arc.
  if (in.empty() || (in[in.size() - 1] & 0x80) != 0) return false;
  bool arc_start = true;
  for (uint8_t c : in) {
    // 0x80 at the start of an arc contributes only zero bits, so it is padding. Inside an arc it
    // is legitimate, as in 81 80 01.
    if (arc_start && c == 0x80) return false;
    arc_start = (c & 0x80) == 0;
  }
  return true;
}

std::string OidToText(Input in) {
  if (!IsValidOid(in)) return {};
  CBS cbs = in.AsCBS();
  char* text = CBS_asn1_oid_to_text(&cbs);
  // Even a well-formed OID can yield null, for instance when the allocation fails.
  if (text == nullptr) return {};
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

// Bits past the end read as false rather than failing. Bit 9 of the octets 05 40 is in octet 1
// under mask 0x40, so it is set.
bool BitString::AssertsBit(size_t bit_index) const {
  const size_t byte_index = bit_index / 8;
  if (byte_index >= bytes_.size()) return false;
  // Unused bits are zero, so they never assert.
  return (bytes_[byte_index] & (0x80 >> (bit_index % 8))) != 0;
}

std::optional<BitString> ParseBitString(Input in) {
  if (in.empty()) return std::nullopt;
  const uint8_t unused_bits = in[0];
  const Input bytes(in.data() + 1, in.size() - 1);
  if (unused_bits > 7 || (bytes.empty() && unused_bits != 0)) {
    return std::nullopt;
  }
  if (!bytes.empty()) {
    // Six unused bits give the mask 0x3F; zero unused bits give 0, which passes any last octet.
    const uint8_t mask = (1u << unused_bits) - 1;
    if ((bytes[bytes.size() - 1] & mask) != 0) return std::nullopt;
  }
  return BitString(bytes, unused_bits);
}

bool GeneralizedTime::InUTCTimeRange() const {
  return year >= 1950 && year < 2050;
}

bool ParseUTCTime(Input in, GeneralizedTime* out) {
  unsigned year;
  if (in.size() != kUTCTimeLength || !ReadDigits(in, 0, 2, &year)) {
    return false;
  }
  GeneralizedTime time;
  // The pivot matches InUTCTimeRange: 49 becomes 2049 and 50 becomes 1950.
  time.year = year < 50 ? 2000 + year : 1900 + year;
  // Parsing goes into a local, so a failure part way leaves the caller's value untouched.
  if (!ParseMonthToZulu(in, 2, &time)) return false;
  *out = time;
  return true;
}

bool ParseGeneralizedTime(Input in, GeneralizedTime* out) {
  unsigned year;
  if (in.size() != kGeneralizedTimeLength || !ReadDigits(in, 0, 4, &year)) {
    return false;
  }
  GeneralizedTime time;
  time.year = year;
  if (!ParseMonthToZulu(in, 4, &time)) return false;
  *out = time;
  return true;
}

bool GeneralizedTimeToPosixTime(const GeneralizedTime& t, int64_t* out) {
  if (!IsValidTime(t)) return false;
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  *out = days * 86400 + t.hours * 3600 + t.minutes * 60 + t.seconds;
  return true;
}

bool PosixTimeToGeneralizedTime(int64_t seconds, GeneralizedTime* out) {
  // Floor division, so times before 1970 land on the right day.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // For -1 second, the quotient is 0 and the remainder -1; the adjustment makes them day -1 and
  // 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Beyond about 2.5e10 days no year fits four digits; stopping there also
  // keeps the era arithmetic away from overflow.
  constexpr int64_t kDayLimit = 4'000'000;
  if (days < -kDayLimit || days > kDayLimit) return false;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  // The day limit is only a coarse bound; this test enforces the exact range before the year is
  // narrowed to 16 bits.
  if (year < 0 || year > 9999) return false;
  out->year = static_cast<uint16_t>(year);
  out->month = month;
  out->day = day;
  out->hours = rest / 3600;
  out->minutes = rest % 3600 / 60;
  out->seconds = rest % 60;
  return true;
}

bool EncodeGeneralizedTime(const GeneralizedTime& time,
                           uint8_t out[kGeneralizedTimeLength]) {
  if (!IsValidTime(time)) return false;
  WriteDigits(time.year, 4, out);
  WriteMonthToZulu(time, out + 4);
  return true;
}

bool EncodeUTCTime(const GeneralizedTime& time, uint8_t out[kUTCTimeLength]) {
  // The range check makes the two-digit year unambiguous, so ParseUTCTime restores the same
  // century.
  if (!IsValidTime(time) || !time.InUTCTimeRange()) return false;
  WriteDigits(time.year % 100, 2, out);
  WriteMonthToZulu(time, out + 2);
  return true;
}

bool AppendUtf8(uint32_t c, std::string* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three-octet form: U+20AC becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = text[i];
    size_t length;
    uint32_t c;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    } else {
      // Covers stray continuation octets, C0 and C1, which could only begin overlong forms, and F5
      // upward, which would exceed U+10FFFF.
      return false;
    }
    // Must come before the loop, which reads `length` octets without checking the end again.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = text[i + k];
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // `length` indexes the smallest code point that needs that many octets. E0 80 80 decodes to 0,
    // below 0x800, and is refused.
    if (c < kMinimum[length] || (c >= 0xD800 && c <= 0xDFFF) ||
        c > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

bool ParseTeletexStringAsLatin1(Input in, std::string* out) {
  // Teletex is taken as Latin-1, as issuers in practice meant it.
  std::string text;
  for (uint8_t c : in) {
    // Octets are at most 0xFF, so AppendUtf8 does not fail here. E9 becomes C3 A9.
    if (!AppendUtf8(c, &text)) return false;
  }
  *out = std::move(text);
  return true;
}

bool ParseUniversalString(Input in, std::string* out) {
  if (in.size() % 4 != 0) return false;
  std::string text;
  for (size_t i = 0; i < in.size(); i += 4) {
    // Big-endian. The widening to 32 bits comes before the shift because a promoted int could not
    // hold a high octet shifted by 24.
    const uint32_t c = uint32_t{in[i]} << 24 | uint32_t{in[i + 1]} << 16 |
                       uint32_t{in[i + 2]} << 8 | in[i + 3];
    if (!AppendUtf8(c, &text)) return false;
  }
  *out = std::move(text);
  return true;
}

bool ParseBmpString(Input in, std::string* out) {
  // UCS-2: surrogates name no character here.
  if (in.size() % 2 != 0) return false;
  std::string text;
  for (size_t i = 0; i < in.size(); i += 2) {
    // AppendUtf8 refuses surrogates, so a surrogate pair fails instead of being joined into one
    // character.
    if (!AppendUtf8(uint32_t{in[i]} << 8 | in[i + 1], &text)) return false;
  }
  *out = std::move(text);
  return true;
}

bool ParsePrintableString(Input in, std::string* out) {
  return CopyIfAll(in, IsPrintableStringChar, out);
}

bool ParseIA5String(Input in, std::string* out) {
  return CopyIfAll(in, [](uint8_t c) { return c < 0x80; }, out);
}

bool ParseVisibleString(Input in, std::string* out) {
  return CopyIfAll(in, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; }, out);
}

bool ParseUtf8String(Input in, std::string* out) {
  if (!IsValidUtf8(in.AsStringView())) return false;
  *out = in.AsString();
  return true;
}

}  // namespace net::pki::der

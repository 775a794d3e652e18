/*
 * Turns text into a saturating TimeDelta. ParseDurationText strips the sign and settles "0" and
 * "inf", then calls ParseComponent until the text is used up; each call shortens the shared view
 * from the front, which is what ends the loop. The sign is applied to each component, so "-1m30s"
 * sums -60 s and -30 s, and opposite infinities never meet in the addition.
 */
#include "base/time/duration_text.h"

#include <array>
#include <cstdint>

namespace base {

namespace {

// Fraction digits past this many cannot change a microsecond count.
constexpr int kMaxFractionDigits = 18;

struct Unit {
  std::string_view name;
  // Zero for "ns", so an amount in that unit adds nothing, even 1500ns.
  int64_t microseconds;
};
// Tried in this order, so "ms" wins over "m" and "s".
constexpr std::array<Unit, 7> kUnits = {{
    {"ns", 0},
    {"us", 1},
    {"ms", TimeDelta::kMicrosecondsPerMillisecond},
    {"s", TimeDelta::kMicrosecondsPerSecond},
    {"m", TimeDelta::kMicrosecondsPerMinute},
    {"h", TimeDelta::kMicrosecondsPerHour},
    {"d", TimeDelta::kMicrosecondsPerDay},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One "<number><unit>" component, consumed from the front of `text`.
std::optional<TimeDelta> ParseComponent(std::string_view& text, bool negative) {
  size_t i = 0;
  int64_t whole = 0;
  bool any_digit = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    any_digit = true;
    // A whole part beyond int64 refuses the text; saturation starts only at the multiplication by
    // the unit.
    if (__builtin_mul_overflow(whole, int64_t{10}, &whole) ||
        __builtin_add_overflow(whole, int64_t{text[i] - '0'}, &whole)) {
      return std::nullopt;
    }
  }
  int64_t fraction = 0;
  int64_t fraction_scale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (int digits = 0; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      any_digit = true;
      // The cap keeps the scale at 10^18 or less, which fits in int64. Later digits are still
      // consumed, so that the unit is found behind them.
      if (digits < kMaxFractionDigits) {
        fraction = fraction * 10 + (text[i] - '0');
        fraction_scale *= 10;
      }
    }
  }
  if (!any_digit) return std::nullopt;

  text.remove_prefix(i);
  for (const Unit& unit : kUnits) {
    if (!text.starts_with(unit.name)) continue;
    text.remove_prefix(unit.name.size());
    const int64_t sign = negative ? -1 : 1;
    const TimeDelta whole_part =
        TimeDelta::FromMicroseconds(sign * whole) * unit.microseconds;
    // The cast to int64 truncates toward zero: "1.5us" gives 1 + 0.
    const double fraction_us =
        static_cast<double>(sign * unit.microseconds) *
        (static_cast<double>(fraction) / static_cast<double>(fraction_scale));
    return whole_part + TimeDelta::FromMicroseconds(
                            time_internal::SaturatedFromDouble(fraction_us));
  }
  return std::nullopt;  // a number without a unit
}

}  // namespace

std::optional<TimeDelta> ParseDurationText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (text == "0") return TimeDelta();
  if (text == "inf") return negative ? TimeDelta::Min() : TimeDelta::Max();

  TimeDelta total;
  while (!text.empty()) {
    const std::optional<TimeDelta> component = ParseComponent(text, negative);
    if (!component) return std::nullopt;
    total += *component;
  }
  return total;
}

}  // namespace base

/*
 * Builds log entries, turns them into dictionaries and writes times as text. Both time functions
 * end in one helper that divides microseconds by 1000 but leaves the two extreme values whole.
 * ToDict uses the monotonic one for the entry's own time and for its source's start time.
 */
#include "net/log/net_log_entry.h"

#include <cstdint>
#include <limits>

#include "base/strings/string_number_conversions.h"

namespace net {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::string MicrosecondsToMillisecondText(int64_t us) {
  // The extremes stand for the infinite times and skip the division: 2500 gives "2", while the
  // maximum keeps all 19 digits.
  if (us == kMax || us == kMin) return base::FormatDecimal(us);
  return base::FormatDecimal(us / 1000);
}

}  // namespace

NetLogEntry::NetLogEntry(NetLogEventType type, NetLogSource source,
                         NetLogEventPhase phase, base::MonotonicTime time,
                         base::DictValue params)
    : type(type),
      source(source),
      phase(phase),
      time(time),
      params(std::move(params)) {}

NetLogEntry::NetLogEntry(NetLogEntry&&) noexcept = default;
NetLogEntry& NetLogEntry::operator=(NetLogEntry&&) noexcept = default;
NetLogEntry::~NetLogEntry() = default;

base::DictValue NetLogEntry::ToDict() const {
  base::DictValue source_dict;
  base::DictSetInt(source_dict, "id", static_cast<int32_t>(source.id));
  base::DictSetInt(source_dict, "type", static_cast<int32_t>(source.type));
  base::DictSetString(source_dict, "start_time",
                      NetLogTimeText(source.start_time));

  base::DictValue dict;
  base::DictSetString(dict, "time", NetLogTimeText(time));
  base::DictSetDict(dict, "source", std::move(source_dict));
  base::DictSetInt(dict, "type", static_cast<int32_t>(type));
  base::DictSetInt(dict, "phase", static_cast<int32_t>(phase));
  if (base::DictSize(params) != 0)
    base::DictSetDict(dict, "params", base::DictClone(params));
  return dict;
}

std::string NetLogTimeText(base::MonotonicTime time) {
  return MicrosecondsToMillisecondText(time.ToMicroseconds());
}

std::string NetLogWallTimeText(base::WallTime time) {
  const int64_t wall_us = time.ToMicroseconds();
  // Microseconds since the Unix epoch; too small a value pins to the bottom.
  int64_t unix_us = kMin;
  // Compares before subtracting, because for a wall time near the minimum the subtraction itself
  // would be signed overflow, which is undefined.
  if (wall_us >= kMin + base::WallTime::kUnixEpochMicroseconds)
    unix_us = wall_us - base::WallTime::kUnixEpochMicroseconds;
  const int64_t epoch = base::MonotonicUnixEpoch().ToMicroseconds();
  int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of unix_us alone tells
  // which end to pin to.
  if (__builtin_add_overflow(unix_us, epoch, &sum))
    sum = unix_us < 0 ? kMin : kMax;
  return MicrosecondsToMillisecondText(sum);
}

}  // namespace net

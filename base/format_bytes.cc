#include "base/format_bytes.h"

#include <iterator>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"

namespace base {
namespace {

struct Unit {
  uint64_t size;
  const char* name;
};

// Ascending.
constexpr Unit kUnits[] = {
    {uint64_t{1} << 10, "KiB"}, {uint64_t{1} << 20, "MiB"},
    {uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 40, "TiB"},
    {uint64_t{1} << 50, "PiB"}, {uint64_t{1} << 60, "EiB"},
};

// `magnitude` may be 2^63, the magnitude of the most negative delta.
void AppendMagnitudeText(std::string* output, uint64_t magnitude,
                         std::string_view sign_prefix) {
  output->append(sign_prefix);
  if (magnitude == 0) {
    output->append("0B");
    return;
  }
  for (const Unit& unit : kUnits) {
    const bool largest = &unit == &kUnits[std::size(kUnits) - 1];
    if (magnitude % unit.size == 0 &&
        (largest || magnitude / unit.size < 1024)) {
      output->append(FormatDecimal(magnitude / unit.size));
      output->append(unit.name);
      return;
    }
  }
  output->append(FormatDecimal(magnitude));
  output->push_back('B');
  if (magnitude <= 1024) return;

  const Unit* unit = &kUnits[0];
  for (const Unit& candidate : kUnits) {
    if (magnitude > candidate.size) unit = &candidate;
  }
  output->append(" (");
  output->append(sign_prefix);
  output->append(FormatDoubleFixed(
      static_cast<double>(magnitude) / static_cast<double>(unit->size), 3));
  output->append(unit->name);
  output->push_back(')');
}

}  // namespace

ByteCount::ByteCount(int64_t bytes) : bytes_(bytes) { CHECK_GE(bytes, 0); }

void AppendByteSizeText(std::string* output, ByteCount count,
                        std::string_view sign_prefix) {
  AppendMagnitudeText(output, static_cast<uint64_t>(count.InBytes()),
                      sign_prefix);
}

std::ostream& ByteSizeToStream(std::ostream& stream, ByteCount count) {
  std::string text;
  AppendByteSizeText(&text, count, "");
  return stream << text;
}

std::ostream& ByteSizeToStream(std::ostream& stream, ByteCountDelta delta) {
  const int64_t bytes = delta.InBytes();
  // Negating in unsigned arithmetic keeps the most negative value exact.
  const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes)
                                       : static_cast<uint64_t>(bytes);
  std::string text;
  AppendMagnitudeText(&text, magnitude, bytes < 0 ? "-" : "");
  return stream << text;
}

}  // namespace base

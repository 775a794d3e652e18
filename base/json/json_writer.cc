#include "base/json/json_writer.h"

#include <string.h>

#include <charconv>
#include <cmath>
#include <variant>

#include "base/check.h"
#include "base/json/json_scan.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "base/values_internal.h"

namespace base {

namespace {

using internal::ValueAccess;

constexpr int kIndentWidth = 3;

void WriteIndent(JsonWriteState& state, size_t depth) {
  state.output->append(kIndentWidth * depth, ' ');
}

template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  out.append(buffer, end);
}

// Writes `value` (finite) as FormatDouble does: the shortest digits that
// read back to it, in decimal notation when the decimal exponent is in
// [-6, 12) and as "d.ddde+x" otherwise. Returns the end of the text; the
// buffer must hold 32 bytes.
char* FormatShortestDouble(double value, char* out) {
  if (value == 0) {
    if (std::signbit(value)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  char scientific[32];
  char* scientific_end =
      std::to_chars(scientific, scientific + sizeof(scientific), value,
                    std::chars_format::scientific)
          .ptr;
  // "[-]d[.ddd]e(+|-)xx"
  const char* p = scientific;
  if (*p == '-') *out++ = *p++;
  char digits[20];
  int count = 0;
  digits[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[count++] = *p++;
  }
  ++p;  // The 'e'.
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  while (p < scientific_end) exponent = exponent * 10 + (*p++ - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent < -6 || exponent >= 12) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      memcpy(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    *out++ = negative_exponent ? '-' : '+';
    return std::to_chars(out, out + 4, negative_exponent ? -exponent : exponent)
        .ptr;
  }
  const int point = exponent + 1;  // Digits before the decimal point.
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    memset(out, '0', -point);
    out += -point;
    memcpy(out, digits, count);
    return out + count;
  }
  if (point >= count) {
    memcpy(out, digits, count);
    out += count;
    memset(out, '0', point - count);
    return out + (point - count);
  }
  memcpy(out, digits, point);
  out += point;
  *out++ = '.';
  memcpy(out, digits + point, count - point);
  return out + (count - point);
}

void WriteDouble(JsonWriteState& state, double value) {
  // The largest double below 2^63; every integral double up to it converts
  // to int64 exactly.
  constexpr double kMaxInt64Double = 9223372036854774784.0;
  constexpr double kMinInt64Double = -9223372036854775808.0;
  if (state.integral_doubles_as_ints && std::trunc(value) == value &&
      value >= kMinInt64Double && value <= kMaxInt64Double) {
    AppendDecimal(*state.output, static_cast<int64_t>(value));
    return;
  }
  char buffer[36];
  char* end = FormatShortestDouble(value, buffer);
  // Keep the kind visible: 3.0 is "3.0", not "3".
  if (!memchr(buffer, '.', end - buffer) && !memchr(buffer, 'e', end - buffer)) {
    *end++ = '.';
    *end++ = '0';
  }
  state.output->append(buffer, end);
}

// Opens one nesting level; false when it reaches the limit.
bool EnterNesting(JsonWriteState& state) {
  if (state.nesting + 1 >= state.max_depth) return false;
  ++state.nesting;
  return true;
}

bool JsonWriteValue(JsonWriteState& state, const Value& value, size_t depth);

bool JsonWriteDict(JsonWriteState& state, const DictValue& dict, size_t depth) {
  if (!EnterNesting(state)) return false;
  std::string& out = *state.output;
  out.push_back('{');
  if (state.pretty) out.push_back('\n');
  bool ok = true;
  bool wrote_entry = false;
  for (const DictValue::Entry& entry : ValueAccess::entries(dict)) {
    const Value& value = *entry.value;
    if (state.omit_blobs && value.kind() == ValueKind::kBlob) continue;
    if (wrote_entry) {
      out.push_back(',');
      if (state.pretty) out.push_back('\n');
    }
    if (state.pretty) WriteIndent(state, depth + 1);
    JsonEscapeString(entry.key, /*put_in_quotes=*/true, &out);
    out.push_back(':');
    if (state.pretty) out.push_back(' ');
    // A failing value does not stop the remaining entries.
    ok &= JsonWriteValue(state, value, depth + 1);
    wrote_entry = true;
  }
  if (state.pretty) {
    if (wrote_entry) out.push_back('\n');
    WriteIndent(state, depth);
  }
  out.push_back('}');
  --state.nesting;
  return ok;
}

bool JsonWriteList(JsonWriteState& state, const ListValue& list, size_t depth) {
  if (!EnterNesting(state)) return false;
  std::string& out = *state.output;
  out.push_back('[');
  if (state.pretty) out.push_back(' ');
  bool ok = true;
  bool wrote_element = false;
  for (const Value& element : ValueAccess::elements(list)) {
    if (state.omit_blobs && element.kind() == ValueKind::kBlob) continue;
    if (wrote_element) {
      out.push_back(',');
      if (state.pretty) out.push_back(' ');
    }
    // Lists do not indent: their elements stay at the list's depth.
    ok &= JsonWriteValue(state, element, depth);
    wrote_element = true;
  }
  if (state.pretty) out.push_back(' ');
  out.push_back(']');
  --state.nesting;
  return ok;
}

// The Values inside dictionaries and lists are written straight from their
// payload, without a view of each.
bool JsonWriteValue(JsonWriteState& state, const Value& value, size_t depth) {
  const auto& payload = ValueAccess::payload(value);
  switch (value.kind()) {
    case ValueKind::kNone:
      state.output->append("null");
      return true;
    case ValueKind::kBool:
      state.output->append(*std::get_if<bool>(&payload) ? "true" : "false");
      return true;
    case ValueKind::kInt:
      AppendDecimal(*state.output, *std::get_if<int32_t>(&payload));
      return true;
    case ValueKind::kDouble:
      WriteDouble(state, *std::get_if<double>(&payload));
      return true;
    case ValueKind::kString:
      JsonEscapeString(*std::get_if<std::string>(&payload),
                       /*put_in_quotes=*/true, state.output);
      return true;
    case ValueKind::kBlob:
      // Blobs have no JSON form; they only pass when they are to be left out.
      return state.omit_blobs;
    case ValueKind::kDict:
      return JsonWriteDict(state, *std::get_if<DictValue>(&payload), depth);
    case ValueKind::kList:
      return JsonWriteList(state, *std::get_if<ListValue>(&payload), depth);
  }
  return false;
}

// The top-level value, given as a view.
bool JsonWriteNode(JsonWriteState& state, ValueRef node, size_t depth) {
  const ValueRef::Payload& payload = node.payload();
  switch (node.kind()) {
    case ValueKind::kNone:
      state.output->append("null");
      return true;
    case ValueKind::kBool:
      state.output->append(std::get<bool>(payload) ? "true" : "false");
      return true;
    case ValueKind::kInt:
      AppendDecimal(*state.output, std::get<int32_t>(payload));
      return true;
    case ValueKind::kDouble:
      WriteDouble(state, std::get<double>(payload));
      return true;
    case ValueKind::kString:
      JsonEscapeString(std::get<std::string_view>(payload),
                       /*put_in_quotes=*/true, state.output);
      return true;
    case ValueKind::kBlob:
      return state.omit_blobs;
    case ValueKind::kDict:
      return JsonWriteDict(state, *std::get<const DictValue*>(payload), depth);
    case ValueKind::kList:
      return JsonWriteList(state, *std::get<const ListValue*>(payload), depth);
  }
  return false;
}

// The escapes of the ASCII bytes that are not written as they are: those
// below 0x20, the double quote, the backslash and "<".
struct AsciiEscapes {
  char text[0x80][7];  // NUL-terminated.
  constexpr AsciiEscapes() : text() {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int c = 0; c < 0x20; ++c) {
      const char unicode[] = "\\u00";
      for (int i = 0; i < 4; ++i) text[c][i] = unicode[i];
      text[c][4] = kHex[c >> 4];
      text[c][5] = kHex[c & 0xF];
    }
    auto set = [&](unsigned char c, const char* escape) {
      for (int i = 0; (text[c][i] = escape[i]) != 0; ++i) {
      }
    };
    set('\b', "\\b");
    set('\t', "\\t");
    set('\n', "\\n");
    set('\f', "\\f");
    set('\r', "\\r");
    set('"', "\\\"");
    set('\\', "\\\\");
    set('<', "\\u003C");
  }
};
constexpr AsciiEscapes kAsciiEscapes;

}  // namespace

bool JsonWriteWithOptions(int options, std::string* output, size_t max_depth,
                          ValueRef value) {
  CHECK_LE(max_depth, JSON_MAX_DEPTH);
  output->clear();
  output->reserve(1024);
  JsonWriteState state;
  state.omit_blobs = options & JSON_WRITE_OMIT_BLOBS;
  state.integral_doubles_as_ints =
      options & JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS;
  state.pretty = options & JSON_WRITE_PRETTY;
  state.output = output;
  state.max_depth = max_depth;
  bool ok = JsonWriteNode(state, value, 0);
  if (state.pretty) output->push_back('\n');
  return ok;
}

bool JsonWrite(std::string* output, size_t max_depth, ValueRef value) {
  return JsonWriteWithOptions(0, output, max_depth, value);
}

std::optional<std::string> JsonWriteToString(size_t max_depth, ValueRef value) {
  return JsonWriteToString(0, max_depth, value);
}

std::optional<std::string> JsonWriteToString(int options, size_t max_depth,
                                             ValueRef value) {
  std::string output;
  if (!JsonWriteWithOptions(options, &output, max_depth, value))
    return std::nullopt;
  return output;
}

void JsonEscapeString(std::string_view text, bool put_in_quotes,
                      std::string* output) {
  std::string& out = *output;
  if (put_in_quotes) out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;  // Bytes from here to p are copied as they are.
  while (true) {
    p = SkipPlainJsonText(p, end, '<');
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out.append(run, p - run);
      out.append(kAsciiEscapes.text[c]);
      run = ++p;
      continue;
    }
    const size_t length = WellFormedUtf8Length(p, end);
    // U+2028 and U+2029 (E2 80 A8 and E2 80 A9) end lines in scripts.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
        (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
      out.append(run, p - run);
      out.append(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
      p += 3;
      run = p;
      continue;
    }
    if (length) {
      p += length;  // Written as it is, with the run it is part of.
      continue;
    }
    // One U+FFFD for the longest well-formed prefix of the bad sequence.
    size_t last = static_cast<size_t>(p - text.data());
    int32_t code_point;
    // Known to be ill-formed here: the call only advances `last` past the
    // bad sequence.
    (void)DecodeUtf8CodePoint(text, &last, &code_point);
    out.append(run, p - run);
    out.append("\xEF\xBF\xBD");
    p = text.data() + last + 1;
    run = p;
  }
  out.append(run, end - run);
  if (put_in_quotes) out.push_back('"');
}

std::string JsonEscapeString(std::string_view text) {
  std::string output;
  output.reserve(text.size() + 2);
  JsonEscapeString(text, /*put_in_quotes=*/true, &output);
  return output;
}

Value Int64StringValue(int64_t value) {
  return ValueFromString(FormatDecimal(value));
}

}  // namespace base

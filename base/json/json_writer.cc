#include "base/json/json_writer.h"

#include <cmath>
#include <variant>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

constexpr int kIndentWidth = 3;

bool JsonWriteNode(JsonWriteState& state, ValueRef node, size_t depth);

void WriteIndent(JsonWriteState& state, size_t depth) {
  state.output->append(kIndentWidth * depth, ' ');
}

void WriteDouble(JsonWriteState& state, double value) {
  // The largest double below 2^63; every integral double up to it converts
  // to int64 exactly.
  constexpr double kMaxInt64Double = 9223372036854774784.0;
  constexpr double kMinInt64Double = -9223372036854775808.0;
  if (state.integral_doubles_as_ints && std::trunc(value) == value &&
      value >= kMinInt64Double && value <= kMaxInt64Double) {
    state.output->append(FormatDecimal(static_cast<int64_t>(value)));
    return;
  }
  std::string text = FormatDouble(value);
  // Keep the kind visible: 3.0 is "3.0", not "3".
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  if (text.front() == '.') {
    text.insert(0, 1, '0');
  } else if (text.size() > 1 && text[0] == '-' && text[1] == '.') {
    text.insert(1, 1, '0');
  }
  state.output->append(text);
}

// Opens one nesting level; false when it reaches the limit.
bool EnterNesting(JsonWriteState& state) {
  if (state.nesting + 1 >= state.max_depth) return false;
  ++state.nesting;
  return true;
}

bool JsonWriteDict(JsonWriteState& state, const DictValue& dict, size_t depth) {
  if (!EnterNesting(state)) return false;
  std::string& out = *state.output;
  out.push_back('{');
  if (state.pretty) out.push_back('\n');
  bool ok = true;
  bool wrote_entry = false;
  for (auto [key, value] : dict) {
    if (state.omit_blobs && value.kind() == ValueKind::kBlob) continue;
    if (wrote_entry) {
      out.push_back(',');
      if (state.pretty) out.push_back('\n');
    }
    if (state.pretty) WriteIndent(state, depth + 1);
    JsonEscapeString(key, /*put_in_quotes=*/true, &out);
    out.push_back(':');
    if (state.pretty) out.push_back(' ');
    // A failing value does not stop the remaining entries.
    ok &= JsonWriteNode(state, value, depth + 1);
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
  for (const Value& element : list) {
    if (state.omit_blobs && element.kind() == ValueKind::kBlob) continue;
    if (wrote_element) {
      out.push_back(',');
      if (state.pretty) out.push_back(' ');
    }
    // Lists do not indent: their elements stay at the list's depth.
    ok &= JsonWriteNode(state, element, depth);
    wrote_element = true;
  }
  if (state.pretty) out.push_back(' ');
  out.push_back(']');
  --state.nesting;
  return ok;
}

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
      state.output->append(FormatDecimal(std::get<int32_t>(payload)));
      return true;
    case ValueKind::kDouble:
      WriteDouble(state, std::get<double>(payload));
      return true;
    case ValueKind::kString:
      JsonEscapeString(std::get<std::string_view>(payload),
                       /*put_in_quotes=*/true, state.output);
      return true;
    case ValueKind::kBlob:
      // Blobs have no JSON form; they only pass when they are to be left out.
      return state.omit_blobs;
    case ValueKind::kDict:
      return JsonWriteDict(state, *std::get<const DictValue*>(payload), depth);
    case ValueKind::kList:
      return JsonWriteList(state, *std::get<const ListValue*>(payload), depth);
  }
  return false;
}

// The escape of an ASCII character, or null when it is written as it is.
const char* AsciiEscape(unsigned char c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '<':
      return "\\u003C";
    default:
      return nullptr;
  }
}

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
  if (put_in_quotes) output->push_back('"');
  size_t run_start = 0;  // Bytes from here to i are copied as they are.
  auto flush_run = [&](size_t end) {
    output->append(text.data() + run_start, end - run_start);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<') continue;
    flush_run(i);
    if (c < 0x80) {
      if (const char* escape = AsciiEscape(c)) {
        output->append(escape);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        output->append("\\u00");
        output->push_back(kHex[c >> 4]);
        output->push_back(kHex[c & 0xF]);
      }
      run_start = i + 1;
      continue;
    }
    size_t last = i;
    int32_t code_point;
    if (!DecodeUtf8CodePoint(text, &last, &code_point)) {
      output->append("\xEF\xBF\xBD");
    } else if (code_point == 0x2028) {
      output->append("\\u2028");
    } else if (code_point == 0x2029) {
      output->append("\\u2029");
    } else {
      output->append(text.data() + i, last + 1 - i);
    }
    i = last;
    run_start = last + 1;
  }
  flush_run(text.size());
  if (put_in_quotes) output->push_back('"');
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

/*
 * Builds an event's arguments as a tree of Arg values in args_ and, in parallel, a flat list of
 * (name, text) pairs in entries_. Set and Append calls attach a value to the innermost open
 * container, found by walking the index path in open_ down from args_. Begin calls extend that
 * path and End calls shorten it. A top-level value gets its text at once, while a container is
 * rendered as JSON in one pass when the outermost one closes; until then entries_ holds nothing of
 * it.
 */
#include "base/trace_event/traced_value.h"

#include <math.h>
#include <stdio.h>

#include "base/check.h"
#include "base/source_location.h"

namespace base::trace_event {

namespace {

// Bytes from 0x80 up pass through unchanged, so the output is valid UTF-8 only if the input is.
// The control character test compares as unsigned because such bytes are negative where char is
// signed and would be escaped too.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The JSON text of one value inside a dictionary or an array.
void AppendJsonText(std::string& out, const TracedValue::Arg& arg) {
  using Kind = TracedValue::Kind;
  switch (arg.kind) {
    case Kind::kString:
      AppendJsonString(out, arg.string_value);
      return;
    case Kind::kInteger:
      out += std::to_string(arg.int_value);
      return;
    case Kind::kDouble:
      // JSON has no NaN or infinity: those stay readable as strings.
      if (isfinite(arg.double_value))
        out += TraceDoubleText(arg.double_value);
      else
        AppendJsonString(out, TraceDoubleText(arg.double_value));
      return;
    case Kind::kBoolean:
      out += arg.bool_value ? "true" : "false";
      return;
    case Kind::kLocation:
      out += "{\"function_name\":";
      AppendJsonString(out, arg.string_value);
      out += ",\"file_name\":";
      AppendJsonString(out, arg.file_name);
      out += ",\"line_number\":";
      out += std::to_string(arg.int_value);
      out += '}';
      return;
    case Kind::kDictionary:
    case Kind::kArray: {
      // Both kinds share the loop and differ in the brackets and the names. Nested containers
      // recurse, so stack use grows with the depth.
      const bool dictionary = arg.kind == Kind::kDictionary;
      out += dictionary ? '{' : '[';
      for (size_t i = 0; i < arg.items.size(); ++i) {
        if (i > 0) out += ',';
        if (dictionary) {
          AppendJsonString(out, arg.items[i].name);
          out += ':';
        }
        AppendJsonText(out, arg.items[i]);
      }
      out += dictionary ? '}' : ']';
      return;
    }
  }
}

}  // namespace

TracedValue::TracedValue() = default;
TracedValue::TracedValue(const TracedValue&) = default;
TracedValue::TracedValue(TracedValue&&) noexcept = default;
TracedValue& TracedValue::operator=(const TracedValue&) = default;
TracedValue& TracedValue::operator=(TracedValue&&) noexcept = default;
TracedValue::~TracedValue() = default;

std::string TraceDoubleText(double value) {
  // The longest finite result, a sign, 17 digits, a point and an exponent such as e-308, takes 24
  // characters. 17 significant digits let a finite double be read back exactly: 0.1 becomes
  // 0.10000000000000001.
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

// With open_ = {1, 1, 4} the result is args_[1].items[1].items[4]. The pointer leads into these
// vectors, so it holds only until one of them on the path grows.
const TracedValue::Arg* TracedValue::Innermost() const {
  const Arg* container = nullptr;
  const std::vector<Arg>* items = &args_;
  for (size_t index : open_) {
    container = &(*items)[index];
    items = &container->items;
  }
  return container;
}

TracedValue::Arg* TracedValue::Innermost() {
  return const_cast<Arg*>(std::as_const(*this).Innermost());
}

std::vector<TracedValue::Arg>& TracedValue::OpenItems(Kind kind) {
  Arg* container = Innermost();
  const Kind open_kind = container ? container->kind : Kind::kDictionary;
  CHECK(open_kind == kind) << (kind == Kind::kArray
                                   ? "an item added outside an array"
                                   : "a named entry added inside an array");
  return container ? container->items : args_;
}

// The returned reference lasts only until the next element joins the same vector, so callers fill
// it at once.
TracedValue::Arg& TracedValue::NewArg(std::string_view name, Kind kind) {
  Arg& arg = OpenItems(Kind::kDictionary).emplace_back();
  arg.name = std::string(name);
  arg.kind = kind;
  return arg;
}

TracedValue::Arg& TracedValue::NewItem(Kind kind) {
  Arg& arg = OpenItems(Kind::kArray).emplace_back();
  arg.kind = kind;
  return arg;
}

// Must directly follow NewArg or NewItem, before open_ changes: it takes the last element of the
// open container, which therefore cannot be empty. The first container opened in an empty value
// pushes index 0.
void TracedValue::OpenNewest() {
  Arg* container = Innermost();
  const std::vector<Arg>& items = container ? container->items : args_;
  open_.push_back(items.size() - 1);
}

void TracedValue::Close(Kind kind) {
  const Arg* container = Innermost();
  CHECK(container && container->kind == kind)
      << "ending a container that is not the open one";
  // The pop comes before AddText, which ignores values while anything is open. The container
  // pointer survives it, because only open_ changes and not the tree.
  open_.pop_back();
  if (!open_.empty())
    return;
  std::string text;
  AppendJsonText(text, *container);
  AddText(container->name, std::move(text));
}

void TracedValue::AddText(std::string_view name, std::string text) {
  // Values inside a container reach the text through the outermost one,
  // when it is closed.
  if (!open_.empty())
    return;
  entries_.emplace_back(std::string(name), std::move(text));
}

void TracedValue::BeginDictionary(std::string_view name) {
  NewArg(name, Kind::kDictionary);
  OpenNewest();
}

void TracedValue::BeginArray(std::string_view name) {
  NewArg(name, Kind::kArray);
  OpenNewest();
}

void TracedValue::BeginDictionary() {
  NewItem(Kind::kDictionary);
  OpenNewest();
}

void TracedValue::BeginArray() {
  NewItem(Kind::kArray);
  OpenNewest();
}

void TracedValue::EndDictionary() { Close(Kind::kDictionary); }

void TracedValue::EndArray() { Close(Kind::kArray); }

void TracedValue::AppendString(std::string_view value) {
  NewItem(Kind::kString).string_value = std::string(value);
}

void TracedValue::AppendInteger(int64_t value) {
  NewItem(Kind::kInteger).int_value = value;
}

void TracedValue::AppendDouble(double value) {
  NewItem(Kind::kDouble).double_value = value;
}

void TracedValue::AppendBoolean(bool value) {
  NewItem(Kind::kBoolean).bool_value = value;
}

bool TracedValue::InArray() const {
  const Arg* container = Innermost();
  return container && container->kind == Kind::kArray;
}

void TracedValue::SetString(std::string_view name, std::string_view value) {
  Arg& arg = NewArg(name, Kind::kString);
  arg.string_value = std::string(value);
  AddText(name, std::string(value));
}

void TracedValue::SetInteger(std::string_view name, int64_t value) {
  NewArg(name, Kind::kInteger).int_value = value;
  AddText(name, std::to_string(value));
}

void TracedValue::SetDouble(std::string_view name, double value) {
  NewArg(name, Kind::kDouble).double_value = value;
  AddText(name, TraceDoubleText(value));
}

void TracedValue::SetBoolean(std::string_view name, bool value) {
  NewArg(name, Kind::kBoolean).bool_value = value;
  AddText(name, value ? "true" : "false");
}

// Stores one Arg but three text entries at the top level, so args() and entries() cannot be paired
// by index. Inside a container AddText drops all three, and AppendJsonText writes the location as
// an object instead.
void TracedValue::SetLocation(std::string_view name,
                              std::string_view function_name,
                              std::string_view file_name, int line) {
  Arg& arg = NewArg(name, Kind::kLocation);
  arg.string_value = std::string(function_name);
  arg.file_name = std::string(file_name);
  arg.int_value = line;
  const std::string prefix = std::string(name) + ".";
  AddText(prefix + "function_name", std::string(function_name));
  AddText(prefix + "file_name", std::string(file_name));
  AddText(prefix + "line_number", std::to_string(line));
}

void TracedValue::SetLocation(std::string_view name,
                              const SourceLocation& location) {
  // A null name becomes an empty string, since a string_view must not be built from a null
  // pointer.
  SetLocation(name, location.function_name() ? location.function_name() : "",
              location.file_name() ? location.file_name() : "",
              location.line_number());
}

// Replaces an earlier message and leaves args_ and entries_ alone, so Find does not see it.
void TracedValue::SetLogMessage(std::string_view file_name, int line,
                                std::string_view body) {
  log_message_ =
      LogMessage{std::string(file_name), line, std::string(body)};
}

// The first entry wins when a name was set twice. Names inside a container are not found, nor is a
// container that is still open. The pointer is valid only until entries_ next changes.
const std::string* TracedValue::Find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name)
      return &value;
  }
  return nullptr;
}

}  // namespace base::trace_event

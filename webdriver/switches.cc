/*
 * Holds a map from switch name to value that is filled by plain replacement, from user-style
 * arguments or by merging another set, and is then written to a command line or to text. A small
 * table says which switches hold lists. For those, argument parsing and merging both go through
 * AppendValue, so values add up instead of replacing one another. Only the argument path strips
 * leading dashes and checks the name; the other setters store a name as given.
 */
#include "webdriver/switches.h"

#include <string_view>

#include "base/command_line.h"
#include "base/json/json_writer.h"
#include "base/logging.h"

namespace webdriver {

namespace {

struct MultiValuedSwitch {
  std::string_view name;
  const char* separator;
};

// Names are matched whole and case-sensitively. A switch that is missing here is treated as
// single-valued, so a later setting replaces the earlier one.
constexpr MultiValuedSwitch kMultiValuedSwitches[] = {
    {"disable-flare-features", ","}, {"disable-features", ","},
    {"enable-flare-features", ","},  {"enable-features", ","},
    {"js-flags", " "},
};

// The separator of a list-valued switch, or null.
const char* SwitchValueSeparator(std::string_view name) {
  for (const MultiValuedSwitch& row : kMultiValuedSwitches) {
    if (row.name == name) return row.separator;
  }
  return nullptr;
}

bool IsValidSwitchName(std::string_view name) {
  return name.find_first_of("\t\n\r \"'") == std::string_view::npos;
}

}  // namespace

Switches::Switches() = default;
Switches::Switches(const Switches&) = default;
Switches& Switches::operator=(const Switches&) = default;
Switches::~Switches() = default;

void Switches::SetSwitch(const std::string& name) { SetSwitch(name, ""); }

void Switches::SetSwitch(const std::string& name, const std::string& value) {
  switch_map_[name] = value;
}

void Switches::SetFromArgument(const std::string& argument) {
  std::string_view text = argument;
  size_t equals = text.find('=');
  std::string value;
  if (equals != std::string_view::npos) value = text.substr(equals + 1);
  // Without '=', `equals` is npos and the whole text becomes the name, with an empty value.
  std::string_view name = text.substr(0, equals);
  if (name.starts_with("--")) name.remove_prefix(2);
  if (!IsValidSwitchName(name)) {
    LOG(WARNING) << "Ignoring switch with invalid name: " << name;
    return;
  }
  // "enable-features=A" followed by "enable-features=B" leaves "A,B"; a switch outside the table
  // would keep just the second value.
  if (const char* separator = SwitchValueSeparator(name)) {
    AppendValue(std::string(name), value, separator);
  } else {
    switch_map_[std::string(name)] = std::move(value);
  }
}

void Switches::AppendValue(const std::string& name, const std::string& value,
                           const std::string& separator) {
  std::string& current = switch_map_[name];
  // Keeps separators from doubling: "A," plus "B" gives "A,B", the same as "A" plus "B".
  if (!current.empty() && !current.ends_with(separator)) current += separator;
  current += value;
}

void Switches::MergeFrom(const Switches& other) {
  // Appending to a value while reading it would copy the separator just
  // added; a list merged with itself reads a copy.
  if (&other == this) {
    const Switches copy(other);
    MergeFrom(copy);
    return;
  }
  for (const auto& [name, value] : other.switch_map_) {
    if (const char* separator = SwitchValueSeparator(name)) {
      AppendValue(name, value, separator);
    } else {
      switch_map_[name] = value;
    }
  }
}

bool Switches::RemoveSwitch(const std::string& name) {
  return switch_map_.erase(name) > 0;
}

bool Switches::HasSwitch(const std::string& name) const {
  return switch_map_.contains(name);
}

std::string Switches::GetSwitchValue(const std::string& name) const {
  auto it = switch_map_.find(name);
  return it == switch_map_.end() ? std::string() : it->second;
}

void Switches::AppendToCommandLine(base::CommandLine* command) const {
  for (const auto& [name, value] : switch_map_) {
    // An empty value and no value are stored alike, so "name=" comes out as the bare switch.
    if (value.empty()) {
      base::CommandLineAppendSwitch(*command, "--" + name);
    } else {
      base::CommandLineAppendSwitchValue(*command, "--" + name, value);
    }
  }
}

std::string Switches::ToString() const {
  std::string text;
  for (const auto& [name, value] : switch_map_) {
    if (!text.empty()) text += ' ';
    text += "--" + name;
    if (value.empty()) continue;
    text += '=';
    if (value.find(' ') != std::string::npos) {
      base::JsonEscapeString(value, true, &text);
    } else {
      text += value;
    }
  }
  return text;
}

}  // namespace webdriver

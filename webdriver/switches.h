#ifndef WEBDRIVER_SWITCHES_H_
#define WEBDRIVER_SWITCHES_H_

// The browser's command-line switches as the capabilities and the launcher
// build them: names without leading dashes, ordered by name. A few switches
// take lists (features, script-engine flags): their values accumulate.

#include <map>
#include <string>

namespace base {
class CommandLine;
}

namespace webdriver {

class Switches {
 public:
  Switches();
  Switches(const Switches&);
  Switches& operator=(const Switches&);
  ~Switches();

  // Inserts or replaces; no name check, no accumulation.
  void SetSwitch(const std::string& name);
  void SetSwitch(const std::string& name, const std::string& value);
  // One argument as a user writes it ("--name=value", "name", "-v=1"):
  // names holding a space, quote or line break are dropped with a warning.
  void SetFromArgument(const std::string& argument);
  // Appends `value` after `separator` unless the value so far is empty or
  // ends with it.
  void AppendValue(const std::string& name, const std::string& value,
                   const std::string& separator);
  // Sets every switch of `other`, accumulating the list-valued ones.
  void MergeFrom(const Switches& other);
  bool RemoveSwitch(const std::string& name);
  bool HasSwitch(const std::string& name) const;
  // Empty when absent.
  std::string GetSwitchValue(const std::string& name) const;
  void AppendToCommandLine(base::CommandLine* command) const;
  // "--a=1 --b --c=\"x y\"": values with a space are written as JSON strings.
  std::string ToString() const;

  size_t size() const { return switch_map_.size(); }

 private:
  std::map<std::string, std::string> switch_map_;
};

// Another name for Switches, as the launcher sees the browser switches.
using SwitchSet = Switches;

}  // namespace webdriver

#endif  // WEBDRIVER_SWITCHES_H_

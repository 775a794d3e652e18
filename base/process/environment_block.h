// The environment a launched child starts with, built in the parent so that
// the child only has to point `environ` at it.

#ifndef BASE_PROCESS_ENVIRONMENT_BLOCK_H_
#define BASE_PROCESS_ENVIRONMENT_BLOCK_H_

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace base {

// Variable name -> value, ordered byte-wise by name. An empty value removes
// the variable.
using EnvironmentChanges = std::map<std::string, std::string>;

struct EnvironmentBlockDeleter {
  void operator()(char** block) const { free(block); }
};

// One heap block: a null-terminated array of pointers followed by the
// "name=value" texts they point to. Freed as one allocation.
using EnvironmentBlock = std::unique_ptr<char*[], EnvironmentBlockDeleter>;

// `base` (a null-terminated "name=value" array, may be null for none) with
// `changes` applied: entries of `base` whose name (the text up to the first
// "=", or all of it) is changed are dropped, the others keep their order;
// then every change with a non-empty value follows as "name=value", in name
// order.
EnvironmentBlock MergeEnvironment(const char* const* base,
                                  const EnvironmentChanges& changes);

}  // namespace base

#endif  // BASE_PROCESS_ENVIRONMENT_BLOCK_H_

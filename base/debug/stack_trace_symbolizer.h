#ifndef BASE_DEBUG_STACK_TRACE_SYMBOLIZER_H_
#define BASE_DEBUG_STACK_TRACE_SYMBOLIZER_H_

// Names and source locations of code addresses of this process from tables
// kept per loaded module, so that the text of a stack trace costs little
// after the first: a module's symbol tables and compile-unit ranges are
// read the first time an address in it is looked up, a unit's line table
// the first time an address in that unit is, and all of it is kept while
// the module stays loaded. Modules loaded later (dlopen) are found; the
// tables of unloaded ones are dropped, so there is one entry per loaded
// module at most.
//
// The answers are those of SymbolizeAddress and of the line lookup of
// dwarf_line.h. Safe on any thread; allocates and locks, so signal handlers
// use those functions instead.

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace base {

class LoadedModuleTables {
 public:
  // The modules loaded now.
  static LoadedModuleTables Current();

  LoadedModuleTables(const LoadedModuleTables&);
  LoadedModuleTables& operator=(const LoadedModuleTables&);
  ~LoadedModuleTables();

  // As SymbolizeAddress.
  [[nodiscard]] bool Symbolize(uintptr_t address, char* out, size_t out_size) const;
  // As GetDwarfSourceLineNumber with the unit GetDwarfCompileUnitOffsets
  // gives for `address`.
  [[nodiscard]] bool SourceLine(uintptr_t address, char* out, size_t out_size) const;

  // The number of modules whose tables are kept, process-wide.
  static size_t KeptModuleCount();

  // The modules, with their tables as far as read (internal).
  struct ModuleList;

 private:
  explicit LoadedModuleTables(std::shared_ptr<const ModuleList> modules);

  std::shared_ptr<const ModuleList> modules_;
};

}  // namespace base

#endif  // BASE_DEBUG_STACK_TRACE_SYMBOLIZER_H_

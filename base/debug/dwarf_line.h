#ifndef BASE_DEBUG_DWARF_LINE_H_
#define BASE_DEBUG_DWARF_LINE_H_

// Source file, line and column of code addresses of this process, read from
// the DWARF sections (versions 4 and 5) of the mapped object files. For
// stack-trace output: the functions allocate nothing, take no locks and use
// fixed buffers only; DwarfLineIndex keeps a file's tables for repeated
// lookups.
//
// Looking up many addresses is done in two steps: first the compile units
// of all addresses (one pass over each file's ".debug_aranges"), then the
// line of each address within its unit:
//
//   uint64_t units[n];
//   GetDwarfCompileUnitOffsets(addresses, units, n);
//   char text[1024];
//   if (GetDwarfSourceLineNumber(addresses[i], units[i], text, sizeof(text)))
//     ...  // text is "dir/file.cc:42:7"

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace base {

class ElfFile;

// The compile-unit offset of an address that no unit claims.
inline constexpr uint64_t kNoDwarfCompileUnit = UINT64_MAX;

// For each of the `count` addresses, stores in the same slot of `offsets`
// the ".debug_info" offset of the compile unit that holds it, or
// kNoDwarfCompileUnit.
void GetDwarfCompileUnitOffsets(const uintptr_t* addresses, uint64_t* offsets,
                                size_t count);

// Writes "directory/file:line:column" of `address` into `out`, starting the
// search at the compile unit at `compile_unit_offset`. The directory and its
// "/" are left out when the file has none (or an absolute name); a line or
// column that does not fit is left out with its ":". False when the unit
// is unknown or no line row covers the address.
[[nodiscard]] bool GetDwarfSourceLineNumber(uintptr_t address, uint64_t compile_unit_offset,
                              char* out, size_t out_size);

// The line information of one open file, kept for repeated lookups with the
// same answers as the functions above: the compile units' address ranges
// are read once, a unit's line table the first time an address in it is
// looked up. Safe to use from several threads. Allocates and locks; not for
// signal handlers.
class DwarfLineIndex {
 public:
  // `file` must stay open while the index is used.
  explicit DwarfLineIndex(const ElfFile& file);
  DwarfLineIndex(const DwarfLineIndex&) = delete;
  DwarfLineIndex& operator=(const DwarfLineIndex&) = delete;
  ~DwarfLineIndex();

  // GetDwarfCompileUnitOffsets and GetDwarfSourceLineNumber for addresses
  // of the file's own headers (run-time addresses minus the load bias).
  uint64_t CompileUnitOffset(uint64_t file_address) const;
  [[nodiscard]] bool SourceLine(uint64_t file_address, uint64_t compile_unit_offset,
                  char* out, size_t out_size) const;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace base

#endif  // BASE_DEBUG_DWARF_LINE_H_

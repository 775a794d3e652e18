#ifndef BASE_DEBUG_ELF_SYMBOLS_H_
#define BASE_DEBUG_ELF_SYMBOLS_H_

// Names of code addresses of this process, from the symbol tables of the
// mapped object files (".symtab", or only the exported ".dynsym" names of a
// stripped file). SymbolizeAddress takes no locks and allocates nothing but
// the demangler's temporary output; ElfSymbolIndex keeps a file's tables
// for repeated lookups.

#include <stddef.h>
#include <stdint.h>

#include "base/debug/elf_address_map.h"
#include "base/debug/elf_file.h"

namespace base {

// Writes the demangled name of the function or object that contains
// `address` into `out` (NUL-terminated, cut to fit). False when no symbol
// covers the address.
[[nodiscard]] bool SymbolizeAddress(uintptr_t address, char* out, size_t out_size);

// The symbol tables of one open file, read once and kept for any number of
// lookups (which neither read the tables again nor lock). Allocates; not
// for signal handlers.
class ElfSymbolIndex {
 public:
  // `file` must stay open while the index is used.
  explicit ElfSymbolIndex(const ElfFile& file);
  ElfSymbolIndex(const ElfSymbolIndex&) = delete;
  ElfSymbolIndex& operator=(const ElfSymbolIndex&) = delete;
  ~ElfSymbolIndex();

  // SymbolizeAddress for an address of the file's own headers (the run-time
  // address minus the load bias).
  [[nodiscard]] bool Symbolize(uint64_t file_address, char* out, size_t out_size) const;

 private:
  struct Table {
    bool present = false;
    ElfW(Shdr) header = {};
    ElfAddressMap names;  // Symbol extents to name offsets.
  };

  [[nodiscard]] bool NameFromTable(const Table& table, uint64_t name_offset, char* out,
                     size_t out_size) const;

  const ElfFile& file_;
  Table symtab_;
  Table dynsym_;
};

}  // namespace base

#endif  // BASE_DEBUG_ELF_SYMBOLS_H_

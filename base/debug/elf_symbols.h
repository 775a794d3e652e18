#ifndef BASE_DEBUG_ELF_SYMBOLS_H_
#define BASE_DEBUG_ELF_SYMBOLS_H_

// Names of code addresses of this process, from the symbol tables of the
// mapped object files (".symtab", or only the exported ".dynsym" names of a
// stripped file). No locks and no allocation other than the demangler's
// temporary output.

#include <stddef.h>
#include <stdint.h>

namespace base {

// Writes the demangled name of the function or object that contains
// `address` into `out` (NUL-terminated, cut to fit). False when no symbol
// covers the address.
bool SymbolizeAddress(uintptr_t address, char* out, size_t out_size);

}  // namespace base

#endif  // BASE_DEBUG_ELF_SYMBOLS_H_

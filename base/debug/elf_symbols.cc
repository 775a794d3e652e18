#include "base/debug/elf_symbols.h"

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

#include "base/debug/elf_file.h"

namespace base {

namespace {

constexpr size_t kSectionBufferSize = 4096;

bool IsCodeOrData(const ElfW(Sym)& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  return symbol.st_shndx != SHN_UNDEF &&
         (type == STT_FUNC || type == STT_OBJECT || type == STT_GNU_IFUNC);
}

// Searches one symbol table for a symbol whose extent covers `address`
// (an address of the file's own headers). Returns the name's offset in the
// linked string table.
bool FindCoveringSymbol(const ElfFile& file, const ElfW(Shdr)& table,
                        uint64_t address, uint32_t* name_offset) {
  if (table.sh_entsize != sizeof(ElfW(Sym))) return false;
  CountSymbolTableRead();
  char buffer[kSectionBufferSize];
  BufferedFileReader reader(file, table, buffer, sizeof(buffer));
  ElfW(Sym) symbol;
  while (reader.ReadBytes(&symbol, sizeof(symbol))) {
    if (IsCodeOrData(symbol) && symbol.st_value <= address &&
        address - symbol.st_value < symbol.st_size) {
      *name_offset = symbol.st_name;
      return true;
    }
  }
  return false;
}

// Replaces a mangled name in `name` by its demangled form when that fits.
void Demangle(char* name, size_t size) {
  if (strncmp(name, "_Z", 2) != 0) return;
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && demangled) {
    const size_t length = strlen(demangled);
    if (length < size) memcpy(name, demangled, length + 1);
  }
  free(demangled);
}

}  // namespace

bool SymbolizeAddress(uintptr_t address, char* out, size_t out_size) {
  if (out_size == 0) return false;
  MappedObjectFile object;
  ElfFile file;
  if (!FindMappedObjectFile(address, &object) || !file.Open(object.path))
    return false;
  const uint64_t file_address = address - object.load_bias;
  ElfW(Shdr) table;
  uint32_t name_offset;
  bool found = (file.FindSectionByType(SHT_SYMTAB, &table) &&
                FindCoveringSymbol(file, table, file_address, &name_offset)) ||
               (file.FindSectionByType(SHT_DYNSYM, &table) &&
                FindCoveringSymbol(file, table, file_address, &name_offset));
  ElfW(Shdr) strings;
  if (!found || !file.SectionAt(table.sh_link, &strings) ||
      !ReadSectionString(file, strings, name_offset, out, out_size) ||
      out[0] == '\0') {
    return false;
  }
  Demangle(out, out_size);
  return true;
}

}  // namespace base

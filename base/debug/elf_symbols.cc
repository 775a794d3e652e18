#include "base/debug/elf_symbols.h"

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "base/debug/elf_file.h"

namespace base {

namespace {

constexpr size_t kSectionBufferSize = 4096;

bool IsCodeOrData(const ElfW(Sym)& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  return symbol.st_shndx != SHN_UNDEF &&
         (type == STT_FUNC || type == STT_OBJECT || type == STT_GNU_IFUNC);
}

// Passes the code and data symbols of one symbol table to `visit` in the
// table's order, until it returns true.
template <typename Visit>
void ForEachSymbol(const ElfFile& file, const ElfW(Shdr)& table,
                   Visit visit) {
  if (table.sh_entsize != sizeof(ElfW(Sym))) return;
  CountSymbolTableRead();
  char buffer[kSectionBufferSize];
  BufferedFileReader reader(file, table, buffer, sizeof(buffer));
  ElfW(Sym) symbol;
  while (reader.ReadBytes(&symbol, sizeof(symbol))) {
    if (IsCodeOrData(symbol) && visit(symbol)) return;
  }
}

// Searches one symbol table for a symbol whose extent covers `address`
// (an address of the file's own headers). Returns the name's offset in the
// linked string table.
bool FindCoveringSymbol(const ElfFile& file, const ElfW(Shdr)& table,
                        uint64_t address, uint32_t* name_offset) {
  bool found = false;
  ForEachSymbol(file, table, [&](const ElfW(Sym)& symbol) {
    found = symbol.st_value <= address &&
            address - symbol.st_value < symbol.st_size;
    if (found) *name_offset = symbol.st_name;
    return found;
  });
  return found;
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

ElfSymbolIndex::ElfSymbolIndex(const ElfFile& file) : file_(file) {
  for (auto [type, slot] : {std::pair(SHT_SYMTAB, &symtab_),
                            std::pair(SHT_DYNSYM, &dynsym_)}) {
    // A plain variable: C++20 lambdas cannot capture a structured binding.
    auto* table = slot;
    table->present = file.FindSectionByType(type, &table->header);
    if (!table->present) continue;
    ForEachSymbol(file, table->header, [&](const ElfW(Sym)& symbol) {
      // A symbol at the very top of the address space ends there.
      const uint64_t end = symbol.st_value + symbol.st_size < symbol.st_value
                               ? UINT64_MAX
                               : symbol.st_value + symbol.st_size;
      table->names.Add(symbol.st_value, end, symbol.st_name);
      return false;
    });
    table->names.Build();
  }
}

ElfSymbolIndex::~ElfSymbolIndex() = default;

// The same precedence as SymbolizeAddress: ".symtab" first, ".dynsym" only
// for addresses that it does not cover.
bool ElfSymbolIndex::Symbolize(uint64_t file_address, char* out,
                               size_t out_size) const {
  if (out_size == 0) return false;
  uint64_t name_offset;
  for (const Table* table : {&symtab_, &dynsym_}) {
    if (table->present && table->names.Find(file_address, &name_offset))
      return NameFromTable(*table, name_offset, out, out_size);
  }
  return false;
}

bool ElfSymbolIndex::NameFromTable(const Table& table, uint64_t name_offset,
                                   char* out, size_t out_size) const {
  ElfW(Shdr) strings;
  if (!file_.SectionAt(table.header.sh_link, &strings) ||
      !ReadSectionString(file_, strings, name_offset, out, out_size) ||
      out[0] == '\0') {
    return false;
  }
  Demangle(out, out_size);
  return true;
}

}  // namespace base

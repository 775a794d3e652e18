/*
 * Looks up addresses of the running test process and of the C library mapped into it, and compares
 * the results with known names. The name checks go through SymbolizeAddress, which opens the
 * object file on each call; one test samples a whole library mapping and holds ElfSymbolIndex to
 * the same answers. The last test covers the layer beneath: the mapping, load bias and section
 * headers on which the lookups rest.
 */
#include "base/debug/elf_symbols.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/debug/elf_file.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The unnamed namespace gives these functions internal linkage, so their names are in ".symtab"
// but not in ".dynsym"; the exact-name checks need an unstripped test binary.
struct Widget {
  __attribute__((noinline)) static int Twice(int v) { return 2 * v; }
};

__attribute__((noinline)) int Unused(const char*, double) {
  return static_cast<int>(strlen("unused"));
}

std::string Symbolize(const void* address) {
  char text[1024];
  if (!SymbolizeAddress(reinterpret_cast<uintptr_t>(address), text,
                        sizeof(text))) {
    return "<none>";
  }
  return text;
}

TEST(ElfSymbolsTest, NamesOwnFunctionsDemangled) {
  EXPECT_EQ(Symbolize(reinterpret_cast<const void*>(&Widget::Twice)),
            "base::(anonymous namespace)::Widget::Twice(int)");
  // Anywhere inside the function, not only at its start.
  EXPECT_EQ(Symbolize(reinterpret_cast<const char*>(&Unused) + 1),
            "base::(anonymous namespace)::Unused(char const*, double)");
}

TEST(ElfSymbolsTest, NamesSharedLibraryExports) {
  // The C library is stripped: only its exported names are known.
  const std::string name = Symbolize(reinterpret_cast<const void*>(&getpid));
  // Several symbols can cover one address and the first in table order wins, so an alias that
  // merely contains "getpid" is accepted too.
  EXPECT_NE(name.find("getpid"), std::string::npos) << name;
}

TEST(ElfSymbolsTest, DataAndUnmappedAddressesHaveNoName) {
  auto heap = std::make_unique<int[]>(16);
  EXPECT_EQ(Symbolize(heap.get()), "<none>");
  EXPECT_EQ(Symbolize(reinterpret_cast<const void*>(uintptr_t{0x1000})),
            "<none>");
}

TEST(ElfSymbolsTest, NamesAreCutToTheBuffer) {
  // Eleven characters and the NUL fit. The raw name is cut before demangling, and such a fragment
  // is no complete mangled name, so the demangler leaves it as it is.
  char text[12];
  ASSERT_TRUE(SymbolizeAddress(reinterpret_cast<uintptr_t>(&Widget::Twice),
                               text, sizeof(text)));
  // Too small for the demangled name: the start of the raw name remains.
  EXPECT_EQ(strlen(text), sizeof(text) - 1);
  EXPECT_EQ(std::string(text).rfind("_ZN", 0), 0u) << text;
}

// The kept index of a stripped library (only exported names) answers as
// the lookup that reads the file every time.
TEST(ElfSymbolsTest, IndexOfAStrippedLibraryGivesTheSameNames) {
  MappedObjectFile object;
  ASSERT_TRUE(
      FindMappedObjectFile(reinterpret_cast<uintptr_t>(&getpid), &object));
  ElfFile file;
  struct stat status;
  ASSERT_TRUE(file.OpenMapped(object.path, &status));
  // The index keeps a reference to `file`, which is declared first and so outlives it.
  const ElfSymbolIndex index(file);
  // Takes about 500 samples whatever the size of the mapping. The minimum of 1 keeps the loop
  // advancing when the mapping is shorter than 500 bytes.
  const uintptr_t step =
      std::max<uintptr_t>(1, (object.end - object.start) / 500);
  int named = 0;
  for (uintptr_t address = object.start; address < object.end;
       address += step) {
    char read[1024] = "<none>";
    char kept[1024] = "<none>";
    const bool found = SymbolizeAddress(address, read, sizeof(read));
    // The index expects addresses as the file's headers give them, so the bias is subtracted here;
    // SymbolizeAddress does that itself.
    EXPECT_EQ(index.Symbolize(address - object.load_bias, kept, sizeof(kept)),
              found);
    EXPECT_STREQ(kept, read) << std::hex << address - object.load_bias;
    named += found;
  }
  // Without this, the loop would also pass if both lookups failed at every sample.
  EXPECT_GT(named, 50);
  // Names are cut alike.
  const uintptr_t code = reinterpret_cast<uintptr_t>(&getpid);
  char read[4];
  char kept[4];
  ASSERT_TRUE(SymbolizeAddress(code, read, sizeof(read)));
  ASSERT_TRUE(index.Symbolize(code - object.load_bias, kept, sizeof(kept)));
  EXPECT_STREQ(kept, read);
  EXPECT_EQ(strlen(kept), sizeof(kept) - 1);
}

TEST(ElfFileTest, FindsTheMappingOfCodeAndItsBias) {
  MappedObjectFile object;
  const uintptr_t code = reinterpret_cast<uintptr_t>(&Widget::Twice);
  ASSERT_TRUE(FindMappedObjectFile(code, &object));
  EXPECT_LE(object.start, code);
  EXPECT_GT(object.end, code);
  char executable[PATH_MAX] = {};
  // readlink writes no NUL; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", executable, sizeof(executable) - 1), 0);
  EXPECT_STREQ(object.path, executable);
  // The symbol table of the file places the function at code - bias.
  ElfFile file;
  ASSERT_TRUE(file.Open(object.path));
  ElfW(Shdr) text;
  ASSERT_TRUE(file.FindSectionByName(".text", &text));
  EXPECT_GE(code - object.load_bias, text.sh_addr);
  EXPECT_LT(code - object.load_bias, text.sh_addr + text.sh_size);
  ElfW(Shdr) missing;
  // One name is a prefix of ".text" and the other starts with it, so a match on part of a name
  // would show up here.
  EXPECT_FALSE(file.FindSectionByName(".tex", &missing));
  EXPECT_FALSE(file.FindSectionByName(".text.nothing", &missing));

  auto heap = std::make_unique<int>(1);
  EXPECT_FALSE(
      FindMappedObjectFile(reinterpret_cast<uintptr_t>(heap.get()), &object));
}

}  // namespace
}  // namespace base

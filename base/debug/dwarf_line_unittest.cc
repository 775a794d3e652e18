#include "base/debug/dwarf_line.h"

#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/debug/addr2line_oracle_for_testing.h"
#include "base/debug/elf_file.h"
#include "base/debug/elf_symbols.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using testing_oracle::CheckLocations;
using testing_oracle::LocationCheck;
using testing_oracle::WithoutColumn;

// Looks up `count` evenly spaced addresses of the executable mapping that
// holds `anchor` and checks every answer against addr2line's.
LocationCheck CheckMappingAgainstAddr2Line(uintptr_t anchor, size_t count) {
  MappedObjectFile object;
  if (!FindMappedObjectFile(anchor, &object)) {
    LocationCheck check;
    check.problems.push_back("no mapping");
    return check;
  }
  const uintptr_t step =
      std::max<uintptr_t>(1, (object.end - object.start) / count);
  std::vector<uintptr_t> addresses;
  std::vector<uint64_t> file_addresses;
  for (uintptr_t address = object.start; address < object.end;
       address += step) {
    addresses.push_back(address);
    file_addresses.push_back(address - object.load_bias);
  }
  std::vector<uint64_t> units(addresses.size());
  GetDwarfCompileUnitOffsets(addresses.data(), units.data(), addresses.size());
  std::vector<std::string> ours;
  for (size_t i = 0; i < addresses.size(); ++i) {
    char text[1024];
    ours.push_back(
        GetDwarfSourceLineNumber(addresses[i], units[i], text, sizeof(text))
            ? WithoutColumn(text)
            : std::string());
  }
  return CheckLocations(object.path, file_addresses, ours);
}

// Looks up `count` evenly spaced addresses of the ".text" of the file that
// holds `anchor` with the tables kept for the file and with the lookups that
// read it every time; returns (the first ten of) the addresses where they
// differ. Both the symbol and the line are compared.
std::vector<std::string> KeptTablesDisagreements(uintptr_t anchor,
                                                 size_t count) {
  MappedObjectFile object;
  ElfFile file;
  struct stat status;
  ElfW(Shdr) text;
  if (!FindMappedObjectFile(anchor, &object) ||
      !file.OpenMapped(object.path, &status) ||
      !file.FindSectionByName(".text", &text)) {
    return {"no mapping"};
  }
  const ElfSymbolIndex symbols(file);
  const DwarfLineIndex lines(file);
  std::vector<std::string> problems;
  const uintptr_t start = text.sh_addr + object.load_bias;
  const uintptr_t end = start + text.sh_size;
  const uintptr_t step = std::max<uintptr_t>(1, (end - start) / count);
  for (uintptr_t address = start; address < end; address += step) {
    const uint64_t file_address = address - object.load_bias;
    char read[1024] = "<none>";
    char kept[1024] = "<none>";
    // The two paths must agree on success as well as on the text.
    const bool read_named = SymbolizeAddress(address, read, sizeof(read));
    const bool kept_named = symbols.Symbolize(file_address, kept, sizeof(kept));
    std::string read_text = std::string(read_named ? "" : "(failed) ") + read;
    std::string kept_text = std::string(kept_named ? "" : "(failed) ") + kept;
    uint64_t unit;
    GetDwarfCompileUnitOffsets(&address, &unit, 1);
    EXPECT_EQ(lines.CompileUnitOffset(file_address), unit);
    strcpy(read, "<none>");
    strcpy(kept, "<none>");
    const bool read_line = GetDwarfSourceLineNumber(address, unit, read,
                                                    sizeof(read));
    const bool kept_line = lines.SourceLine(file_address, unit, kept,
                                            sizeof(kept));
    read_text += std::string(read_line ? " " : " (failed) ") + read;
    kept_text += std::string(kept_line ? " " : " (failed) ") + kept;
    if (read_text != kept_text && problems.size() < 10) {
      char where[32];
      snprintf(where, sizeof(where), "0x%llx: ",
               static_cast<unsigned long long>(file_address));
      problems.push_back(where + read_text + " / " + kept_text);
    }
  }
  return problems;
}

TEST(DwarfLineTest, KeptTablesGiveTheSameAnswers) {
  EXPECT_EQ(KeptTablesDisagreements(
                reinterpret_cast<uintptr_t>(&GetDwarfSourceLineNumber), 300),
            std::vector<std::string>());
}

// This test binary is built optimised with the compiler's default DWARF
// (version 5).
TEST(DwarfLineTest, ExecutableAddressesAgreeWithAddr2Line) {
  if (!testing_oracle::HaveProgram("addr2line"))
    GTEST_SKIP() << "addr2line is not installed";
  const LocationCheck check = CheckMappingAgainstAddr2Line(
      reinterpret_cast<uintptr_t>(&GetDwarfSourceLineNumber), 800);
  EXPECT_TRUE(check.problems.empty()) << Summary(check);
  // Most of the binary is our own code with line tables; addr2line's
  // defect is rare.
  EXPECT_GT(check.agreed, 500);
  EXPECT_LT(check.decided_by_llvm, check.agreed / 100 + 1);
}

TEST(DwarfLineTest, UnknownUnitsAndAddressesFail) {
  char text[64] = "untouched";
  const uintptr_t code = reinterpret_cast<uintptr_t>(&GetDwarfSourceLineNumber);
  EXPECT_FALSE(GetDwarfSourceLineNumber(code, kNoDwarfCompileUnit, text,
                                        sizeof(text)));
  std::vector<int> heap(4);
  const uintptr_t data = reinterpret_cast<uintptr_t>(heap.data());
  uint64_t unit = 0;
  GetDwarfCompileUnitOffsets(&data, &unit, 1);
  EXPECT_EQ(unit, kNoDwarfCompileUnit);
  EXPECT_FALSE(GetDwarfSourceLineNumber(data, 0, text, sizeof(text)));
}

TEST(DwarfLineTest, LongLocationsDropWhatDoesNotFit) {
  const uintptr_t code = reinterpret_cast<uintptr_t>(&GetDwarfSourceLineNumber);
  uint64_t unit;
  GetDwarfCompileUnitOffsets(&code, &unit, 1);
  char full[1024];
  ASSERT_TRUE(GetDwarfSourceLineNumber(code, unit, full, sizeof(full)));
  const std::string location = full;
  // "base/debug/dwarf_line.cc:LINE:COLUMN"
  const size_t column = location.rfind(':');
  const size_t line = location.rfind(':', column - 1);
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(location.find("base/debug/dwarf_line.cc:"), std::string::npos)
      << location;
  // Room for the file and line but not the column: the column and its ":"
  // go.
  std::vector<char> small(column + 1);
  ASSERT_TRUE(GetDwarfSourceLineNumber(code, unit, small.data(), small.size()));
  EXPECT_EQ(std::string(small.data()), location.substr(0, column));
  // Room for the file only: line and column go.
  std::vector<char> smaller(line + 2);
  ASSERT_TRUE(
      GetDwarfSourceLineNumber(code, unit, smaller.data(), smaller.size()));
  EXPECT_EQ(std::string(smaller.data()), location.substr(0, line));
}

// A shared library compiled here with a given DWARF version, optimised, with
// code in several sections (so that its unit is described by a range list)
// and an inline header of its own.
class DwarfLibraryTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!testing_oracle::HaveProgram("g++") ||
        !testing_oracle::HaveProgram("addr2line")) {
      GTEST_SKIP() << "g++ and addr2line are needed";
    }
    char pattern[PATH_MAX];
    snprintf(pattern, sizeof(pattern), "%s/zv_dwarf_XXXXXX",
             testing_oracle::TempDirectory().c_str());
    ASSERT_TRUE(mkdtemp(pattern));
    directory_ = pattern;
    Write("helper.h",
          "inline int Mix(int v) {\n"
          "  for (int i = 0; i < 3; ++i)\n"
          "    v = v * 31 + (v >> 3);\n"
          "  return v;\n"
          "}\n");
    Write("library.cc",
          "#include \"helper.h\"\n"
          "__attribute__((cold, noinline)) int Rare(int v) {\n"
          "  return Mix(v) ^ 0x55;\n"
          "}\n"
          "extern \"C\" __attribute__((noinline)) int Run(int (*f)(int),\n"
          "                                                int v) {\n"
          "  int r = f(Mix(v));\n"
          "  if (r == 12345) r = Rare(r);\n"
          "  return r + 1;\n"
          "}\n");
    library_ = directory_ + "/library.so";
    const std::string command =
        "cd '" + directory_ + "' && g++ -shared -fPIC -O2 -gdwarf-" +
        std::to_string(GetParam()) + " -fno-omit-frame-pointer -o '" +
        library_ + "' '" + directory_ + "/library.cc' 2>&1";
    ASSERT_TRUE(testing_oracle::RunCommand(command)) << command;
    handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle_) << dlerror();
  }

  void TearDown() override {
    if (handle_) dlclose(handle_);
    // Best effort: a directory left behind under the temporary root does not
    // change any result.
    if (!directory_.empty())
      (void)testing_oracle::RunCommand("rm -rf '" + directory_ + "'");
  }

  void Write(const char* name, const char* text) {
    FILE* file = fopen((directory_ + "/" + name).c_str(), "w");
    ASSERT_TRUE(file);
    fputs(text, file);
    fclose(file);
  }

  std::string directory_;
  std::string library_;
  void* handle_ = nullptr;
};

TEST_P(DwarfLibraryTest, EveryAddressAgreesWithAddr2Line) {
  void* run = dlsym(handle_, "Run");
  ASSERT_TRUE(run);
  // Every address of the library's (small) code.
  const LocationCheck check =
      CheckMappingAgainstAddr2Line(reinterpret_cast<uintptr_t>(run), 1 << 20);
  EXPECT_TRUE(check.problems.empty()) << Summary(check);
  EXPECT_GT(check.agreed, 20);
}

TEST_P(DwarfLibraryTest, KeptTablesGiveTheSameAnswers) {
  void* run = dlsym(handle_, "Run");
  ASSERT_TRUE(run);
  EXPECT_EQ(KeptTablesDisagreements(reinterpret_cast<uintptr_t>(run), 1 << 20),
            std::vector<std::string>());
}

TEST_P(DwarfLibraryTest, NamesTheInlinedHeader) {
  using RunFunction = int (*)(int (*)(int), int);
  auto run = reinterpret_cast<RunFunction>(dlsym(handle_, "Run"));
  ASSERT_TRUE(run);
  // The first instructions of Run are its own lines; somewhere inside, the
  // inlined Mix of helper.h. Both files must be named, with the
  // directory of the compilation left out of the name given there.
  bool saw_library = false;
  bool saw_helper = false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(run);
  for (uintptr_t address = start; address < start + 96; ++address) {
    uint64_t unit;
    GetDwarfCompileUnitOffsets(&address, &unit, 1);
    char text[1024];
    if (!GetDwarfSourceLineNumber(address, unit, text, sizeof(text)))
      continue;
    const std::string location = text;
    saw_library |= location.find("library.cc:") != std::string::npos;
    saw_helper |= location.find("helper.h:") != std::string::npos;
  }
  EXPECT_TRUE(saw_library);
  EXPECT_TRUE(saw_helper);
}

INSTANTIATE_TEST_SUITE_P(Versions, DwarfLibraryTest, testing::Values(4, 5),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Dwarf" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace base

#include "base/debug/stack_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/addr2line_oracle_for_testing.h"
#include "base/debug/dwarf_line.h"
#include "base/debug/elf_file.h"
#include "base/debug/elf_symbols.h"
#include "base/debug/stack_trace_symbolizer.h"
#include "gtest/gtest.h"

namespace base {

void PrintTo(const DebugTableReads& reads, std::ostream* out) {
  *out << "{symbol tables " << reads.symbol_tables << ", line tables "
       << reads.line_tables << "}";
}

namespace {

// The empty asm statements keep calls out of tail position, so that every
// helper keeps its own frame.
__attribute__((noinline)) StackTrace CaptureInner() {
  StackTrace trace;
  asm volatile("" ::: "memory");
  return trace;
}

__attribute__((noinline)) StackTrace CaptureOuter() {
  StackTrace trace = CaptureInner();
  asm volatile("" ::: "memory");
  return trace;
}

__attribute__((noinline)) size_t DepthOfTraceAfterRecursion(int depth,
                                                           size_t count) {
  if (depth > 0) {
    const size_t result = DepthOfTraceAfterRecursion(depth - 1, count);
    asm volatile("" ::: "memory");
    return result;
  }
  return StackTrace(count).addresses().size();
}

// Runs `body` under `depth` nested calls of our own, each with a frame.
template <typename Body>
__attribute__((noinline)) size_t CallNested(int depth, const Body& body) {
  if (depth == 0) return body();
  const size_t result = CallNested(depth - 1, body);
  asm volatile("" ::: "memory");
  return result;
}

struct TraceLine {
  size_t index;
  uintptr_t address;
  int address_digits;
  std::string symbol;
  std::string location;  // Empty without a bracket part.
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Parses one "#i 0xADDRESS symbol [location]" line.
bool ParseTraceLine(const std::string& text, TraceLine* line) {
  size_t p = 0;
  if (text.compare(0, 1, "#") != 0) return false;
  p = 1;
  const size_t index_end = text.find(' ', p);
  if (index_end == std::string::npos || index_end == p) return false;
  for (size_t i = p; i < index_end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  line->index = std::stoul(text.substr(p, index_end - p));
  p = index_end + 1;
  if (text.compare(p, 2, "0x") != 0) return false;
  p += 2;
  const size_t address_end = text.find(' ', p);
  if (address_end == std::string::npos || address_end == p) return false;
  for (size_t i = p; i < address_end; ++i) {
    if (!IsHexDigit(text[i])) return false;
  }
  line->address = std::stoul(text.substr(p, address_end - p), nullptr, 16);
  line->address_digits = static_cast<int>(address_end - p);
  std::string rest = text.substr(address_end + 1);
  line->location.clear();
  const size_t bracket = rest.rfind(" [");
  if (!rest.empty() && rest.back() == ']' && bracket != std::string::npos) {
    line->location = rest.substr(bracket + 2, rest.size() - bracket - 3);
    rest.resize(bracket);
  }
  line->symbol = rest;
  return !rest.empty();
}

std::vector<TraceLine> ParseTrace(const std::string& text) {
  std::vector<TraceLine> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    TraceLine parsed;
    if (!ParseTraceLine(line, &parsed)) {
      ADD_FAILURE() << "malformed trace line: " << line;
      continue;
    }
    lines.push_back(parsed);
  }
  return lines;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

TEST(StackTraceTest, LinesHaveTheFormatAndAddr2LineLocations) {
  if (!testing_oracle::HaveProgram("addr2line"))
    GTEST_SKIP() << "addr2line is not installed";
  const StackTrace trace = CaptureOuter();
  const std::string text = trace.ToString();
  const std::vector<TraceLine> lines = ParseTrace(text);
  ASSERT_EQ(lines.size(), trace.addresses().size()) << text;
  ASSERT_GE(lines.size(), 4u) << text;

  // The trace begins inside the capturing code, then come its callers.
  EXPECT_NE(lines[0].symbol.find("base::StackTrace::StackTrace("),
            std::string::npos)
      << text;
  size_t inner = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].symbol.find("CaptureInner()") != std::string::npos) {
      inner = i;
      break;
    }
  }
  ASSERT_LT(inner + 1, lines.size()) << text;
  EXPECT_NE(lines[inner + 1].symbol.find("CaptureOuter()"), std::string::npos)
      << text;

  // Every frame of this executable that has a location names the one
  // addr2line gives for the same address.
  const std::string executable = ExecutablePath();
  std::vector<uint64_t> file_addresses;
  std::vector<std::string> ours;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& line = lines[i];
    EXPECT_EQ(line.index, i);
    EXPECT_EQ(line.address,
              reinterpret_cast<uintptr_t>(trace.addresses()[i]));
    EXPECT_GE(line.address_digits, 12);
    MappedObjectFile object;
    if (line.location.empty() ||
        !FindMappedObjectFile(line.address - 1, &object) ||
        executable != object.path) {
      continue;
    }
    file_addresses.push_back(line.address - 1 - object.load_bias);
    ours.push_back(testing_oracle::WithoutColumn(line.location));
  }
  // At least the constructor, both helpers and this test body.
  ASSERT_GE(ours.size(), 4u) << text;
  const testing_oracle::LocationCheck check =
      testing_oracle::CheckLocations(executable, file_addresses, ours);
  EXPECT_TRUE(check.problems.empty()) << Summary(check) << text;
  EXPECT_EQ(check.agreed + check.decided_by_llvm,
            static_cast<int>(ours.size()));
  // Locations name files from the source root, never by a machine path; a
  // compiler cache that rewrites paths leaves them relative to the build
  // directory instead.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"( \[(\.\./)*base/debug/stack_trace_unittest\.cc:)")))
      << text;
}

// Error replies turn the same call sites into text again and again. After
// the first text, the tables of the modules involved are kept: neither the
// same trace nor another one through the same code reads them again.
TEST(StackTraceTest, TextOfATraceInKnownModulesReadsNoTablesAgain) {
  const StackTrace trace = CaptureOuter();
  const std::string first = trace.ToString();
  const StackTrace other = CaptureOuter();
  const DebugTableReads before = GetDebugTableReads();
  EXPECT_EQ(trace.ToString(), first);
  const std::string other_text = other.ToString();
  EXPECT_EQ(GetDebugTableReads(), before);
  EXPECT_NE(other_text.find("CaptureOuter()"), std::string::npos)
      << other_text;

  // The counters do count: the lookups that keep nothing (for signal
  // handlers) read the tables every time.
  const uintptr_t code = reinterpret_cast<uintptr_t>(trace.addresses()[0]) - 1;
  char text[1024];
  ASSERT_TRUE(SymbolizeAddress(code, text, sizeof(text)));
  uint64_t unit;
  GetDwarfCompileUnitOffsets(&code, &unit, 1);
  ASSERT_TRUE(GetDwarfSourceLineNumber(code, unit, text, sizeof(text)));
  const DebugTableReads after = GetDebugTableReads();
  EXPECT_GT(after.symbol_tables, before.symbol_tables);
  EXPECT_GE(after.line_tables, before.line_tables + 2);
}

TEST(StackTraceTest, FrameCountIsLimited) {
  EXPECT_EQ(DepthOfTraceAfterRecursion(300, 300), StackTrace::kMaxFrames);
  EXPECT_EQ(DepthOfTraceAfterRecursion(300, 5), 5u);
  EXPECT_EQ(DepthOfTraceAfterRecursion(0, 0), 0u);
  EXPECT_EQ(StackTrace(0).ToString(), "");
}

TEST(StackTraceTest, PrefixStartsEveryLine) {
  const StackTrace trace = CaptureOuter();
  std::ostringstream stream;
  trace.OutputToStreamWithPrefix(&stream, "\t> ");
  std::istringstream lines(stream.str());
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("\t> #", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, trace.addresses().size());
}

// What Print writes, which reads the object files for every trace and
// keeps nothing.
std::string PrintedText(const StackTrace& trace) {
  char path[PATH_MAX];
  snprintf(path, sizeof(path), "%s/zv_stderr_XXXXXX",
           testing_oracle::TempDirectory().c_str());
  const int capture = mkstemp(path);
  if (capture < 0) {
    ADD_FAILURE() << "cannot create " << path;
    return std::string();
  }
  unlink(path);
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  trace.Print();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written;
  char buffer[4096];
  ssize_t n;
  lseek(capture, 0, SEEK_SET);
  while ((n = read(capture, buffer, sizeof(buffer))) > 0)
    written.append(buffer, static_cast<size_t>(n));
  close(capture);
  return written;
}

TEST(StackTraceTest, PrintWritesTheTraceToStandardError) {
  const StackTrace trace = CaptureOuter();
  const std::string written = PrintedText(trace);
  EXPECT_EQ(written, trace.ToString());
  EXPECT_EQ(written.rfind("#0 0x", 0), 0u);
}

// A shared library built for the test and loaded after the first traces
// were turned into text: a module that the kept tables must find.
class LoadedLaterTest : public testing::Test {
 protected:
  using CallThrough = void (*)(void (*)());

  void SetUp() override {
    if (!testing_oracle::HaveProgram("g++")) GTEST_SKIP() << "g++ is needed";
    char pattern[PATH_MAX];
    snprintf(pattern, sizeof(pattern), "%s/zv_loaded_XXXXXX",
             testing_oracle::TempDirectory().c_str());
    ASSERT_TRUE(mkdtemp(pattern));
    directory_ = pattern;
    const std::string source = directory_ + "/later.cc";
    FILE* file = fopen(source.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("extern \"C\" __attribute__((noinline)) void CallThrough(\n"
          "    void (*callback)()) {\n"
          "  callback();\n"
          "  asm volatile(\"\" ::: \"memory\");\n"
          "}\n",
          file);
    fclose(file);
    library_ = directory_ + "/later.so";
    const std::string command = "g++ -shared -fPIC -O2 -g "
                                "-fno-omit-frame-pointer -o '" +
                                library_ + "' '" + source + "' 2>&1";
    ASSERT_TRUE(testing_oracle::RunCommand(command)) << command;
  }

  void TearDown() override {
    if (handle_) dlclose(handle_);
    // Best effort: a directory left behind under the temporary root does not
    // change any result.
    if (!directory_.empty())
      (void)testing_oracle::RunCommand("rm -rf '" + directory_ + "'");
  }

  // Loads the library and returns a trace made through its code.
  StackTrace TraceThroughLibrary() {
    handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto call = handle_ ? reinterpret_cast<CallThrough>(
                              dlsym(handle_, "CallThrough"))
                        : nullptr;
    if (!call) {
      ADD_FAILURE() << dlerror();
      return StackTrace(0);
    }
    static StackTrace* captured;
    StackTrace trace(0);
    captured = &trace;
    call([] { *captured = StackTrace(); });
    return trace;
  }

  void Unload() {
    ASSERT_EQ(dlclose(handle_), 0);
    handle_ = nullptr;
    ASSERT_FALSE(dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD))
        << "the library stays loaded";
  }

  std::string directory_;
  std::string library_;
  void* handle_ = nullptr;
};

TEST_F(LoadedLaterTest, IsFoundAndKeptWhileLoaded) {
  CaptureOuter().ToString();  // The modules loaded so far are known.
  const size_t kept = LoadedModuleTables::KeptModuleCount();
  const StackTrace trace = TraceThroughLibrary();
  const std::string text = trace.ToString();
  EXPECT_NE(text.find(" CallThrough [" + directory_ + "/later.cc:3:"),
            std::string::npos)
      << text;
  EXPECT_EQ(text, PrintedText(trace));
  EXPECT_EQ(LoadedModuleTables::KeptModuleCount(), kept + 1);
  const DebugTableReads before = GetDebugTableReads();
  EXPECT_EQ(trace.ToString(), text);
  EXPECT_EQ(GetDebugTableReads(), before);

  // Unloaded, its tables go; the other modules' stay.
  Unload();
  CaptureOuter().ToString();
  EXPECT_EQ(LoadedModuleTables::KeptModuleCount(), kept);
}

// Error replies are made on several threads at once; the first texts
// through a module, which read its tables, may be among them.
TEST_F(LoadedLaterTest, ThreadsReadingTheTablesAtOnceAgree) {
  const StackTrace trace = TraceThroughLibrary();
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::string& text : texts)
    threads.emplace_back([&] { text = trace.ToString(); });
  for (std::thread& thread : threads) thread.join();
  const std::string expected = PrintedText(trace);
  EXPECT_NE(expected.find(" CallThrough ["), std::string::npos) << expected;
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

#if defined(__x86_64__)
// Calls `trace` with the frame pointer set to `frame`, a fake frame record
// of the caller's, so that the walk meets that record after its own.
extern "C" size_t CallWithFrameRecord(const uintptr_t* frame,
                                      decltype(&TraceStackFramePointers) trace,
                                      const void** out, size_t capacity);
asm(R"(
  .text
  .globl CallWithFrameRecord
  .type CallWithFrameRecord, @function
CallWithFrameRecord:
  pushq %rbp
  movq %rdi, %rbp
  movq %rsi, %rax
  movq %rdx, %rdi
  movq %rcx, %rsi
  xorl %edx, %edx
  movl $1, %ecx
  call *%rax
  popq %rbp
  ret
  .size CallWithFrameRecord, .-CallWithFrameRecord
)");

constexpr uintptr_t kFakeReturnAddress = 0x123456;

// A frame record whose saved frame pointer is not a frame (misaligned).
size_t TraceThroughBrokenFrame(const void** out, size_t capacity) {
  uintptr_t record[2] = {1, kFakeReturnAddress};
  return CallWithFrameRecord(record, &TraceStackFramePointers, out, capacity);
}
TEST(StackTraceTest, BrokenFrameEndsTheWalkOffTheMainThread) {
  const void* out[32] = {};
  size_t count = 0;
  std::thread([&] {
    count = CallNested(3, [&] { return TraceThroughBrokenFrame(out, 32); });
  }).join();
  // The return address into the helper, then the fake record's; the
  // record's saved frame pointer is invalid and nothing may be scanned.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out[1]), kFakeReturnAddress);
}

TEST(StackTraceTest, BrokenFrameIsScannedPastOnTheMainThread) {
  ASSERT_EQ(getpid(), gettid()) << "tests must run on the main thread";
  const void* out[32] = {};
  // Above the broken record lie the linked records of the nested calls.
  const size_t count =
      CallNested(3, [&] { return TraceThroughBrokenFrame(out, 32); });
  ASSERT_GE(count, 2u + 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out[1]), kFakeReturnAddress);
}
#endif  // defined(__x86_64__)

TEST(StackTraceTest, SkippedFramesAreLeftOut) {
  const void* all[8];
  const void* skipped[8];
  size_t full = 0;
  size_t partial = 0;
  // The same nested callers (our own code keeps frame pointers; the test
  // framework's may not), two call sites in the innermost one.
  CallNested(4, [&] {
    full = TraceStackFramePointers(all, 8, 0, false);
    partial = TraceStackFramePointers(skipped, 8, 2, false);
    return 0;
  });
  ASSERT_GE(full, 5u);
  ASSERT_GE(partial, 3u);
  EXPECT_NE(skipped[0], all[0]);
  EXPECT_EQ(skipped[0], all[2]);
  EXPECT_EQ(skipped[1], all[3]);
  EXPECT_EQ(skipped[2], all[4]);
}

struct IntToTextCase {
  intptr_t value;
  int base;
  size_t min_digits;
  size_t size;
  const char* expected;
};

TEST(IntToTextTest, Cases) {
  const IntToTextCase cases[] = {
      {-5, 10, 0, 16, "-5"},
      {0, 10, 0, 16, "0"},
      {42, 10, 5, 16, "00042"},
      {-42, 10, 4, 16, "-0042"},
      {255, 16, 0, 16, "ff"},
      {255, 2, 0, 16, "11111111"},
      {0x1234, 16, 12, 16, "000000001234"},
      {-1, 16, 0, 32, "ffffffffffffffff"},
      {INTPTR_MIN, 10, 0, 32, "-9223372036854775808"},
      {255, 17, 0, 16, ""},
      {255, 1, 0, 16, ""},
      {255, 10, 0, 2, ""},
      {255, 10, 0, 3, ""},
      {255, 10, 0, 4, "255"},
      {-5, 10, 0, 2, ""},
      {7, 10, 3, 3, ""},
  };
  for (const IntToTextCase& c : cases) {
    char buffer[32];
    memset(buffer, 'x', sizeof(buffer));
    const bool written =
        IntToText(c.value, c.base, c.min_digits, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected)
        << c.value << " base " << c.base << " size " << c.size;
    EXPECT_EQ(written, c.expected[0] != '\0');
  }
  char untouched = 'x';
  EXPECT_FALSE(IntToText(1, 10, 0, &untouched, 0));
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
}  // namespace base

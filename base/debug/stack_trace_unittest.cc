#include "base/debug/stack_trace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/addr2line_oracle_for_testing.h"
#include "base/debug/elf_file.h"
#include "gtest/gtest.h"

namespace base {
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
  EXPECT_NE(text.find(" [base/debug/stack_trace_unittest.cc:"),
            std::string::npos)
      << text;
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

TEST(StackTraceTest, PrintWritesTheTraceToStandardError) {
  const StackTrace trace = CaptureOuter();
  char path[PATH_MAX];
  snprintf(path, sizeof(path), "%s/zv_stderr_XXXXXX",
           testing_oracle::TempDirectory().c_str());
  const int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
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
  EXPECT_EQ(written, trace.ToString());
  EXPECT_EQ(written.rfind("#0 0x", 0), 0u);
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

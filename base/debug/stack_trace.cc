#include "base/debug/stack_trace.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/check.h"
#include "base/debug/dwarf_line.h"
#include "base/debug/elf_symbols.h"
#include "base/debug/stack_trace_symbolizer.h"

// The C library records where the main thread's stack ends.
extern "C" void* __libc_stack_end;

// The walk reads stack words outside any object of the frames it crosses.
#define NO_SANITIZE_ADDRESS \
  __attribute__((no_sanitize("address", "hwaddress")))

namespace base {

namespace {

// Frames further apart than this are taken as corrupt.
constexpr uintptr_t kMaxFrameSize = 100000;
// Return addresses below this are not code.
constexpr uintptr_t kMinReturnAddress = 0x8000;
// How far the stack is searched for linked frame records.
constexpr uintptr_t kMaxScanBytes = 8192;
constexpr size_t kSymbolBufferSize = 1024;

uintptr_t MainThreadStackEnd() {
  if (getpid() != gettid()) return 0;
  return reinterpret_cast<uintptr_t>(__libc_stack_end);
}

// The frame record layout: saved frame pointer, then return address.
NO_SANITIZE_ADDRESS uintptr_t SavedFramePointer(uintptr_t frame) {
  return *reinterpret_cast<const uintptr_t*>(frame);
}
NO_SANITIZE_ADDRESS uintptr_t ReturnAddress(uintptr_t frame) {
  return *reinterpret_cast<const uintptr_t*>(frame + sizeof(uintptr_t));
}

NO_SANITIZE_ADDRESS bool IsValidNextFrame(uintptr_t next, uintptr_t current,
                                          uintptr_t stack_end) {
  if (next % sizeof(uintptr_t) != 0 || next <= current ||
      next - current > kMaxFrameSize) {
    return false;
  }
  if (stack_end != 0 &&
      (next > stack_end - 2 * sizeof(uintptr_t) ||
       ReturnAddress(next) < kMinReturnAddress)) {
    return false;
  }
  return true;
}

// Looks above `frame` for a word that points to a frame record that in
// turn points to another one; returns the word's address or 0.
NO_SANITIZE_ADDRESS uintptr_t ScanForFrame(uintptr_t frame,
                                           uintptr_t stack_end) {
  const uintptr_t limit =
      std::min(frame + sizeof(uintptr_t) + kMaxScanBytes, stack_end) -
      sizeof(uintptr_t);
  for (uintptr_t p = frame + sizeof(uintptr_t); p < limit;
       p += sizeof(uintptr_t)) {
    const uintptr_t candidate = SavedFramePointer(p);
    if (IsValidNextFrame(candidate, p, stack_end) &&
        IsValidNextFrame(SavedFramePointer(candidate), candidate, stack_end)) {
      return p;
    }
  }
  return 0;
}

// Where formatted trace text goes.
class OutputHandler {
 public:
  virtual ~OutputHandler() = default;
  virtual void HandleOutput(const char* text) = 0;
};

class StderrOutputHandler final : public OutputHandler {
 public:
  void HandleOutput(const char* text) override {
    size_t left = strlen(text);
    while (left > 0) {
      const ssize_t n = write(STDERR_FILENO, text, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // Nothing else can be done about it.
      text += n;
      left -= static_cast<size_t>(n);
    }
  }
};

class StreamOutputHandler final : public OutputHandler {
 public:
  explicit StreamOutputHandler(std::ostream* stream) : stream_(stream) {}
  void HandleOutput(const char* text) override { *stream_ << text; }

 private:
  std::ostream* const stream_;
};

// Where the names and source locations of frames come from.
class FrameSymbolizer {
 public:
  virtual ~FrameSymbolizer() = default;
  virtual bool Symbol(size_t index, uintptr_t call, char* out,
                      size_t size) = 0;
  virtual bool Location(size_t index, uintptr_t call, char* out,
                        size_t size) = 0;
};

// Reads what it needs from the object files for every trace, without
// allocating or locking: the one to use in signal handlers.
class ReadingFrameSymbolizer final : public FrameSymbolizer {
 public:
  ReadingFrameSymbolizer(const void* const* trace, size_t count) {
    uintptr_t calls[StackTrace::kMaxFrames] = {};
    for (size_t i = 0; i < count; ++i)
      calls[i] = reinterpret_cast<uintptr_t>(trace[i]) - 1;
    GetDwarfCompileUnitOffsets(calls, units_, count);
  }
  bool Symbol(size_t, uintptr_t call, char* out, size_t size) override {
    return SymbolizeAddress(call, out, size);
  }
  bool Location(size_t index, uintptr_t call, char* out,
                size_t size) override {
    return GetDwarfSourceLineNumber(call, units_[index], out, size);
  }

 private:
  uint64_t units_[StackTrace::kMaxFrames];
};

// Uses the tables kept per module, read only for the first trace through a
// module or compile unit.
class KeptTablesFrameSymbolizer final : public FrameSymbolizer {
 public:
  bool Symbol(size_t, uintptr_t call, char* out, size_t size) override {
    return modules_.Symbolize(call, out, size);
  }
  bool Location(size_t, uintptr_t call, char* out, size_t size) override {
    return modules_.SourceLine(call, out, size);
  }

 private:
  const LoadedModuleTables modules_ = LoadedModuleTables::Current();
};

void OutputFrame(OutputHandler& handler, FrameSymbolizer& symbolizer,
                 const char* prefix, size_t index, uintptr_t address) {
  if (prefix && *prefix) handler.HandleOutput(prefix);
  char number[32];
  handler.HandleOutput("#");
  // 32 bytes hold any 64-bit value in base 10 or 16, so neither call fails.
  (void)IntToText(static_cast<intptr_t>(index), 10, 1, number, sizeof(number));
  handler.HandleOutput(number);
  handler.HandleOutput(" 0x");
  (void)IntToText(static_cast<intptr_t>(address), 16, 12, number,
                  sizeof(number));
  handler.HandleOutput(number);
  handler.HandleOutput(" ");
  // A return address may already be the next function's first byte.
  const uintptr_t call = address - 1;
  char text[kSymbolBufferSize];
  if (symbolizer.Symbol(index, call, text, sizeof(text))) {
    handler.HandleOutput(text);
    if (symbolizer.Location(index, call, text, sizeof(text))) {
      handler.HandleOutput(" [");
      handler.HandleOutput(text);
      handler.HandleOutput("]");
    }
  } else {
    handler.HandleOutput("<unknown>");
  }
  handler.HandleOutput("\n");
}

void OutputTrace(const void* const* trace, size_t count,
                 FrameSymbolizer& symbolizer, OutputHandler& handler,
                 const char* prefix) {
  for (size_t i = 0; i < count; ++i) {
    OutputFrame(handler, symbolizer, prefix, i,
                reinterpret_cast<uintptr_t>(trace[i]));
  }
}

}  // namespace

StackTrace::StackTrace() : StackTrace(kMaxFrames) {}

StackTrace::StackTrace(size_t count) {
  count_ = TraceStackFramePointers(trace_, std::min(count, kMaxFrames), 0,
                                   /*enable_scanning=*/true);
}

void StackTrace::Print() const {
  CHECK_LE(count_, kMaxFrames);
  if (count_ == 0) return;
  StderrOutputHandler handler;
  ReadingFrameSymbolizer symbolizer(trace_, count_);
  OutputTrace(trace_, count_, symbolizer, handler, nullptr);
}

void StackTrace::OutputToStream(std::ostream* stream) const {
  OutputToStreamWithPrefix(stream, "");
}

void StackTrace::OutputToStreamWithPrefix(std::ostream* stream,
                                          const char* prefix) const {
  CHECK_LE(count_, kMaxFrames);
  if (count_ == 0) return;
  StreamOutputHandler handler(stream);
  KeptTablesFrameSymbolizer symbolizer;
  OutputTrace(trace_, count_, symbolizer, handler, prefix);
}

std::string StackTrace::ToString() const {
  std::ostringstream stream;
  OutputToStream(&stream);
  return stream.str();
}

// Not inlined, so that its own frame record is the walk's start and the
// first address is the one into the caller.
__attribute__((noinline)) NO_SANITIZE_ADDRESS size_t
TraceStackFramePointers(const void** out, size_t capacity, size_t skip_frames,
                        bool enable_scanning) {
  const uintptr_t stack_end = MainThreadStackEnd();
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  size_t depth = 0;
  while (depth < capacity) {
    if (skip_frames > 0) {
      --skip_frames;
    } else {
      out[depth++] = reinterpret_cast<const void*>(ReturnAddress(frame));
    }
    uintptr_t next = SavedFramePointer(frame);
    if (!IsValidNextFrame(next, frame, stack_end)) {
      if (!enable_scanning || stack_end == 0) break;
      next = ScanForFrame(frame, stack_end);
      if (next == 0) break;
    }
    frame = next;
  }
  return depth;
}

bool IntToText(intptr_t value, int base, size_t min_digits, char* buffer,
               size_t size) {
  if (size == 0) return false;
  buffer[0] = '\0';
  if (base < 2 || base > 16) return false;
  uintptr_t magnitude = static_cast<uintptr_t>(value);
  size_t start = 0;
  if (base == 10 && value < 0) {
    if (size < 2) return false;
    buffer[start++] = '-';
    magnitude = 0 - magnitude;
  }
  size_t length = start;
  size_t digits = 0;
  do {
    if (length + 1 >= size) {  // No room for this digit and the NUL.
      buffer[0] = '\0';
      return false;
    }
    buffer[length++] = "0123456789abcdef"[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
    ++digits;
  } while (magnitude > 0 || digits < min_digits);
  buffer[length] = '\0';
  std::reverse(buffer + start, buffer + length);
  return true;
}

}  // namespace base

#ifndef BASE_DEBUG_STACK_TRACE_H_
#define BASE_DEBUG_STACK_TRACE_H_

// Call stacks of the current thread, captured by walking frame pointers,
// and their text: one line per frame,
//
//   #0 0x55d0c2a41b2e base::StackTrace::StackTrace() [base/debug/stack_trace.cc:120:3]
//
// with the frame's index, return address, symbol ("<unknown>" when none
// is found) and, when the object file carries DWARF line tables, the source
// location in brackets. Any thread may capture and print.
//
// Capturing and Print neither allocate (apart from the demangler's
// temporary text) nor lock, so a signal handler may print a trace; Print
// reads the object files anew for every trace. OutputToStream and ToString,
// which error replies use again and again, look addresses up in the tables
// kept per loaded module (stack_trace_symbolizer.h) instead: the same text,
// at a small fraction of the cost once a module's tables are read.

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <span>
#include <string>

namespace base {

class StackTrace {
 public:
  static constexpr size_t kMaxFrames = 250;

  // Captures up to kMaxFrames frames, starting inside this constructor.
  StackTrace();
  // Captures up to min(count, kMaxFrames) frames.
  explicit StackTrace(size_t count);
  StackTrace(const StackTrace&) = default;
  StackTrace& operator=(const StackTrace&) = default;

  std::span<const void* const> addresses() const { return {trace_, count_}; }

  // Writes the trace to standard error. Async-signal-safe.
  void Print() const;
  // Appends the trace to `stream`, each line started by `prefix`. Not for
  // signal handlers.
  void OutputToStream(std::ostream* stream) const;
  void OutputToStreamWithPrefix(std::ostream* stream,
                                const char* prefix) const;
  // The OutputToStream text.
  std::string ToString() const;

 private:
  const void* trace_[kMaxFrames];
  size_t count_ = 0;
};

// The calling thread's stack, at most `max_frames` (and kMaxFrames) frames:
// another name for constructing a StackTrace where one is kept as text.
inline StackTrace CaptureStackTrace(
    size_t max_frames = StackTrace::kMaxFrames) {
  return StackTrace(max_frames);
}
// Another name for StackTrace::ToString: one frame per line.
inline std::string StackTraceText(const StackTrace& trace) {
  return trace.ToString();
}

// Stores up to `capacity` return addresses of the calling thread's stack in
// `out`, beginning with the one into the caller, after skipping
// `skip_frames`. Where a saved frame pointer is implausible and
// `enable_scanning` is set, searches the stack for the next two linked frame
// records; that is possible only on the main thread, whose stack end is
// known. Returns the number of addresses stored.
size_t TraceStackFramePointers(const void** out, size_t capacity,
                               size_t skip_frames, bool enable_scanning);

// Writes `value` in `base` (2 to 16, lower-case digits) with at least
// `min_digits` digits (zero-padded) and a NUL into `buffer`. Negative values
// get a "-" in base 10 and are taken as unsigned in other bases. An empty
// text results (and false is returned) when `base` is out of range or the
// buffer is too small; with `size` 0 nothing is written. Async-signal-safe.
[[nodiscard]] bool IntToText(intptr_t value, int base, size_t min_digits, char* buffer,
               size_t size);

}  // namespace base

#endif  // BASE_DEBUG_STACK_TRACE_H_

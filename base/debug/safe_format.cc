/*
 * Formats in one pass over the format string, using only the stack and the caller's buffer.
 * SafeFormat parses each directive and pairs it with the next argument, Convert picks the
 * rendering for the argument's kind, and all characters go through one Output. Output keeps
 * counting after the buffer is full, so the result is the untruncated length. The count saturates
 * instead of overflowing, and reaching that limit ends the parsing.
 */
#include "base/debug/safe_format.h"

#include <limits>

namespace base {

namespace {

// One below the largest ssize_t, so that neither `++count_` nor the sum in Pad can overflow.
constexpr ssize_t kMaxCount = std::numeric_limits<ssize_t>::max() - 1;

// Appends to a fixed buffer, counting what does not fit.
class Output {
 public:
  // `size` must be at least 1, because `size_ - 1` would wrap around for 0; SafeFormat rejects 0
  // before it gets here.
  Output(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

  // Tells whether the count is saturated, not whether the buffer is used up.
  bool full() const { return count_ >= kMaxCount; }
  ssize_t count() const { return count_; }

  void Put(char c) {
    if (full())
      return;
    // The last byte stays reserved for the NUL. The count advances even when the character is
    // dropped.
    if (static_cast<size_t>(count_) < size_ - 1)
      buffer_[count_] = c;
    ++count_;
  }

  // `n` copies of `c`, without looping past the buffer.
  void Pad(char c, ssize_t n) {
    // A zero or negative `n` does nothing, so callers can pass a width minus a length unchecked.
    while (n > 0 && !full() && static_cast<size_t>(count_) < size_ - 1) {
      Put(c);
      --n;
    }
    // What lies past the buffer is added in one step. With 8 bytes and 999999999998 spaces, 7 are
    // stored and 999999999991 just counted. Comparing against the difference avoids overflow in
    // the test itself.
    if (n > 0)
      count_ = n > kMaxCount - count_ ? kMaxCount : count_ + n;
  }

  void PutText(const char* text) {
    while (*text && !full())
      Put(*text++);
  }

  void Terminate() {
    size_t end = static_cast<size_t>(count_);
    buffer_[end < size_ - 1 ? end : size_ - 1] = '\0';
  }

 private:
  char* buffer_;
  size_t size_;
  ssize_t count_ = 0;
};

ssize_t TextLength(const char* text) {
  ssize_t length = 0;
  while (text[length])
    ++length;
  return length;
}

// Writes a number right-aligned in `width`. `prefix` ("-" or "0x") goes
// before the zeros of zero padding and after the spaces of space padding.
void PutNumber(Output& out, uint64_t magnitude, unsigned base, bool upper,
               const char* prefix, ssize_t width, char pad) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first. 64 places would hold a 64-bit value even in base 2; base 8 needs
  // 22.
  char reversed[64];
  int length = 0;
  // Runs at least once, so that 0 gives "0" and not an empty number.
  do {
    reversed[length++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // The prefix counts towards the width: -5 in width 5 uses 2 places, which leaves 3 for padding
  // and gives "-0005" or "   -5".
  const ssize_t used = length + TextLength(prefix);
  const ssize_t padding = width > used ? width - used : 0;
  if (pad == '0') {
    out.PutText(prefix);
    out.Pad('0', padding);
  } else {
    out.Pad(' ', padding);
    out.PutText(prefix);
  }
  while (length > 0)
    out.Put(reversed[--length]);
}

// The width is not repeated: "%5q" comes out as "%q".
void PutLiteralDirective(Output& out, char letter) {
  out.Put('%');
  out.Put(letter);
}

bool IsInteger(const SafeFormatArg& arg) {
  return arg.kind == SafeFormatArg::kSigned ||
         arg.kind == SafeFormatArg::kUnsigned;
}

// An 8-byte integer 0 stands for a null pointer or text.
bool IsNullInteger(const SafeFormatArg& arg) {
  return IsInteger(arg) && arg.width == 8 && arg.value == 0;
}

// Undoes the sign extension of narrow integers: an int8_t of -1 is stored as 64 one bits, and the
// mask 0xFF leaves "ff". Width 8 is handled apart because shifting by 64 bits is undefined.
uint64_t CutToWidth(const SafeFormatArg& arg) {
  return arg.width >= 8 ? arg.value
                        : arg.value & ((uint64_t{1} << (8 * arg.width)) - 1);
}

// Writes one conversion; returns false when it ends the whole output.
bool Convert(Output& out, char letter, const SafeFormatArg& arg, ssize_t width,
             char pad) {
  switch (letter) {
    case 'd':
      if (!IsInteger(arg)) {
        PutLiteralDirective(out, letter);
      } else if (arg.kind == SafeFormatArg::kSigned &&
                 static_cast<int64_t>(arg.value) < 0) {
        // Negating in unsigned arithmetic keeps the most negative value.
        PutNumber(out, 0 - arg.value, 10, false, "-", width, pad);
      } else {
        PutNumber(out, arg.value, 10, false, "", width, pad);
      }
      return true;
    case 'o':
    case 'x':
    case 'X':
      if (!IsInteger(arg)) {
        PutLiteralDirective(out, letter);
        return true;
      }
      PutNumber(out, CutToWidth(arg), letter == 'o' ? 8 : 16, letter == 'X',
                "", width, pad);
      return true;
    case 'p':
      // An int 0 has width 4 on the usual platforms, so it is written as "%p"; an int64_t 0 gives
      // "0x0".
      if (arg.kind == SafeFormatArg::kText ||
          arg.kind == SafeFormatArg::kPointer || IsNullInteger(arg)) {
        PutNumber(out, arg.value, 16, true, "0x", width, pad);
      } else {
        PutLiteralDirective(out, letter);
      }
      return true;
    case 'c':
      if (!IsInteger(arg)) {
        PutLiteralDirective(out, letter);
        return true;
      }
      // Padding is spaces here and for 's', even if the width began with "0". Without a width this
      // passes -1, which Pad ignores.
      out.Pad(' ', width - 1);
      // A NUL would end the text for any reader of the buffer, so formatting stops here and the
      // returned length matches what can be read.
      if ((arg.value & 0xFF) == 0)
        return false;
      out.Put(static_cast<char>(arg.value & 0xFF));
      return true;
    case 's': {
      const char* text;
      if (arg.kind == SafeFormatArg::kText) {
        text = reinterpret_cast<const char*>(static_cast<uintptr_t>(arg.value));
        if (!text)
          text = "<NULL>";
      } else if (IsNullInteger(arg)) {
        text = "<NULL>";
      } else {
        PutLiteralDirective(out, letter);
        return true;
      }
      // Text longer than the width gives a negative count and is written whole; the width does not
      // cut it.
      out.Pad(' ', width - TextLength(text));
      out.PutText(text);
      return true;
    }
  }
  return true;
}

// Must list the same letters as the switch in Convert. A letter added only here would consume an
// argument and print nothing.
bool IsConversion(char letter) {
  switch (letter) {
    case 'd':
    case 'o':
    case 'x':
    case 'X':
    case 'p':
    case 'c':
    case 's':
      return true;
  }
  return false;
}

}  // namespace

ssize_t SafeFormat(char* buffer, size_t size, const char* format,
                   const SafeFormatArg* args, size_t arg_count) {
  if (size < 1)
    return -1;
  Output out(buffer, size);
  size_t next_arg = 0;
  const char* p = format;
  while (*p && !out.full()) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;  // The "%".
    if (*p == '%') {
      out.Put('%');
      ++p;
      continue;
    }
    // Only peeks: the loop below reads the "0" as a digit, which leaves the width unchanged.
    const char pad = *p == '0' ? '0' : ' ';
    ssize_t width = 0;
    bool width_overflow = false;
    while (*p >= '0' && *p <= '9') {
      const int digit = *p++ - '0';
      // Tests before multiplying, since signed overflow is undefined. The remaining digits are
      // still consumed, so that the letter after them is found.
      if (width > (std::numeric_limits<ssize_t>::max() - digit) / 10)
        width_overflow = true;
      else
        width = width * 10 + digit;
    }
    const char letter = *p;
    // The format ended inside a directive, so "%5" gives "%". `p` must not move past the NUL.
    if (letter == '\0') {
      out.Put('%');
      break;
    }
    ++p;
    // Neither case consumes an argument, so an unknown letter leaves the next one for the
    // following directive.
    if (!IsConversion(letter) || next_arg >= arg_count) {
      PutLiteralDirective(out, letter);
      continue;
    }
    // Taken before the width and kind are checked, so a rejected directive does not shift later
    // arguments: an overflowing "%…d|%d" with 1 and 2 gives "%d|2".
    const SafeFormatArg& arg = args[next_arg++];
    if (width_overflow) {
      PutLiteralDirective(out, letter);
      continue;
    }
    if (!Convert(out, letter, arg, width, pad))
      break;
  }
  out.Terminate();
  return out.count();
}

}  // namespace base

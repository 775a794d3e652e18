/*
 * Gathers the variadic arguments into a va_list and leaves the formatting and appending to
 * AppendPrintfV.
 */
#include "base/metrics/text_format.h"

#include <cstdarg>

#include "base/strings/stringprintf.h"

namespace base::metrics_internal {

void AppendFormatted(std::string* output, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  AppendPrintfV(output, format, ap);
  va_end(ap);
}

}  // namespace base::metrics_internal

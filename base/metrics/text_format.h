// printf-style appending for the text forms of histograms.

#ifndef BASE_METRICS_TEXT_FORMAT_H_
#define BASE_METRICS_TEXT_FORMAT_H_

#include <string>

namespace base::metrics_internal {

void AppendFormatted(std::string* output, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace base::metrics_internal

#endif  // BASE_METRICS_TEXT_FORMAT_H_

/*
 * Formats a printf-style message into a fresh string and appends it to the caller's list, leaving
 * earlier entries as they were.
 */
#include "services/network/public/cpp/format_message.h"

#include <cstdarg>

#include "base/strings/stringprintf.h"

namespace network {

void AddFormattedMessage(std::vector<std::string>* messages, const char* format,
                         ...) {
  std::string message;
  va_list ap;
  va_start(ap, format);
  base::AppendPrintfV(&message, format, ap);
  va_end(ap);
  messages->push_back(std::move(message));
}

}  // namespace network

// Messages of the header parsers. The format is always a literal of the
// parser; header text goes in only as an argument.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_FORMAT_MESSAGE_H_
#define SERVICES_NETWORK_PUBLIC_CPP_FORMAT_MESSAGE_H_

#include <string>
#include <vector>

namespace network {

__attribute__((format(printf, 2, 3))) void AddFormattedMessage(
    std::vector<std::string>* messages, const char* format, ...);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_FORMAT_MESSAGE_H_

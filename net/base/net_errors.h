// NetError: the result code of every operation of the network stack.
//
// 0 is OK; ERR_IO_PENDING (-1) means the operation goes on and will report
// its final result through the completion callback it was given; every other
// negative value is an error. Operations that move bytes return a
// non-negative count on success, so a result is either a count or an error.
// The codes and their names are listed in net/base/net_error_list.h.

#ifndef NET_BASE_NET_ERRORS_H_
#define NET_BASE_NET_ERRORS_H_

#include <string>

namespace net {

// A plain int: the enumerators convert freely, and results that carry byte
// counts share the type.
enum NetError : int {
  OK = 0,
#define NET_ERROR(name, code) ERR_##name = code,
#include "net/base/net_error_list.h"
#undef NET_ERROR
};

// "OK" for 0, "ERR_" + the name for a listed code. Any other value writes a
// non-fatal NOTREACHED diagnostic and gives "ERR_<unknown>".
std::string NetErrorToShortName(int error);

// "net::" + NetErrorToShortName(error): "net::OK", "net::ERR_TIMED_OUT".
std::string NetErrorToName(int error);

// True for -200..-219 (the certificate band without CERT_END) and for
// ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN.
bool IsCertificateNetError(int error);

// True for the client-certificate failures.
bool IsClientCertNetError(int error);

// True only for ERR_NAME_NOT_RESOLVED.
bool IsNameNotResolvedError(int error);

// The NetError for the errno of a failed system call; 0 gives OK. Values
// without a mapping give ERR_FAILED, after a WARNING log line.
[[nodiscard]] NetError ErrnoToNetError(int os_error);

}  // namespace net

#endif  // NET_BASE_NET_ERRORS_H_

/*
 * Translates errno values into the codes of the network stack through one switch. Several values
 * share a result, so the original cannot be recovered from it; a caller that needs the exact cause
 * has to keep the errno as well. The value is passed in, so it must be saved before another call
 * can overwrite errno.
 */
#include <errno.h>

#include "base/logging.h"
#include "base/posix/safe_strerror.h"
#include "net/base/net_errors.h"

namespace net {

NetError ErrnoToNetError(int os_error) {
  switch (os_error) {
    case 0:
      return OK;
    // Not a failure: a non-blocking call would have had to wait, so the operation counts as still
    // under way.
    case EAGAIN:
      return ERR_IO_PENDING;
    case ECANCELED:
      return ERR_ABORTED;
    case E2BIG:
    case EFAULT:
    case ENODEV:
    case EINVAL:
      return ERR_INVALID_ARGUMENT;
    case EBADF:
      return ERR_INVALID_HANDLE;
    case ENOENT:
    case ENOTDIR:
      return ERR_FILE_NOT_FOUND;
    case ETIMEDOUT:
      return ERR_TIMED_OUT;
    case EFBIG:
      return ERR_FILE_TOO_BIG;
    case EPERM:
    case EACCES:
    case EISDIR:
    case ETXTBSY:
    case EROFS:
      return ERR_ACCESS_DENIED;
    case ENOSYS:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return ERR_NOT_IMPLEMENTED;
    case EBUSY:
    case ENFILE:
    case EMFILE:
    case EDEADLK:
    case ENOLCK:
    case EUSERS:
      return ERR_INSUFFICIENT_RESOURCES;
    case ENOMEM:
      return ERR_OUT_OF_MEMORY;
    case ENOTCONN:
      return ERR_SOCKET_NOT_CONNECTED;
    case EEXIST:
      return ERR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERR_FILE_PATH_TOO_LONG;
    case ENOSPC:
    case EDQUOT:
      return ERR_FILE_NO_SPACE;
    case EISCONN:
      return ERR_SOCKET_IS_CONNECTED;
    case EPIPE:
    case ENETRESET:
    case ECONNRESET:
      return ERR_CONNECTION_RESET;
    case ECONNREFUSED:
      return ERR_CONNECTION_REFUSED;
    case ECONNABORTED:
      return ERR_CONNECTION_ABORTED;
    // A network that is down is told apart from one that cannot be reached, which is grouped with
    // the unreachable hosts below.
    case ENETDOWN:
      return ERR_INTERNET_DISCONNECTED;
    case EADDRNOTAVAIL:
      return ERR_ADDRESS_INVALID;
    case EAFNOSUPPORT:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return ERR_ADDRESS_UNREACHABLE;
    case EMSGSIZE:
      return ERR_MSG_TOO_BIG;
    case EADDRINUSE:
      return ERR_ADDRESS_IN_USE;
    case ENOBUFS:
      return ERR_NO_BUFFER_SPACE;
    default:
      // A fixed place in the prefix: it does not shift as this file changes.
      LOG_AT(WARNING, "../../net/base/net_errors_posix.cc", 127)
          << "Unknown error " << base::SystemErrorText(os_error) << " ("
          << os_error << ") mapped to net::ERR_FAILED";
      // Unlisted values still end as an error, never as OK.
      return ERR_FAILED;
  }
}

}  // namespace net

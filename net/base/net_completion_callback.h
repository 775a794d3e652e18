// NetCompletionCallback: how an asynchronous network operation that
// returned ERR_IO_PENDING reports its final result (a NetError or a byte
// count), exactly once, on the thread that started it.

#ifndef NET_BASE_NET_COMPLETION_CALLBACK_H_
#define NET_BASE_NET_COMPLETION_CALLBACK_H_

#include "base/functional/callback.h"

namespace net {

using NetCompletionCallback = base::SingleUseCallback<void(int)>;

}  // namespace net

#endif  // NET_BASE_NET_COMPLETION_CALLBACK_H_

// UploadProgress: how much of a request body has been handed out.

#ifndef NET_BASE_UPLOAD_PROGRESS_H_
#define NET_BASE_UPLOAD_PROGRESS_H_

#include <cstdint>

namespace net {

struct UploadProgress {
  uint64_t position = 0;
  uint64_t size = 0;

  friend bool operator==(const UploadProgress&, const UploadProgress&) =
      default;
};

}  // namespace net

#endif  // NET_BASE_UPLOAD_PROGRESS_H_

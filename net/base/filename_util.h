// Conversions between "file" URLs and local paths.

#ifndef NET_BASE_FILENAME_UTIL_H_
#define NET_BASE_FILENAME_UTIL_H_

#include "base/files/file_path.h"
#include "url/canonical_url.h"

namespace net {

// The local path a "file" URL names: percent escapes decoded, runs of "/"
// collapsed. False (and an empty `*path`) for other schemes, a host that is
// not this machine, an empty path, and an encoded "/" or NUL byte, which no
// path can carry as such.
[[nodiscard]] bool FileUrlToPath(const url::CanonicalURL& url,
                                 base::FilePath* path);

}  // namespace net

#endif  // NET_BASE_FILENAME_UTIL_H_

// Writing CanonicalURLs into serial buffers (for IPC) and reading them back.

#ifndef URL_URL_PICKLE_H_
#define URL_URL_PICKLE_H_

#include <cstddef>

#include "base/serial_buffer.h"
#include "url/canonical_url.h"

namespace url {

// Longer specs are not sent.
inline constexpr size_t kMaxPickledURLLength = 2 * 1024 * 1024;

// Writes the spec of a valid URL of at most kMaxPickledURLLength bytes as
// one string, else an empty string.
void WriteURL(base::SerialBuffer* buffer, const CanonicalURL& url);

// Reads one string back as a URL. False (and the empty URL) when reading
// fails, the text is too long, or a non-empty text is not a valid URL.
[[nodiscard]] bool ReadURL(base::SerialBufferReader* reader, CanonicalURL* url);

}  // namespace url

#endif  // URL_URL_PICKLE_H_

/*
 * Sends a URL as its spec text alone; the reader parses that text again, so validity is recomputed
 * and not transmitted.
 */
#include "url/url_pickle.h"

#include <string>

namespace url {

void WriteURL(base::SerialBuffer* buffer, const CanonicalURL& url) {
  if (url.is_valid() && url.spec().size() <= kMaxPickledURLLength) {
    buffer->WriteBytesWithLength(url.spec().data(), url.spec().size());
    return;
  }
  buffer->WriteBytesWithLength("", 0);
}

bool ReadURL(base::SerialBufferReader* reader, CanonicalURL* url) {
  std::string text;
  if (!reader->ReadString(&text) || text.size() > kMaxPickledURLLength) {
    *url = CanonicalURL();
    return false;
  }
  *url = CanonicalURL(text);
  // Empty text is what WriteURL sends for a URL it refuses, so it succeeds although the result is
  // invalid.
  if (!text.empty() && !url->is_valid()) {
    *url = CanonicalURL();
    return false;
  }
  return true;
}

}  // namespace url

// PacScriptData: which PAC script a configuration uses: its text, the URL
// it comes from, or whatever auto-detection finds. Immutable and shared.

#ifndef NET_PROXY_RESOLUTION_PAC_FILE_DATA_H_
#define NET_PROXY_RESOLUTION_PAC_FILE_DATA_H_

#include <cstdint>
#include <memory>
#include <string>

#include "url/canonical_url.h"

namespace net {

class PacScriptData {
 public:
  enum class Type : int32_t {
    kContents = 0,
    kUrl = 1,
    kAutoDetect = 2,
  };

  static std::shared_ptr<const PacScriptData> FromText(std::u16string text);
  static std::shared_ptr<const PacScriptData> FromUrl(url::CanonicalURL url);
  static std::shared_ptr<const PacScriptData> ForAutoDetect();

  // Same type and, for URLs and texts, the same URL or text.
  bool Equals(const PacScriptData& other) const;

  Type type() const { return type_; }
  const url::CanonicalURL& url() const { return url_; }
  const std::u16string& text() const { return text_; }

 private:
  PacScriptData(Type type, url::CanonicalURL url, std::u16string text);

  const Type type_;
  const url::CanonicalURL url_;
  const std::u16string text_;
};

// A decided script and whether a WPAD source (not a configured URL) gave it.
struct PacDecision {
  std::shared_ptr<const PacScriptData> data;
  bool from_auto_detect = false;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PAC_FILE_DATA_H_

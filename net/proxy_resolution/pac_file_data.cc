/*
 * Builds immutable script descriptions through three factories, each filling only the field its
 * type uses and leaving the others empty, and compares two descriptions by that same field.
 */
#include "net/proxy_resolution/pac_file_data.h"

#include <utility>

namespace net {

PacScriptData::PacScriptData(Type type, url::CanonicalURL url,
                             std::u16string text)
    : type_(type), url_(std::move(url)), text_(std::move(text)) {}

std::shared_ptr<const PacScriptData> PacScriptData::FromText(
    std::u16string text) {
  // The constructor is private and std::make_shared could not reach it, so the factories wrap a
  // plain new.
  return std::shared_ptr<const PacScriptData>(
      new PacScriptData(Type::kContents, url::CanonicalURL(), std::move(text)));
}

std::shared_ptr<const PacScriptData> PacScriptData::FromUrl(
    url::CanonicalURL url) {
  return std::shared_ptr<const PacScriptData>(
      new PacScriptData(Type::kUrl, std::move(url), std::u16string()));
}

std::shared_ptr<const PacScriptData> PacScriptData::ForAutoDetect() {
  return std::shared_ptr<const PacScriptData>(new PacScriptData(
      Type::kAutoDetect, url::CanonicalURL(), std::u16string()));
}

bool PacScriptData::Equals(const PacScriptData& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::kContents:
      return text_ == other.text_;
    case Type::kUrl:
      return url_.Equals(other.url_);
    case Type::kAutoDetect:
      return true;
  }
  // Reached only if type_ holds a value outside the enum; such an object equals nothing, not even
  // itself.
  return false;
}

}  // namespace net

// Where the web bundle parser reads a bundle from: asynchronous reads of
// byte ranges, the data length and whether the data can be read from its
// end. Implemented by the parser's creator.

#ifndef COMPONENTS_WEB_PACKAGE_BUNDLE_DATA_SOURCE_H_
#define COMPONENTS_WEB_PACKAGE_BUNDLE_DATA_SOURCE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/functional/callback.h"

namespace web_package {

class BundleDataSource {
 public:
  // The bytes (possibly fewer than asked for), or nothing when they cannot
  // be read.
  using ReadCallback =
      base::SingleUseCallback<void(std::optional<std::vector<uint8_t>>)>;
  using LengthCallback = base::SingleUseCallback<void(int64_t)>;
  using IsRandomAccessCallback = base::SingleUseCallback<void(bool)>;

  virtual ~BundleDataSource() = default;
  virtual void Read(uint64_t offset, uint64_t length,
                    ReadCallback callback) = 0;
  virtual void Length(LengthCallback callback) = 0;
  virtual void IsRandomAccess(IsRandomAccessCallback callback) = 0;
  virtual void Close(base::SingleUseClosure callback) = 0;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_BUNDLE_DATA_SOURCE_H_

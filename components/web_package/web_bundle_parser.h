// Reads bundles of format b2 (and the integrity block of signed bundles)
// from a data source, pulling only the byte ranges each answer needs.
// Several requests may run at once; each is answered exactly once.

#ifndef COMPONENTS_WEB_PACKAGE_WEB_BUNDLE_PARSER_H_
#define COMPONENTS_WEB_PACKAGE_WEB_BUNDLE_PARSER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "components/web_package/bundle_data_source.h"
#include "components/web_package/bundle_records.h"
#include "url/canonical_url.h"

namespace web_package {

// One request in progress. Destroyed before it answered, it answers with
// an internal "Data source disconnected." error.
class WebBundleSectionParser {
 public:
  // Receives the closure that sends the answer.
  using ParsingCompleteCallback =
      base::SingleUseCallback<void(base::SingleUseClosure)>;
  virtual ~WebBundleSectionParser() = default;
  virtual void StartParsing(ParsingCompleteCallback callback) = 0;
};

inline constexpr char kDataSourceDisconnected[] = "Data source disconnected.";

class WebBundleParser {
 public:
  using ParseIntegrityBlockCallback = base::SingleUseCallback<void(
      std::optional<BundleIntegrityBlock>, std::optional<BundleParseError>)>;
  using ParseMetadataCallback = base::SingleUseCallback<void(
      std::optional<BundleMetadata>, std::optional<BundleParseError>)>;
  using ParseResponseCallback = base::SingleUseCallback<void(
      std::optional<BundleResponse>, std::optional<BundleParseError>)>;
  // Reports a request that breaks the interface's contract.
  using BadMessageCallback = base::ReusableCallback<void(std::string_view)>;

  // `base_url` is empty or valid; relative URLs in the bundle resolve
  // against it.
  WebBundleParser(std::unique_ptr<BundleDataSource> data_source,
                  url::CanonicalURL base_url,
                  BadMessageCallback report_bad_message);
  WebBundleParser(const WebBundleParser&) = delete;
  WebBundleParser& operator=(const WebBundleParser&) = delete;
  ~WebBundleParser();

  void ParseIntegrityBlock(ParseIntegrityBlockCallback callback);
  void ParseMetadata(std::optional<uint64_t> offset,
                     ParseMetadataCallback callback);
  void ParseResponse(uint64_t response_offset, uint64_t response_length,
                     ParseResponseCallback callback);
  void Close(base::SingleUseClosure callback);

  // The data source went away: every request in progress, and every later
  // one, is answered with the internal error.
  void OnDataSourceDisconnected();

  size_t requests_in_progress() const { return parsers_.size(); }

 private:
  [[nodiscard]] bool RefuseIfClosed();
  void DropRequestsInProgress();
  void Start(std::unique_ptr<WebBundleSectionParser> parser);
  void OnParsingComplete(WebBundleSectionParser* parser,
                         base::SingleUseClosure answer);

  std::unique_ptr<BundleDataSource> data_source_;
  url::CanonicalURL base_url_;
  BadMessageCallback report_bad_message_;
  std::map<WebBundleSectionParser*, std::unique_ptr<WebBundleSectionParser>>
      parsers_;
  bool closed_ = false;
  bool disconnected_ = false;
  base::WeakHandleFactory<WebBundleParser> weak_factory_{this};
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_WEB_BUNDLE_PARSER_H_

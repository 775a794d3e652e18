// The three kinds of request handler behind the web bundle parser.

#ifndef COMPONENTS_WEB_PACKAGE_SECTION_PARSERS_H_
#define COMPONENTS_WEB_PACKAGE_SECTION_PARSERS_H_

#include <memory>
#include <optional>

#include "components/web_package/web_bundle_parser.h"

namespace web_package {

// Declares one factory for each kind of request: bundle metadata, a single response and the
// integrity block. Each takes the data source as a raw pointer, so the signature passes no
// ownership of it, plus the callback for the result, and gives the caller sole ownership of the
// handler.
std::unique_ptr<WebBundleSectionParser> CreateMetadataParser(
    BundleDataSource* data_source, url::CanonicalURL base_url,
    std::optional<uint64_t> offset,
    WebBundleParser::ParseMetadataCallback callback);

std::unique_ptr<WebBundleSectionParser> CreateResponseParser(
    BundleDataSource* data_source, uint64_t response_offset,
    uint64_t response_length, WebBundleParser::ParseResponseCallback callback);

std::unique_ptr<WebBundleSectionParser> CreateIntegrityBlockParser(
    BundleDataSource* data_source,
    WebBundleParser::ParseIntegrityBlockCallback callback);

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_SECTION_PARSERS_H_
